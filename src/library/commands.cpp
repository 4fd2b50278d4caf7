// The media library's commands: sources, folders, query, use, thumbnails, details and music.
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <shared_mutex>

#include <asio.hpp>

#include "core/atomic.hpp"
#include "core/dispatcher.hpp"
#include "core/ask_dialog.hpp"
#include "core/json_repeats.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"
#include "library/load.hpp"
#include "library/music.hpp"
#include "library/query.hpp"
#include "library/sources.hpp"
#include "library/state.hpp"
#include "library/thumbs.hpp"
#include "library/watcher.hpp"
#include "media/probe.hpp"
#include "media/spawned.hpp"
#include "core/dialogs.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib {

namespace {

using json = nlohmann::ordered_json;
using namespace library;

// Each of these limits is checked before the source is loaded, so an oversized request costs no
// library work. kInFlight is the window handed to in_order by thumbnails, details and music alike.
constexpr std::size_t kMaxThumbIds = 200;
constexpr std::size_t kMaxUseIds = 200;
constexpr std::size_t kMaxDetailIds = 100;
constexpr std::size_t kInFlight = 4;

AppError too_many_error() { return AppError::invalid("That's too many at once."); }
// Answered when a job on the blocking pool comes back without a value. That is why jobs here wrap
// their result in std::optional: an empty list is a real answer, an empty optional is not.
AppError interrupted() { return AppError::io("interrupted"); }

// Shared owners of the state and the media library, so both outlive every suspension of the
// handler that holds a Context.
struct Context {
    std::shared_ptr<AppState> state;
    std::shared_ptr<MediaLibrary> media;
};

Result<Context, TextAnswer> context(Call& call) {
    auto state = managed(call.app.managed.state, "state", call);
    if (!state.ok()) return std::move(state).error();
    auto media = managed(call.app.managed.media, "media", call);
    if (!media.ok()) return std::move(media).error();
    return Context{call.app.managed.state, call.app.managed.media};
}

// A statement expression, so the unwrapped value can initialise a variable in place. On failure
// the co_return leaves the whole enclosing coroutine, not just the macro, so it works only inside
// a coroutine whose answer type accepts the error.
#define CO_ARG(expr)                                          \
    ({                                                        \
        auto _arg = (expr);                                   \
        if (!_arg.ok()) co_return std::move(_arg).error();    \
        std::move(_arg).value();                              \
    })

// Runs `make(i)` for every index with at most `window` in flight, started in order; the answers
// come back in index order whatever order they finish in. Nothing for a task that ended without
// an answer.
template <class T, class Make>
asio::awaitable<std::vector<std::optional<T>>> in_order(Runtime& runtime, std::size_t count, std::size_t window,
                                                        const Make& make) {
    // With count 6 and window 4, tasks 0 to 3 start at once and task 4 starts when 0 has been
    // collected. A task that finishes early keeps its place in the deque until those before it are
    // collected, so fewer than four may really be running.
    std::vector<std::optional<T>> out;
    out.reserve(count);
    std::deque<media::Spawned<T>> running;
    std::size_t next = 0;
    auto start = [&] {
        while (next < count && running.size() < window) {
            // Every task gets a strand of its own, so tasks may run in parallel with each other.
            // They must not share unguarded state through what `make` hands them.
            running.push_back(media::spawn_task(asio::make_strand(runtime.io()), make(next)));
            ++next;
        }
    };
    start();
    while (!running.empty()) {
        // Waiting for the front alone is what keeps out[i] the answer for index i. Callers rely on
        // that to match answers with their inputs.
        auto value = co_await running.front().get();
        running.pop_front();
        out.push_back(std::move(value));
        start();
    }
    co_return out;
}

// Linux paths are plain bytes, while nlohmann::json by default throws when it writes out a string
// that is not UTF-8. The text therefore goes through lossy_utf8 first.
json path_json(const std::string& path) { return lossy_utf8(path); }

// ---- sources ----

asio::awaitable<Answer> library_sources(Call& call) {
    AppState* state = CO_ARG(managed(call.app.managed.state, "state", call));
    std::string data_dir = state->data_dir;
    auto job = [data_dir] { return std::optional<std::vector<LibrarySource>>(known_folders(data_dir)); };
    auto listed = co_await on_blocking_pool(*call.app.runtime, job);
    if (!listed) co_return interrupted();
    json out = json::array();
    for (const auto& s : *listed) out.push_back(to_json(s));
    co_return JsonAnswer{std::move(out)};
}


// Without a dialog service the answer is empty, which the callers treat like a dialog closed
// without a choice: library_add_folder answers null and pick_audio an empty array.
asio::awaitable<DialogAnswer> show_dialog(Call& call, FileDialogRequest request) {
    std::shared_ptr<DialogService> service = call.app.shell.dialogs;
    if (!service || !service->show) co_return DialogAnswer{};
    co_return co_await ask_dialog(std::move(service), request);
}

// The source that already covers `canonical`, or a new custom folder written to the file.
Result<LibrarySource> add_folder_job(const std::string& data_dir, const std::string& canonical) {
    // If /media/clips is already a source, adding /media/clips/trips answers the existing one and
    // writes nothing. Sources without a path cannot cover a folder and are passed over.
    for (const auto& s : known_folders(data_dir))
        if (s.path && path_under(*s.path, canonical)) return s;
    auto folders = read_custom_folders(data_dir);
    std::string name = lossy_utf8(final_component(canonical));
    // The id is random and not derived from the path, so a folder removed and added again comes
    // back under a new id. The name falls back to "Folder" when the path has no usable last
    // component.
    CustomFolder folder{
        .id = "folder-" + random_uuid_hex(),
        .name = name.empty() ? "Folder" : name,
        .path = lossy_utf8(canonical),
    };
    folders.push_back(folder);
    // A failed write returns here, so the caller is never given a source that the file does not
    // hold.
    TRY(write_custom_folders(data_dir, folders));
    return source_from_custom_folder(folder);
}

asio::awaitable<Answer> library_add_folder(Call& call) {
    AppState* state = CO_ARG(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{.kind = DialogKind::OpenFolder, .title = "Add folder"};
    DialogAnswer answer = co_await show_dialog(call, std::move(request));
    if (!answer || answer->empty()) co_return JsonAnswer{nullptr};
    // The path is made canonical before the job runs, because add_folder_job compares it with the
    // known sources and stores it as given.
    std::string canonical = CO_TRY(canonical_path(answer->front()));
    std::string data_dir = state->data_dir;
    auto job = [data_dir, canonical] { return add_folder_job(data_dir, canonical); };
    // The job returns a Result of its own, so the checked form of the pool call is used and CO_TRY
    // below passes on the job's error, such as a failed write.
    auto added = co_await on_blocking_pool_checked<LibrarySource>(*call.app.runtime, job);
    co_return JsonAnswer{to_json(CO_TRY(std::move(added)))};
}

// Removes the folder from the file first and from memory second. If the write fails the handler
// leaves early, and the loaded source and its watcher carry on as before.
asio::awaitable<Answer> library_remove_folder(Call& call) {
    auto ctx = CO_ARG(context(call));
    auto id = CO_ARG(arg<std::string>(call.inv, "id"));
    auto folders = read_custom_folders(ctx.state->data_dir);
    std::erase_if(folders, [&](const CustomFolder& f) { return f.id == id; });
    CO_TRY(write_custom_folders(ctx.state->data_dir, folders));
    // Both are declared outside the locked block, so neither the source state nor the watcher can
    // be destroyed while the media lock is held.
    std::shared_ptr<SourceState> removed;
    std::unique_ptr<SourceWatcher> watcher;
    {
        std::unique_lock guard(ctx.media->lock);
        auto it = ctx.media->sources.find(id);
        if (it != ctx.media->sources.end()) {
            removed = std::move(it->second);
            ctx.media->sources.erase(it);
            removed->stop.store(true);
            watcher = take_watcher(*removed);
        }
    }
    // Ending the watch waits for its applying thread's current path: never under the media lock,
    // which every library command takes, and never on a runtime thread.
    if (watcher) {
        // The unique_ptr sits inside a shared_ptr so that the job stays copyable, which a directly
        // captured unique_ptr would prevent. The reset in the job ends the watcher on the pool
        // thread, and the handler waits for it before answering.
        auto ending = std::make_shared<std::unique_ptr<SourceWatcher>>(std::move(watcher));
        auto job = [ending] {
            ending->reset();
            return std::optional<int>(0);
        };
        (void)co_await on_blocking_pool(*call.app.runtime, job);
    }
    co_return JsonAnswer{nullptr};
}

// ---- query ----

asio::awaitable<Answer> library_query(Call& call) {
    auto ctx = CO_ARG(context(call));
    auto source_id = CO_ARG(arg<std::string>(call.inv, "sourceId"));
    // A parsed JSON object no longer shows that a member was given twice, so read_query is also
    // handed the repeated keys recorded under "/query".
    auto raw = CO_ARG(arg<nlohmann::json>(call.inv, "query"));
    auto query = CO_ARG(read_query(call.inv, raw, repeats_under(call.inv.repeated_keys, "/query")));
    auto thumb = CO_ARG(opt_arg<std::uint32_t>(call.inv, "thumbHeight"));
    // The photos source answers an empty, complete page without touching the index. The arguments
    // were read above, so a malformed query is refused for it as well.
    if (source_id == "photos") {
        auto job = [] {
            return std::optional<json>(to_json(LibraryPage{.total = 0, .complete = true}));
        };
        auto page = co_await on_blocking_pool(*call.app.runtime, job);
        if (!page) co_return interrupted();
        co_return JsonAnswer{std::move(*page)};
    }
    auto source = CO_TRY(load_source_items(call.app.emit, *ctx.media, *ctx.state, source_id));
    co_return JsonAnswer{to_json(run_query(*source, query, thumb, ctx.state->cache_dir))};
}

// ---- use ----

json use_failure(const std::string& id, const AppError& error) {
    // The shape of one failed entry: id and error, where a successful one has id and path. Both
    // kinds stand in the same array.
    json j;
    j["id"] = id;
    j["error"] = error_to_json(error);
    return j;
}

// Answers one entry per id, in the order asked. An id that cannot be resolved or allowed becomes a
// failure entry and the loop goes on; only bad arguments, a source that fails to load or an
// interrupted job end the whole call.
asio::awaitable<Answer> library_use(Call& call) {
    auto ctx = CO_ARG(context(call));
    auto source_id = CO_ARG(arg<std::string>(call.inv, "sourceId"));
    auto ids = CO_ARG(arg<std::vector<std::string>>(call.inv, "ids"));
    auto live = CO_ARG(opt_arg<bool>(call.inv, "liveVideo"));
    (void)live;
    if (ids.size() > kMaxUseIds) co_return too_many_error();
    json out = json::array();
    // No ids means no work, so the source is not loaded just to answer an empty array.
    if (ids.empty()) co_return JsonAnswer{std::move(out)};
    if (source_id == "photos") {
        for (const auto& id : ids) {
            // The guard lives for one turn of the loop, so the job "use:" + id is registered only
            // while that id is being handled.
            JobGuard job = job_register(ctx.state->jobs, "use:" + id);
            auto step = [] { return std::optional<AppError>(AppError::invalid("Photos is only on a Mac.")); };
            auto failed = co_await on_blocking_pool(*call.app.runtime, step);
            if (!failed) co_return interrupted();
            out.push_back(use_failure(id, *failed));
        }
        co_return JsonAnswer{std::move(out)};
    }
    auto source = CO_TRY(load_source_items(call.app.emit, *ctx.media, *ctx.state, source_id));
    for (const auto& id : ids) {
        // The page sends ids and not paths; the path comes from the loaded source. An id that does
        // not resolve gets the path-not-allowed error.
        auto resolved = resolve_item_path(*source, id);
        if (!resolved) {
            out.push_back(use_failure(id, AppError::path_not_allowed()));
            continue;
        }
        auto allowed = scope_allow_read(ctx.state->scope, *resolved);
        if (!allowed.ok()) {
            out.push_back(use_failure(id, allowed.error()));
            continue;
        }
        json j;
        j["id"] = id;
        // The path answered is the one scope_allow_read returned, not the one that was resolved,
        // so the page works with the form the scope knows.
        j["path"] = path_json(allowed.value());
        out.push_back(std::move(j));
    }
    co_return JsonAnswer{std::move(out)};
}

// ---- thumbnails ----

asio::awaitable<std::optional<std::string>> thumbnail_one(Runtime& runtime, std::shared_ptr<SourceState> source,
                                                          std::string cache_dir, std::string id,
                                                          std::uint32_t height) {
    // The strings and the source are taken by value because this runs as a spawned task, and a
    // coroutine keeps only its own copies across suspensions. The item is a copy too, so no index
    // lock is held while the thumbnail is made.
    auto item = index_get(source->index, id);
    if (!item || item->cloud_only) co_return std::nullopt;
    auto path = resolve_item_path(*source, id);
    if (!path) co_return std::nullopt;
    ThumbnailRequest request{.cache_dir = std::move(cache_dir), .path = *path, .kind = item->kind,
                             .size = item->size.value_or(0), .modified = item->modified, .height = height};
    auto made = co_await library_thumbnail(runtime, std::move(request));
    // Two layers are checked: the call may fail, or succeed without a thumbnail. Both give
    // nothing, and the page gets null for that id.
    if (!made.ok() || !made.value()) co_return std::nullopt;
    // The text is also kept in the index entry. If the item was removed in the meantime
    // index_update changes nothing, and the thumbnail is still answered.
    std::string text = lossy_utf8(*made.value());
    (void)index_update(source->index, id, [&](LibraryItem& i) { i.thumbnail = text; });
    co_return text;
}

asio::awaitable<Answer> library_thumbnails(Call& call) {
    auto ctx = CO_ARG(context(call));
    auto source_id = CO_ARG(arg<std::string>(call.inv, "sourceId"));
    auto ids = CO_ARG(arg<std::vector<std::string>>(call.inv, "ids"));
    auto height = CO_ARG(arg<std::uint32_t>(call.inv, "height"));
    if (ids.size() > kMaxThumbIds) co_return too_many_error();
    std::string cache_dir = ctx.state->cache_dir;
    if (source_id == "photos") {
        auto job = [] { return std::optional<int>(0); };
        auto done = co_await on_blocking_pool(*call.app.runtime, job);
        if (!done) co_return interrupted();
        co_return JsonAnswer{json::array()};
    }
    auto source = CO_TRY(load_source_items(call.app.emit, *ctx.media, *ctx.state, source_id));
    Runtime& runtime = *call.app.runtime;
    // Capturing by reference works because this frame stays suspended until in_order has finished,
    // so ids, source and cache_dir outlive every call of `make`.
    auto make = [&](std::size_t i) { return thumbnail_one(runtime, source, cache_dir, ids[i], height); };
    auto results = co_await in_order<std::optional<std::string>>(runtime, ids.size(), kInFlight, make);
    json out = json::array();
    // The outer optional is empty when the task ended without an answer, the inner one when there
    // is no thumbnail. Both become null, so the array keeps one place per id and the page can
    // match by position.
    for (auto& r : results) out.push_back(r && *r ? json(**r) : json(nullptr));
    co_return JsonAnswer{std::move(out)};
}

// ---- details ----

struct ItemDetails {
    std::string id;
    std::optional<double> duration;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

// Unknown values are left out of the object instead of being written as null.
json to_json(const ItemDetails& d) {
    json j;
    j["id"] = d.id;
    if (d.duration) j["duration"] = *d.duration;
    if (d.width) j["width"] = *d.width;
    if (d.height) j["height"] = *d.height;
    return j;
}

asio::awaitable<std::optional<ItemDetails>> details_one(Runtime& runtime, std::shared_ptr<SourceState> source,
                                                        std::string id) {
    auto item = index_get(source->index, id);
    if (!item || item->cloud_only) co_return std::nullopt;
    // A known duration or width means the file was examined before, so the index answers without
    // opening it. An item for which neither was found is examined again on the next request.
    if (item->duration || item->width)
        co_return ItemDetails{id, item->duration, item->width, item->height};
    auto path = resolve_item_path(*source, id);
    if (!path) co_return std::nullopt;
    ItemDetails details{.id = id};
    switch (item->kind) {
    case MediaKind::audio: {
        auto metadata = co_await read_audio_metadata(*path);
        details.duration = metadata.duration;
        break;
    }
    case MediaKind::photo:
    case MediaKind::video: {
        auto probed = co_await media::run_ffprobe(runtime, *path);
        // A failed probe leaves before the index is touched, so values are neither overwritten
        // with blanks nor saved.
        if (!probed.ok()) co_return std::nullopt;
        // Zero, negative and NaN durations all fail this test and leave the duration unset.
        if (probed->duration > 0) details.duration = probed->duration;
        details.width = probed->width;
        details.height = probed->height;
        break;
    }
    }
    // Set inside the change that index_update runs under the list lock. It stays false if the item
    // has gone, so nothing is saved for it. Saving waits until index_update has returned, because
    // index functions called from inside the change would wait on that same lock.
    bool differs = false;
    (void)index_update(source->index, id, [&](LibraryItem& i) {
        auto same_duration = [](const std::optional<double>& a, const std::optional<double>& b) {
            if (a.has_value() != b.has_value()) return false;
            return !a || (*a == *b);  // NaN never equals itself, so it always differs
        };
        differs = !same_duration(i.duration, details.duration) || i.width != details.width ||
                  i.height != details.height;
        i.duration = details.duration;
        i.width = details.width;
        i.height = details.height;
    });
    if (differs) persist_item(*source, id);
    co_return details;
}

asio::awaitable<Answer> library_details(Call& call) {
    auto ctx = CO_ARG(context(call));
    auto source_id = CO_ARG(arg<std::string>(call.inv, "sourceId"));
    auto ids = CO_ARG(arg<std::vector<std::string>>(call.inv, "ids"));
    if (ids.size() > kMaxDetailIds) co_return too_many_error();
    auto source = CO_TRY(load_source_items(call.app.emit, *ctx.media, *ctx.state, source_id));
    Runtime& runtime = *call.app.runtime;
    auto make = [&](std::size_t i) { return details_one(runtime, source, ids[i]); };
    auto results = co_await in_order<std::optional<ItemDetails>>(runtime, ids.size(), kInFlight, make);
    json out = json::array();
    // Unlike thumbnails, ids without details are left out: three ids with the second one
    // cloud-only give two objects. The page has to match them by the id in each object, not by
    // position.
    for (auto& r : results)
        if (r && *r) out.push_back(to_json(**r));
    co_return JsonAnswer{std::move(out)};
}

// ---- music ----

asio::awaitable<MusicMetadata> music_one(Runtime& runtime, std::string cache_dir, std::string path) {
    MusicMetadata metadata = co_await read_audio_metadata(path);
    ThumbnailRequest request{.cache_dir = std::move(cache_dir), .path = path, .kind = MediaKind::audio,
                             .height = 360};
    struct statx sx {};
    // Flags of 0 make statx follow a symbolic link, so size and time are those of the target file.
    // If the call fails, the request keeps its default size and time and the artwork is still
    // tried.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME, &sx) == 0) {
        request.size = sx.stx_size;
        // Milliseconds since the epoch: 12 s and 345678901 ns give 12000 + 345 = 12345.
        request.modified = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1000000;
    }
    auto art = co_await library_thumbnail(runtime, std::move(request));
    // Artwork is an extra: when it fails or there is none, the metadata is answered without it.
    if (art.ok() && art.value()) metadata.artwork = lossy_utf8(*art.value());
    co_return metadata;
}

asio::awaitable<Answer> music_metadata(Call& call) {
    AppState* state = CO_ARG(managed(call.app.managed.state, "state", call));
    auto paths = CO_ARG(arg<std::vector<std::string>>(call.inv, "paths"));
    if (paths.size() > kMaxMusicPaths) co_return AppError::invalid("That's too many files at once.");
    std::vector<std::string> checked;
    checked.reserve(paths.size());
    // All paths are checked before the first file is read, and one refused path fails the whole
    // call.
    for (const auto& p : paths) checked.push_back(CO_TRY(scope_check_read(state->scope, p)));
    Runtime& runtime = *call.app.runtime;
    std::string cache_dir = state->cache_dir;
    auto make = [&](std::size_t i) { return music_one(runtime, cache_dir, checked[i]); };
    auto results = co_await in_order<MusicMetadata>(runtime, checked.size(), kInFlight, make);
    json out = json::array();
    // A task that ended without an answer still gets an entry holding just its path, so the array
    // has one entry per requested path, in order.
    for (std::size_t i = 0; i < results.size(); ++i)
        out.push_back(to_json(results[i] ? *results[i] : MusicMetadata{.path = lossy_utf8(checked[i])}));
    co_return JsonAnswer{std::move(out)};
}

asio::awaitable<Answer> pick_audio(Call& call) {
    AppState* state = CO_ARG(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{
        .kind = DialogKind::OpenFiles,
        .title = "Add music",
        .filter = DialogFilter{"Audio", {"mp3", "wav", "aac", "m4a", "flac", "ogg", "opus", "aif", "aiff", "wma", "caf"}},
    };
    DialogAnswer answer = co_await show_dialog(call, std::move(request));
    json out = json::array();
    if (!answer) co_return JsonAnswer{std::move(out)};
    for (const auto& chosen : *answer) {
        // Each chosen file is admitted to the read scope on its own. A file that is refused is
        // left out of the answer without an error.
        auto allowed = scope_allow_read(state->scope, chosen);
        if (allowed.ok()) out.push_back(path_json(allowed.value()));
    }
    co_return JsonAnswer{std::move(out)};
}

}  // namespace

// The strings are the names by which the commands are called, so renaming one also means changing
// its callers.
void register_library_commands(CommandTable& table) {
    table.add_task("library_sources", library_sources);
    table.add_task("library_add_folder", library_add_folder);
    table.add_task("library_remove_folder", library_remove_folder);
    table.add_task("library_query", library_query);
    table.add_task("library_use", library_use);
    table.add_task("library_thumbnails", library_thumbnails);
    table.add_task("library_details", library_details);
    table.add_task("music_metadata", music_metadata);
    table.add_task("pick_audio", pick_audio);
}

}  // namespace mirvane_lib
