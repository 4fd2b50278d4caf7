// The file is read once per run and only written afterwards; every save replaces the file and the
// copy in memory whole, so readers never see half of a change.
#include "social/insights/cache.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/atomic.hpp"
#include "core/json_repeats.hpp"
#include "core/log.hpp"

namespace mirvane_lib::social {

namespace {

// Field order of PostNumbers as written.
struct CountField {
    const char* name;
    std::optional<std::uint64_t> PostNumbers::*field;
};
// The one table behind write_numbers_json, snapshot_from_json and PostNumbers::any. A count
// without a row here would be neither saved nor read back, and a post with no other number would
// get no snapshot. watch_minutes (a double) and subscribers are handled by hand after each loop.
constexpr CountField kCounts[] = {
    {"views", &PostNumbers::views},       {"likes", &PostNumbers::likes}, {"comments", &PostNumbers::comments},
    {"shares", &PostNumbers::shares},     {"saves", &PostNumbers::saves}, {"reach", &PostNumbers::reach},
};

// The member, or null when absent; null itself also reads as absent for optional members.
const nlohmann::json* find(const nlohmann::json& object, const char* name) {
    // The pointer leads into `object` and holds as long as that value is neither changed nor
    // destroyed.
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}
bool present(const nlohmann::json* value) { return value != nullptr && !value->is_null(); }

// The unsigned test has to come first, since nlohmann's is_number_integer is true for unsigned
// values too. 9223372036854775808, one above INT64_MAX, is therefore refused here instead of
// wrapping to a negative time. Fractions such as 5.0 are floats and give none.
std::optional<std::int64_t> int64_value(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Negative integers and floats give none. The second test serves values held as signed integers,
// which may still be zero or more when the JSON was built in code and not parsed.
std::optional<std::uint64_t> count_value(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

// Reads an optional member with `read`; false when present with the wrong type.
template <class T, class Read>
bool read_optional(const nlohmann::json& object, const char* name, std::optional<T>& out, Read read) {
    // An absent or null member leaves `out` as it was and counts as success. A member of the wrong
    // type clears `out` and gives false, on which the record readers refuse their whole record.
    const nlohmann::json* value = find(object, name);
    if (!present(value)) return true;
    out = read(*value);
    return out.has_value();
}

std::optional<std::string> string_value(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}
std::optional<double> number_value(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}
std::optional<bool> bool_value(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

// Keeps the first snapshot, every second one of the older half and the whole newer half.
void thin_history(std::vector<Snapshot>& history) {
    // Old history gets coarser while recent history keeps its detail. With 401 snapshots half is
    // 200: the even places 0 to 198 give 100 and places 200 to 400 give 201, so 301 stay and about
    // a hundred more fit before the next thinning. Order is kept, which merge_fetched_posts needs
    // to find the latest snapshot at the back.
    const std::size_t n = history.size();
    const std::size_t half = n / 2;
    std::vector<Snapshot> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (i >= half || i % 2 == 0) kept.push_back(std::move(history[i]));
    history = std::move(kept);
}

// A key given twice is fatal inside a record object (the top level, a post, a snapshot); in
// "refreshed" and "notes", or inside members nobody reads, the last one stands.
bool repeat_is_fatal(const std::string& pointer) {
    // Cuts off the repeated member's own name, leaving the path of the object that holds it.
    // "/posts" leaves nothing, which means the top level; "/posts/3/title" leaves "/posts/3", a
    // post.
    std::string parent = pointer.substr(0, pointer.rfind('/'));
    if (parent.empty()) return true;
    std::vector<std::string> parts;
    for (std::size_t start = 1; start <= parent.size();) {
        std::size_t end = parent.find('/', start);
        if (end == std::string::npos) end = parent.size();
        parts.push_back(parent.substr(start, end - start));
        start = end + 1;
    }
    auto index = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
    // Two parts are a post and four are a snapshot: "/posts/3/history/7/at" has the parent posts,
    // 3, history, 7 and is fatal. "/refreshed/" followed by an account key has the single part
    // refreshed and passes.
    if (parts.size() == 2) return parts[0] == "posts" && index(parts[1]);
    if (parts.size() == 4) return parts[0] == "posts" && index(parts[1]) && parts[2] == "history" && index(parts[3]);
    return false;
}

std::string posts_path(const SocialState& state) { return state.folder + "/posts.json"; }

// The copy in memory, read from the file the first time. Called with the posts lock held.
PostCache& held_cache(SocialState& state) {
    // The returned reference is good only under the posts lock, because save_post_cache replaces
    // the object it points to.
    if (state.posts) return *state.posts;
    const std::string path = posts_path(state);
    std::ifstream in(path, std::ios::binary);
    std::optional<PostCache> parsed;
    bool missing = false;
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.bad()) parsed = parse_post_cache_json(text);
    } else {
        // A file that does not exist is the normal first run and starts an empty cache without a
        // log line. Other failures to open leave `missing` false and go on to the move aside
        // below.
        missing = errno == ENOENT;
    }
    if (!parsed && !missing) {
        // What the user had stays on disk under another name; the empty cache starts afresh.
        std::string aside = state.folder + "/posts.unreadable-" + std::to_string(state.net.waits.now()) + ".json";
        if (std::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            log_line("social: posts.json could not be read or moved aside; the posts cache stays in memory");
            // save_post_cache looks at this flag and then leaves the disk alone, so the file that
            // could not be moved is not overwritten.
            state.posts_file_held = true;
        } else {
            log_line("social: posts.json was not a posts cache; kept as " + aside);
        }
    }
    // An empty cache is stored as well, so a missing or refused file is judged once and later
    // calls return at the top.
    state.posts = std::make_shared<PostCache>(parsed.value_or(PostCache{}));
    return *state.posts;
}

}  // namespace

// A known 0 counts as a number, since the test is for presence and not for value.
// merge_fetched_posts uses this to decide whether a fetched post deserves a snapshot.
bool PostNumbers::any() const {
    for (const CountField& c : kCounts)
        if ((this->*c.field).has_value()) return true;
    return watch_minutes.has_value() || subscribers.has_value();
}

// merge_fetched_posts finds cached posts by this exact text, and it is saved in posts.json. With
// another form, posts already in the file would no longer match and would come in a second time.
std::string post_key(Platform platform, std::string_view remote_id) {
    std::string key(platform_key(platform));
    key += ':';
    key += remote_id;
    return key;
}

// Adds to the caller's object instead of making its own, so in a snapshot the numbers stand beside
// "at". Zeros are written, as only an absent number is left out.
void write_numbers_json(nlohmann::ordered_json& object, const PostNumbers& numbers) {
    for (const CountField& c : kCounts)
        if (const auto& v = numbers.*c.field) object[c.name] = *v;
    // nlohmann writes a NaN or an infinity as null, which reads back as absent.
    if (numbers.watch_minutes) object["watchMinutes"] = *numbers.watch_minutes;
    if (numbers.subscribers) object["subscribers"] = *numbers.subscribers;
}

nlohmann::ordered_json snapshot_to_json(const Snapshot& snapshot) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["at"] = snapshot.at;
    write_numbers_json(out, snapshot.numbers);
    return out;
}

// Strict on purpose of the whole chain: one member of the wrong type refuses the snapshot, which
// refuses its post and then the cache, and held_cache moves the file aside. Missing numbers are
// fine, but "at" must be there as an integer that fits 64 signed bits.
std::optional<Snapshot> snapshot_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    Snapshot snapshot;
    const nlohmann::json* at = find(value, "at");
    if (at == nullptr) return std::nullopt;
    auto when = int64_value(*at);
    if (!when) return std::nullopt;
    snapshot.at = *when;
    for (const CountField& c : kCounts)
        if (!read_optional(value, c.name, snapshot.numbers.*c.field, count_value)) return std::nullopt;
    if (!read_optional(value, "watchMinutes", snapshot.numbers.watch_minutes, number_value)) return std::nullopt;
    if (!read_optional(value, "subscribers", snapshot.numbers.subscribers, count_value)) return std::nullopt;
    return snapshot;
}

// The members that post_from_json demands are written even when they are empty, such as a title of
// no characters or a history without snapshots. Leaving one out would make the next run refuse the
// file.
nlohmann::ordered_json post_to_json(const Post& post) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["key"] = post.key;
    write_platform_json(out, post.platform);
    out["account"] = post.account;
    out["remoteId"] = post.remote_id;
    out["title"] = post.title;
    if (post.url) out["url"] = *post.url;
    if (post.thumb) out["thumb"] = *post.thumb;
    if (post.thumb_url) out["thumbUrl"] = *post.thumb_url;
    out["publishedAt"] = post.published_at;
    if (post.duration) out["duration"] = *post.duration;
    if (post.vertical) out["vertical"] = *post.vertical;
    out["fromMirvane"] = post.from_mirvane;
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const Snapshot& s : post.history) history.push_back(snapshot_to_json(s));
    out["history"] = std::move(history);
    return out;
}

std::optional<Post> post_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    Post post;
    // An empty text is accepted; a missing member, null or any other type is not.
    auto required_text = [&](const char* name, std::string& out) {
        const nlohmann::json* v = find(value, name);
        if (v == nullptr || !v->is_string()) return false;
        out = v->get<std::string>();
        return true;
    };
    if (!required_text("key", post.key) || !required_text("account", post.account) ||
        !required_text("remoteId", post.remote_id) || !required_text("title", post.title))
        return std::nullopt;
    const nlohmann::json* platform = find(value, "platform");
    if (platform == nullptr) return std::nullopt;
    auto p = read_platform_value(*platform);
    if (!p) return std::nullopt;
    post.platform = *p;
    if (!read_optional(value, "url", post.url, string_value) || !read_optional(value, "thumb", post.thumb, string_value) ||
        !read_optional(value, "thumbUrl", post.thumb_url, string_value) ||
        !read_optional(value, "duration", post.duration, number_value) ||
        !read_optional(value, "vertical", post.vertical, bool_value))
        return std::nullopt;
    const nlohmann::json* published = find(value, "publishedAt");
    if (published == nullptr) return std::nullopt;
    auto when = int64_value(*published);
    if (!when) return std::nullopt;
    post.published_at = *when;
    // The field is a plain bool while read_optional needs an optional to fill. Missing or null
    // ends as false, but a value of another type still refuses the post.
    std::optional<bool> from_mirvane;
    if (!read_optional(value, "fromMirvane", from_mirvane, bool_value)) return std::nullopt;
    post.from_mirvane = from_mirvane.value_or(false);
    const nlohmann::json* history = find(value, "history");
    if (history == nullptr || !history->is_array()) return std::nullopt;
    for (const auto& item : *history) {
        auto snapshot = snapshot_from_json(item);
        if (!snapshot) return std::nullopt;
        post.history.push_back(std::move(*snapshot));
    }
    return post;
}

// "posts", "refreshed" and "notes" are present even when empty, because post_cache_from_json
// requires all three. Posts keep their cache order and the two maps come out sorted by key, so
// equal caches give equal text.
nlohmann::ordered_json post_cache_to_json(const PostCache& cache) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    nlohmann::ordered_json posts = nlohmann::ordered_json::array();
    for (const Post& p : cache.posts) posts.push_back(post_to_json(p));
    out["posts"] = std::move(posts);
    nlohmann::ordered_json refreshed = nlohmann::ordered_json::object();
    for (const auto& [key, at] : cache.refreshed) refreshed[key] = at;
    out["refreshed"] = std::move(refreshed);
    nlohmann::ordered_json notes = nlohmann::ordered_json::object();
    for (const auto& [key, note] : cache.notes) notes[key] = note;
    out["notes"] = std::move(notes);
    return out;
}

// All or nothing: one bad post, time or note gives none, never a cache with parts dropped, since
// saving such a cache would lose those parts for good.
std::optional<PostCache> post_cache_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const nlohmann::json* posts = find(value, "posts");
    const nlohmann::json* refreshed = find(value, "refreshed");
    const nlohmann::json* notes = find(value, "notes");
    if (posts == nullptr || !posts->is_array() || refreshed == nullptr || !refreshed->is_object() ||
        notes == nullptr || !notes->is_object())
        return std::nullopt;
    PostCache cache;
    for (const auto& item : *posts) {
        auto post = post_from_json(item);
        if (!post) return std::nullopt;
        // Keys are unique in every cache this program writes; a file that breaks that is not one.
        for (const Post& known : cache.posts)
            if (known.key == post->key) return std::nullopt;
        cache.posts.push_back(std::move(*post));
    }
    // Null is refused here, unlike in the optional members of a post: an account without a refresh
    // time has no entry at all.
    for (const auto& [key, at] : refreshed->items()) {
        auto when = int64_value(at);
        if (!when) return std::nullopt;
        cache.refreshed[key] = *when;
    }
    for (const auto& [key, note] : notes->items()) {
        if (!note.is_string()) return std::nullopt;
        cache.notes[key] = note.get<std::string>();
    }
    return cache;
}

std::string write_post_cache_json(const PostCache& cache) { return post_cache_to_json(cache).dump(); }

std::optional<PostCache> parse_post_cache_json(std::string_view text) {
    std::vector<std::string> repeated;
    nlohmann::json value;
    try {
        value = parse_json_noting_repeats(text, repeated);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // Repeats must be judged from the list noted while parsing. The parsed value keeps one member
    // per name, so post_cache_from_json could not notice them.
    for (const std::string& pointer : repeated)
        if (repeat_is_fatal(pointer)) return std::nullopt;
    return post_cache_from_json(value);
}

// Posts the fetch did not bring stay in the cache untouched, and values the platform left out do
// not erase known ones. A remote id that comes twice in `fetched` finds the post from its first
// appearance, and its second snapshot replaces the first because no time lies between them.
void merge_fetched_posts(PostCache& cache, const Account& account, std::vector<FetchedPost> fetched,
                         std::int64_t now) {
    for (FetchedPost& f : fetched) {
        const std::string key = post_key(account.platform, f.remote_id);
        Post* post = nullptr;
        for (Post& p : cache.posts)
            if (p.key == key) {
                post = &p;
                break;
            }
        if (post == nullptr) {
            cache.posts.push_back(Post{.key = key, .platform = account.platform, .account = account.key,
                                       .remote_id = f.remote_id, .published_at = f.published_at});
            // Taken after push_back, which may move the whole vector; for the same reason the
            // pointer is looked up afresh for each fetched post.
            post = &cache.posts.back();
        }
        if (!f.title.empty()) post->title = std::move(f.title);
        if (f.url) post->url = std::move(f.url);
        // The local picture was made from the old address, so a new address drops it. The same
        // address keeps it, and an absent one changes nothing.
        if (f.thumb_url && post->thumb_url != f.thumb_url) {
            post->thumb_url = std::move(f.thumb_url);
            post->thumb.reset();
        }
        if (f.published_at > 0) post->published_at = f.published_at;
        if (f.duration) post->duration = f.duration;
        if (f.vertical) post->vertical = f.vertical;
        // Title, addresses and times are already updated by now; only the history is skipped.
        // Without this, a fetch with no numbers could replace a recent good snapshot with an empty
        // one.
        if (!f.numbers.any()) continue;
        // With the last snapshot at 10000, a fetch at 13599 is 3599 seconds later and replaces it,
        // taking the new time; a fetch at 13600 adds a second one. The numbers are replaced whole,
        // so a count missing now is not carried over from the old snapshot.
        std::vector<Snapshot>& history = post->history;
        // A last snapshot dated after now counts as recent too, so a clock set back cannot pile
        // up snapshots.
        if (!history.empty() && now - history.back().at < kSnapshotSpacing)
            history.back() = Snapshot{.at = now, .numbers = f.numbers};
        else
            history.push_back(Snapshot{.at = now, .numbers = f.numbers});
        if (history.size() > kHistoryLimit) thin_history(history);
    }
    // Set even when `fetched` is empty, as an account without posts has been refreshed too. Call
    // this only after a fetch that succeeded.
    cache.refreshed[account.key] = now;
}

// The copy is made before the lock is released, so the caller can read or change it freely without
// touching the shared cache.
PostCache load_post_cache(SocialState& state) {
    std::lock_guard hold(state.posts_lock);
    return held_cache(state);
}

void save_post_cache(SocialState& state, const PostCache& cache) {
    bool held;
    {
        // A file never judged yet is judged now, so a save can never overwrite one that was not
        // a posts cache.
        std::lock_guard hold(state.posts_lock);
        held_cache(state);
        // Copied under the lock because the file is written after the lock is released, which lets
        // readers go on with the old cache during the slow write.
        held = state.posts_file_held;
    }
    if (!held)
        if (auto written = write_file_atomic(posts_path(state), write_post_cache_json(cache)); !written)
            log_line("social: posts.json could not be written: " + error_message(written.error()));
    // The memory takes the new cache even when the write failed or was held back, so the rest of
    // the run works with the latest numbers.
    std::lock_guard hold(state.posts_lock);
    state.posts = std::make_shared<PostCache>(cache);
}

// load_post_cache and save_post_cache each take the posts lock for themselves, so a second lock
// has to span the three steps; without it two writers could start from the same copy and the later
// save would undo the earlier one. `change` runs under that lock on a private copy, and if it
// throws, nothing is saved.
void update_post_cache(SocialState& state, const std::function<void(PostCache&)>& change) {
    std::lock_guard hold(state.posts_change_lock);
    PostCache cache = load_post_cache(state);
    change(cache);
    save_post_cache(state, cache);
}

}  // namespace mirvane_lib::social
