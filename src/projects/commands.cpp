// Commands of the project files, the file dialogs, the text files and the caches.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <asio.hpp>

#include "core/dialogs.hpp"
#include "core/dispatcher.hpp"
#include "core/json_reader.hpp"
#include "core/kv.hpp"
#include "core/ask_dialog.hpp"
#include "projects/housekeeping.hpp"
#include "projects/file_io.hpp"
#include "projects/open.hpp"
#include "core/path_text.hpp"
#include "projects/recent.hpp"
#include "projects/summary.hpp"
#include "projects/thumbs.hpp"
#include "projects/versions.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "projects/text_files.hpp"

namespace mirvane_lib {

namespace {

using json = nlohmann::ordered_json;
using namespace projects;

// Runs the page's commands for picking files, saving and opening projects, listing recent ones and
// measuring or clearing the caches. Each handler reads its arguments from the call, does its work
// and wraps the outcome as JSON; a failed step inside CO_TRY ends the handler with that error. The
// pickers go through show_dialog, and several of them then enter the chosen path in the shared
// scope held by AppState. save_project and open_project test the path they are given against that
// scope, so a path must have been allowed before it can be used there. Most of the file work is
// handed to the blocking pool with copies of the values it needs.
Answer json_answer(json value) { return JsonAnswer{std::move(value)}; }

// Goes through lossy_utf8 because a file name on disk may hold any bytes, while a JSON string has
// to be valid UTF-8.
json path_json(const std::string& path) { return lossy_utf8(path); }

// Uses lstat, so a symbolic link counts as existing even when its target is gone: the name is
// taken either way. Any lstat failure reads as "does not exist".
bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Uses stat, unlike exists_no_follow, so a link to a folder counts as a folder. A path that can't
// be examined is not one.
bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- dialogs ----


// Shows the dialog. A Save dialog may pass `adjust`, which rewrites the chosen name (a missing or
// wrong extension). When the rewrite names another file that already exists, the dialog is shown
// again proposing the rewritten name, so the replacing is confirmed by the dialog itself and never
// happens silently; cancelling then answers as cancelled.
asio::awaitable<Result<DialogAnswer>> show_dialog(Call& call, FileDialogRequest request,
                                                  std::function<std::string(const std::string&)> adjust) {
    // This shared pointer keeps the service alive while the coroutine is suspended with the dialog
    // open.
    std::shared_ptr<DialogService> service = call.app.shell.dialogs;
    // With no dialog service the answer is the empty one, the same as a cancelled dialog, so
    // callers need no separate case for it.
    if (!service || !service->show) co_return DialogAnswer{};
    for (;;) {
        // The request is passed as a copy because a further round shows it again with a changed
        // folder and name.
        DialogAnswer answer = co_await ask_dialog(service, request);
        // A missing answer and an empty list both become the empty answer. Past this line front()
        // is valid.
        if (!answer || answer->empty()) co_return DialogAnswer{};
        if (!adjust) co_return answer;
        std::string chosen = answer->front();
        std::string adjusted = adjust(chosen);
        // Ends the loop for a name that needs no rewriting. With "mp4" expected, choosing "clip"
        // gives "clip.mp4"; if that file exists the dialog returns proposing "clip.mp4", and
        // accepting it makes chosen and adjusted equal, so the second answer is taken as it
        // stands.
        if (adjusted == chosen) co_return answer;
        // Holds its own copy of the path, since the test runs on a pool thread.
        auto taken = [adjusted] { return exists_no_follow(adjusted); };
        if (!co_await on_blocking_pool(*call.app.runtime, taken))
            co_return DialogAnswer{std::vector<std::string>{adjusted}};
        // Both fields are taken from the rewritten path, not the chosen one, so the dialog opens
        // in the same folder with the name that would really be written.
        request.start_folder = std::string(parent_folder(adjusted));
        request.file_name = std::string(final_component(adjusted));
    }
}

// For dialogs whose answer is taken unchanged. It is not a coroutine: it only hands on the
// awaitable of the other overload.
asio::awaitable<Result<DialogAnswer>> show_dialog(Call& call, FileDialogRequest request) {
    // An empty function tests as false there, which returns the first answer without any rewriting
    // or existence test.
    std::function<std::string(const std::string&)> keep_as_chosen;
    return show_dialog(call, std::move(request), std::move(keep_as_chosen));
}

// The one chosen path, or none when cancelled.
std::optional<std::string> single(const DialogAnswer& answer) {
    // Callers use the result only to tell a path from a cancel. Were there several paths, the
    // first would be taken.
    if (!answer || answer->empty()) return std::nullopt;
    return answer->front();
}

// Rewrites a chosen export or text path to the expected extension unless it has it in some case.
std::function<std::string(const std::string&)> ensure_extension_any_case(std::string extension) {
    // The returned function owns a copy of the extension, so it stays valid for as long as the
    // dialog coroutine holds it.
    return [extension](const std::string& path) {
        auto ext = extension_of(path);
        // The case the person typed is kept: with "mp4" expected, "clip.MP4" passes unchanged,
        // while "clip.mov" is rewritten.
        if (ext && equals_ignoring_ascii_case(*ext, extension)) return path;
        return replace_extension(path, extension);
    };
}

// Accepts one to five ASCII letters or digits. "mp4" passes; "tar.gz" fails on its length of six
// and would also fail on its dot. The extension is joined to a proposed file name, so a '/' or a
// dot must not get in this way.
bool valid_export_extension(std::string_view e) {
    if (e.empty() || e.size() > 5) return false;
    // The ranges are spelled out so that the result does not depend on the locale and bytes above
    // 127 are refused.
    for (char c : e)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Answers the allowed path, or null when cancelled. Nothing is written here; a later save_project
// passes its scope check because of the permission given at the end.
asio::awaitable<Answer> pick_save_project(Call& call) {
    auto name = CO_TRY(arg<std::string>(call.inv, "name"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // The name the new-project path would get, without creating or allowing anything yet.
    std::string proposed(final_component(free_project_path(state->projects_dir, sanitize_project_name(name))));
    FileDialogRequest request{
        .kind = DialogKind::Save,
        .title = "Save project",
        .filter = DialogFilter{"Mirvane project", {"mirvane"}},
        .start_folder = state->projects_dir,
        .file_name = proposed,
    };
    // Compares the extension exactly, unlike ensure_extension_any_case: "Film.MIRVANE" is
    // rewritten to end in lower-case "mirvane". Where names differ by case that is another file,
    // so show_dialog tests whether it exists.
    std::function<std::string(const std::string&)> adjust = [](const std::string& path) {
        auto ext = extension_of(path);
        return ext && *ext == "mirvane" ? path : replace_extension(path, "mirvane");
    };
    auto shown = co_await show_dialog(call, request, std::move(adjust));
    auto answer = CO_TRY(std::move(shown));
    auto chosen = single(answer);
    if (!chosen) co_return json_answer(nullptr);
    // The scope receives the final name, after any rewriting, so permission is given for the file
    // that will be written and not for the name first typed.
    std::string resolved = CO_TRY(scope_allow_write(state->scope, *chosen));
    co_return json_answer(path_json(resolved));
}

// Only picks and allows the file; its contents are read and checked by open_project, which tests
// the path against the read scope first.
asio::awaitable<Answer> pick_project(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{
        .kind = DialogKind::OpenFile,
        .title = "Open project",
        .filter = DialogFilter{"Mirvane project", {"mirvane"}},
    };
    auto shown = co_await show_dialog(call, request);
    auto chosen = single(CO_TRY(std::move(shown)));
    if (!chosen) co_return json_answer(nullptr);
    // The read permission comes first because it yields the canonical path, and the write
    // permission is then given for that same path.
    std::string canonical = CO_TRY(scope_allow_read(state->scope, *chosen));
    CO_TRY(scope_allow_write(state->scope, canonical));
    co_return json_answer(path_json(canonical));
}

// Lets the page choose where an export goes. The answer is null on cancel, otherwise a path with
// write permission.
asio::awaitable<Answer> pick_export_path(Call& call) {
    auto default_name = CO_TRY(arg<std::string>(call.inv, "defaultName"));
    auto extension = CO_TRY(arg<std::string>(call.inv, "extension"));
    auto directory = CO_TRY(opt_arg<std::string>(call.inv, "directory"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // Must come before the request is built, since the extension goes into both the filter and the
    // proposed name.
    if (!valid_export_extension(extension)) co_return AppError::invalid("That file type isn't supported.");
    FileDialogRequest request{
        .kind = DialogKind::Save,
        .title = "Export",
        .filter = DialogFilter{ascii_upper(extension), {extension}},
        .start_folder = start_folder(directory, UserFolder::videos),
        .file_name = clean_default_name(default_name) + "." + extension,
    };
    // Uses the same extension as the proposed name, so accepting the proposal unchanged ends the
    // dialog in one round.
    auto adjust = ensure_extension_any_case(extension);
    auto shown = co_await show_dialog(call, request, std::move(adjust));
    auto chosen = single(CO_TRY(std::move(shown)));
    if (!chosen) co_return json_answer(nullptr);
    std::string resolved = CO_TRY(scope_allow_write(state->scope, *chosen));
    co_return json_answer(path_json(resolved));
}

// Gives read permission only, as nothing writes to a chosen LUT here.
asio::awaitable<Answer> pick_lut(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{.kind = DialogKind::OpenFile, .title = "Choose a LUT", .filter = DialogFilter{"LUT", {"cube"}}};
    auto shown = co_await show_dialog(call, request);
    auto chosen = single(CO_TRY(std::move(shown)));
    if (!chosen) co_return json_answer(nullptr);
    auto ext = extension_of(*chosen);
    // The extension is tested again after the dialog, ignoring case, so "Look.CUBE" passes. The
    // test stands before scope_allow_read, so a refused file gains no permission.
    if (!ext || !equals_ignoring_ascii_case(*ext, "cube")) co_return AppError::invalid("That isn't a .cube LUT.");
    std::string canonical = CO_TRY(scope_allow_read(state->scope, *chosen));
    co_return json_answer(path_json(canonical));
}

// The name serves only for the dialog's title, cut to 80 characters. The chosen file is not
// compared with it; the command just makes the new place readable and answers its path.
asio::awaitable<Answer> pick_relink(Call& call) {
    auto name = CO_TRY(arg<std::string>(call.inv, "name"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{
        .kind = DialogKind::OpenFile,
        .title = "Find " + first_chars(name, 80),
        .filter = DialogFilter{"Media", media_extensions()},
    };
    auto shown = co_await show_dialog(call, request);
    auto chosen = single(CO_TRY(std::move(shown)));
    if (!chosen) co_return json_answer(nullptr);
    std::string canonical = CO_TRY(scope_allow_read(state->scope, *chosen));
    co_return json_answer(path_json(canonical));
}

// "a.mp4 couldn't be added. That file is missing." for one file; for several, their names (the
// first five) and the reason when they share one.
AppError refused_media_error(const std::vector<std::pair<std::string, std::string>>& refused) {
    constexpr std::size_t kNamed = 5;
    auto name = [](const std::string& n) { return first_chars(n, 80); };
    // Needs at least one refusal, because refused[0] is read without a test; pick_media calls it
    // only with a non-empty list.
    if (refused.size() == 1) return AppError::invalid(name(refused[0].first) + " couldn't be added. " + refused[0].second);
    std::string names;
    for (std::size_t i = 0; i < refused.size() && i < kNamed; ++i) names += (i == 0 ? "" : ", ") + name(refused[i].first);
    // With seven refused files the text reads "7 files couldn't be added: a, b, c, d, e and 2
    // more." With exactly five, all are named and this part is left out.
    if (refused.size() > kNamed) names += " and " + std::to_string(refused.size() - kNamed) + " more";
    // Reasons are compared as text. When even one differs, no reason is given, since the first
    // would be wrong for some of the files.
    bool shared = std::all_of(refused.begin(), refused.end(), [&](const auto& r) { return r.second == refused[0].second; });
    return AppError::invalid(std::to_string(refused.size()) + " files couldn't be added: " + names + "." +
                             (shared ? " " + refused[0].second : ""));
}

// Each chosen file is tried by itself, so one refusal does not stop the rest. The answer is an
// object with "paths" and "refused" rather than one path.
asio::awaitable<Answer> pick_media(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    FileDialogRequest request{
        .kind = DialogKind::OpenFiles,
        .title = "Add media",
        .filter = DialogFilter{"Media", media_extensions()},
    };
    auto shown = co_await show_dialog(call, request);
    auto answer = CO_TRY(std::move(shown));
    json out = json::array();
    std::vector<std::pair<std::string, std::string>> refused;  // file name, why
    // A cancelled dialog skips the loop and leaves both lists empty, so the page gets two empty
    // arrays and not the null other pickers answer.
    if (answer)
        for (const auto& path : *answer) {
            // Not wrapped in CO_TRY: a failure here must be gathered with its reason, not end the
            // command and lose the files already accepted.
            auto canonical = scope_allow_read(state->scope, path);
            if (canonical.ok()) out.push_back(path_json(*canonical));
            else refused.emplace_back(lossy_utf8(std::filesystem::path(path).filename().string()), error_message(canonical.error()));
        }
    // When nothing chosen can be added (a name typed in the chooser that names no file), the
    // person is told which files and why, instead of the chooser closing as if cancelled; when
    // some can, the answer names the others and why, for the page to tell.
    if (out.empty() && !refused.empty()) co_return refused_media_error(refused);
    // Reached with refusals only when at least one path was accepted. The names are cut to 80
    // characters, as in refused_media_error.
    json named = json::array();
    for (const auto& [name, why] : refused) named.push_back({{"name", first_chars(name, 80)}, {"why", why}});
    co_return json_answer(json{{"paths", std::move(out)}, {"refused", std::move(named)}});
}

// Answers the folder's path without adding anything to the scope.
asio::awaitable<Answer> pick_folder(Call& call) {
    auto title = CO_TRY(arg<std::string>(call.inv, "title"));
    FileDialogRequest request{.kind = DialogKind::OpenFolder, .title = first_chars(title, 60)};
    auto shown = co_await show_dialog(call, request);
    auto chosen = single(CO_TRY(std::move(shown)));
    // A choice that is not a folder, or is no longer there, is answered with null just like a
    // cancel.
    if (!chosen || !is_folder(*chosen)) co_return json_answer(nullptr);
    co_return json_answer(path_json(*chosen));
}

// ---- text files ----

asio::awaitable<Answer> pick_subtitles(Call& call) {
    FileDialogRequest request{
        .kind = DialogKind::OpenFile,
        .title = "Add captions",
        .filter = DialogFilter{"Subtitles", {"srt", "vtt"}},
    };
    auto shown = co_await show_dialog(call, request);
    auto chosen = single(CO_TRY(std::move(shown)));
    if (!chosen) co_return json_answer(nullptr);
    // A plain copy for the job to capture, so the pool thread works on its own string.
    std::string path = *chosen;
    // The file is read here and its text sent in the answer, so the page gets no scope permission
    // for it. The size limit is enforced by the read itself.
    auto job = [path] {
        return text_files::read_text_capped(path, text_files::kMaxSubtitleBytes, "That subtitle file is too big.");
    };
    auto read = co_await on_blocking_pool_checked<std::string>(*call.app.runtime, job);
    auto text = CO_TRY(std::move(read));
    co_return json_answer(to_json(text_files::TextFile{text_files::subtitle_name(path), std::move(text)}));
}

asio::awaitable<Answer> pick_text_file(Call& call) {
    auto extensions = CO_TRY(arg<std::vector<std::string>>(call.inv, "extensions"));
    // Runs before the dialog is shown, so an unacceptable list ends the command without bothering
    // the person. Only the cleaned list reaches the filter.
    auto cleaned = CO_TRY(text_files::clean_text_extensions(extensions));
    FileDialogRequest request{.kind = DialogKind::OpenFile, .title = "Open", .filter = DialogFilter{"Text", cleaned}};
    auto shown = co_await show_dialog(call, request);
    auto chosen = single(CO_TRY(std::move(shown)));
    if (!chosen) co_return json_answer(nullptr);
    std::string path = *chosen;
    // Same path as for subtitles, with its own size limit and message.
    auto job = [path] {
        return text_files::read_text_capped(path, text_files::kMaxTextFileBytes, "That file is too big.");
    };
    auto read = co_await on_blocking_pool_checked<std::string>(*call.app.runtime, job);
    auto text = CO_TRY(std::move(read));
    co_return json_answer(to_json(text_files::TextFile{text_files::text_file_name(path), std::move(text)}));
}

// Shows the dialog and writes the text in one command, so the page needs no write permission
// beforehand and receives none: the finished file is only made readable.
asio::awaitable<Answer> save_text_file(Call& call) {
    auto default_name = CO_TRY(arg<std::string>(call.inv, "defaultName"));
    auto extension = CO_TRY(arg<std::string>(call.inv, "extension"));
    auto text = CO_TRY(arg<std::string>(call.inv, "text"));
    auto directory = CO_TRY(opt_arg<std::string>(call.inv, "directory"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string cleaned = CO_TRY(text_files::clean_save_extension(extension));
    // Counts bytes, not characters, and refuses before the dialog, so nobody picks a place for
    // text that can't be saved.
    if (text.size() > text_files::kMaxSavedTextBytes) co_return AppError::invalid("That is too much text to save.");
    FileDialogRequest request{
        .kind = DialogKind::Save,
        .title = "Save",
        .filter = DialogFilter{ascii_upper(cleaned), {cleaned}},
        .start_folder = start_folder(directory, UserFolder::documents),
        .file_name = clean_default_name(default_name) + "." + cleaned,
    };
    auto adjust = ensure_extension_any_case(cleaned);
    auto shown = co_await show_dialog(call, request, std::move(adjust));
    auto chosen = single(CO_TRY(std::move(shown)));
    if (!chosen) co_return json_answer(nullptr);
    std::string path = *chosen;
    // The user chose the place in the dialog, so it is not tested against the scope.
    auto job = [path, text = std::move(text)]() -> Result<std::monostate> {
        TRY(replace_file(path, text));
        return std::monostate{};
    };
    auto written = co_await on_blocking_pool_checked<std::monostate>(*call.app.runtime, job);
    CO_TRY(std::move(written));
    // Has to follow the write: the scope refuses a file that does not exist, and a newly named one
    // exists only from here on.
    std::string canonical = CO_TRY(scope_allow_read(state->scope, path));
    co_return json_answer(path_json(canonical));
}

// ---- project files ----

asio::awaitable<Answer> save_project(Call& call) {
    auto path = CO_TRY(arg<std::string>(call.inv, "path"));
    auto text = CO_TRY(arg<std::string>(call.inv, "json"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // Only checks the scope and never widens it, so the page can't save to a path just by naming
    // it.
    std::string target = CO_TRY(scope_check_write(state->scope, path));
    // Opening refuses larger files, so saving one would lose the work at the next open.
    if (text.size() > kMaxProjectBytes) co_return AppError::invalid("That project is too big to save.");
    // Read before the job is made, for two reasons: text without a usable summary fails before any
    // file is touched, and the text is moved away into the job below.
    ProjectSummary summary = CO_TRY(read_project_summary(text));
    std::string data_dir = state->data_dir, cache_dir = state->cache_dir;
    auto job = [target, text = std::move(text), summary, data_dir, cache_dir] {
        return save_project_files(target, text, summary, data_dir, cache_dir);
    };
    auto saved = co_await on_blocking_pool_checked<RecentProject>(*call.app.runtime, job);
    RecentProject entry = CO_TRY(std::move(saved));
    co_return json_answer(to_json(entry));
}

asio::awaitable<Answer> project_versions(Call& call) {
    auto id = CO_TRY(arg<std::string>(call.inv, "projectId"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // The id comes from the page and is used to look up files under the data folder, so it is
    // checked before list_versions sees it.
    CO_TRY(check_project_id(id));
    json out = json::array();
    for (auto& p : list_versions(state->data_dir, id)) out.push_back(std::move(p));
    co_return json_answer(std::move(out));
}

// Reads, checks, then allows, in that order. A file that isn't a valid project ends the command
// before it gains write permission, enters the recent list or makes any media readable.
asio::awaitable<Answer> open_project(Call& call) {
    auto path = CO_TRY(arg<std::string>(call.inv, "path"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string resolved = CO_TRY(scope_check_read(state->scope, path));
    auto job = [resolved] {
        // The limit is the one save_project applies, so a project that could be saved is not too
        // big to open.
        return read_file_capped(resolved, kMaxProjectBytes);
    };
    auto read = co_await on_blocking_pool_checked<std::string>(*call.app.runtime, job);
    std::string bytes = CO_TRY(std::move(read));
    CheckedProject checked = CO_TRY(check_project_bytes(bytes));
    // Opening implies later saving to the same place, so the path that was readable becomes
    // writable as well.
    CO_TRY(scope_allow_write(state->scope, resolved));
    CO_TRY(update_recent_projects(state->data_dir, make_recent_entry(resolved, checked.summary, state->cache_dir)));
    // Makes the files the project refers to readable and collects those that are gone. Missing
    // media does not stop the opening; the page gets the list.
    std::vector<std::string> missing = allow_project_assets(state->scope, checked.doc, state->cache_dir);
    // The bytes are moved out only now, after the check has finished with them, and go to the page
    // as they were read.
    OpenedProject opened{.path = lossy_utf8(resolved), .json = std::move(bytes), .missing = std::move(missing)};
    co_return json_answer(to_json(std::move(opened)));
}

// Makes the media of the recovery copy readable, by the rules an opened project's follow, and
// answers the ids of those that are gone. The copy is read from the program's own key-value file,
// never taken from the page; `savedAt` names the copy the page offered, so a copy written since
// (by this run) is not taken for it.
asio::awaitable<Answer> open_recovery_copy(Call& call) {
    auto saved_at = CO_TRY(arg<double>(call.inv, "savedAt"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string path = CO_TRY(kv_path(state->data_dir, "recovery"));
    auto job = [path] { return kv_read_file(path); };
    auto read = co_await on_blocking_pool_checked<std::optional<std::string>>(*call.app.runtime, job);
    // One message serves every way this can fail from here on: an unreadable file, no stored copy,
    // a wrong shape, another copy or an invalid project.
    const AppError unreadable = AppError::invalid("That copy can't be opened.");
    if (!read || !read.value()) co_return unreadable;
    auto copy = read_json(*read.value());
    if (!copy.is_object()) co_return unreadable;
    auto text = copy.find("json");
    auto when = copy.find("savedAt");
    // The order of the tests matters: each iterator is compared with end() before it is followed,
    // and the type is tested before the value is read. The times must be exactly equal, so if the
    // page offered the copy with savedAt 1000 and the file now holds 2000, it is refused.
    if (text == copy.end() || !text->is_string() || when == copy.end() || !when->is_number() || when->get<double>() != saved_at)
        co_return unreadable;
    // The project is itself JSON text stored as a string inside the copy, so it gets a second
    // check, the same one open_project uses, before any media is allowed.
    auto checked = check_project_bytes(text->get_ref<const std::string&>());
    if (!checked) co_return unreadable;
    std::vector<std::string> missing = allow_project_assets(state->scope, checked.value().doc, state->cache_dir);
    co_return json_answer(json{{"missing", std::move(missing)}});
}

// Proposes a free path in the projects folder without a dialog and makes it writable, so the page
// can hand it straight to save_project.
asio::awaitable<Answer> new_project_path(Call& call) {
    auto name = CO_TRY(arg<std::string>(call.inv, "name"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string folder = state->projects_dir;
    auto job = [folder, name]() -> Result<std::string> {
        std::error_code ec;
        // Finding the folder already there is not an error. The error code form keeps a failure
        // from being thrown, so it comes back as an ordinary result.
        std::filesystem::create_directories(folder, ec);
        if (ec) return io_error(ec);
        return free_project_path(folder, sanitize_project_name(name));
    };
    auto proposed_path = co_await on_blocking_pool_checked<std::string>(*call.app.runtime, job);
    std::string candidate = CO_TRY(std::move(proposed_path));
    // Follows the job because the folder must exist and the name be settled before the path is
    // resolved.
    std::string resolved = CO_TRY(scope_allow_write(state->scope, candidate));
    co_return json_answer(path_json(resolved));
}

// A picture the page could make only after the project's last save (a far seek of a large clip
// takes a while) is stored all the same: Home shows it from then on, not from the next save.
RecentProject with_stored_thumb(RecentProject entry, const std::string& cache_dir) {
    // A thumb already recorded wins. The id is checked before it becomes part of a path, and an
    // entry with a bad id is returned unchanged.
    if (entry.thumb || !check_project_id(entry.id).ok()) return entry;
    std::string thumb = thumb_path(cache_dir, entry.id);
    struct stat st {};
    // Only a regular file counts, so a folder of that name is not offered as a picture. The change
    // is made to this copy of the entry; the stored list stays as it was.
    if (::stat(thumb.c_str(), &st) == 0 && S_ISREG(st.st_mode)) entry.thumb = lossy_utf8(thumb);
    return entry;
}

// Lists the recent projects and, on the way, gives back the permissions for them, so that
// open_project accepts their paths without a dialog.
asio::awaitable<Answer> recent_projects(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    json out = json::array();
    for (const auto& entry : read_recent_projects(state->data_dir)) {
        // Read permission decides whether an entry is shown. The write permission after it may
        // fail without consequence here, so a project that can only be read is still listed.
        auto readable = scope_allow_read(state->scope, entry.path);
        if (!readable.ok()) continue;  // moved or deleted: left out, but kept in recent.json
        (void)scope_allow_write(state->scope, *readable);
        out.push_back(to_json(with_stored_thumb(entry, state->cache_dir)));
    }
    co_return json_answer(std::move(out));
}

// Answers the list that forget_recent_project returns, so the page can redraw without a second
// call. Permissions already given for the path are not taken back here.
asio::awaitable<Answer> forget_recent(Call& call) {
    auto path = CO_TRY(arg<std::string>(call.inv, "path"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto list = CO_TRY(forget_recent_project(state->data_dir, path));
    json out = json::array();
    for (const auto& e : list) out.push_back(to_json(e));
    co_return json_answer(std::move(out));
}

asio::awaitable<Answer> save_project_thumb(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // The picture arrives as the raw body of the call, not as a JSON argument, so the project's id
    // has to travel in a header.
    const auto* bytes = std::get_if<Bytes>(&call.inv.body);
    std::string_view body;
    // The view points into the call's own body and copies nothing. For a body that isn't raw bytes
    // it stays empty, and save_thumb is told so by its second argument.
    if (bytes != nullptr) body = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::string written = CO_TRY(save_thumb(state->cache_dir, bytes == nullptr, body, header(call.inv, "x-project")));
    co_return json_answer(path_json(written));
}

// ---- caches ----

asio::awaitable<Answer> cache_sizes(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string cache = state->cache_dir;
    // Measuring has to go through the files on disk, so it runs on the pool. The plain sizes are
    // wrapped in a Result because the checked helper expects one.
    auto job = [cache] {
        return Result<housekeeping::CacheSizes>(housekeeping::measure_caches(cache));
    };
    auto measured = co_await on_blocking_pool_checked<housekeeping::CacheSizes>(*call.app.runtime, job);
    auto sizes = CO_TRY(std::move(measured));
    co_return json_answer(to_json(sizes));
}

// Answers the sizes that clear_caches returns, in the same form as cache_sizes, so the page can
// show them directly.
asio::awaitable<Answer> clear_cache(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string cache = state->cache_dir;
    auto job = [cache] {
        return Result<housekeeping::CacheSizes>(housekeeping::clear_caches(cache));
    };
    auto measured = co_await on_blocking_pool_checked<housekeeping::CacheSizes>(*call.app.runtime, job);
    auto sizes = CO_TRY(std::move(measured));
    co_return json_answer(to_json(sizes));
}

}  // namespace

// The one way out of this file's unnamed namespace: a handler that isn't entered here can't be
// called. The strings are the names callers use, so changing one breaks its callers even though
// everything still compiles.
void register_project_commands(CommandTable& table) {
    table.add_task("save_project", save_project);
    table.add_task("project_versions", project_versions);
    table.add_task("open_project", open_project);
    table.add_task("open_recovery_copy", open_recovery_copy);
    table.add_task("new_project_path", new_project_path);
    table.add_task("recent_projects", recent_projects);
    table.add_task("forget_recent", forget_recent);
    table.add_task("save_project_thumb", save_project_thumb);
    table.add_task("pick_save_project", pick_save_project);
    table.add_task("pick_project", pick_project);
    table.add_task("pick_export_path", pick_export_path);
    table.add_task("pick_lut", pick_lut);
    table.add_task("pick_relink", pick_relink);
    table.add_task("pick_media", pick_media);
    table.add_task("pick_folder", pick_folder);
    table.add_task("pick_subtitles", pick_subtitles);
    table.add_task("pick_text_file", pick_text_file);
    table.add_task("save_text_file", save_text_file);
    table.add_task("cache_sizes", cache_sizes);
    table.add_task("clear_cache", clear_cache);
}

}  // namespace mirvane_lib
