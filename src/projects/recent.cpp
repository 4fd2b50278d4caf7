/*
 * Keeps the list of recent projects in recent.json. An update or a removal takes the lock, reads
 * the list, changes it in memory and replaces the whole file. Entries may be read as objects or as
 * arrays but are written as objects, so an array entry changes form at the next write. A list that
 * cannot be read or parsed counts as empty, and the next update starts from there.
 * write_recent_projects takes no lock itself, so a caller that changes the list must already hold
 * it.
 */
#include "projects/recent.hpp"

#include <mutex>
#include <set>
#include <sys/stat.h>

#include "core/json_reader.hpp"
#include "projects/file_io.hpp"
#include "core/path_text.hpp"
#include "projects/thumbs.hpp"

namespace mirvane_lib::projects {

namespace {

// Serialises the read-change-write of recent.json inside this process, so that a save and an
// open finishing together both end up in the list. Held for one update, never across a wait.
std::mutex& recent_lock() {
    // C++ initialises a local static once even when threads race to it. The mutex is not
    // recursive, so code that holds it must call read_unlocked and not read_recent_projects, which
    // would lock again.
    static std::mutex lock;  // "recent lock"
    return lock;
}

std::string recent_file(const std::string& data_dir) { return data_dir + "/recent.json"; }

// Only the array's elements may not repeat a member; the parser itself keeps the last of two.
bool has_duplicate_element_members(std::string_view text) {
    // The text is parsed a second time with a callback, since the finished document no longer
    // shows a repeated member. In [{"id":"a","id":"b"}] the second insert of "id" fails and sets
    // the flag. Text that fails the depth check also answers true, which makes
    // parse_recent_projects return the empty list.
    bool duplicate = false;
    std::vector<int> containers;  // 0 array, 1 object
    // One set per open object, pushed and popped with it, so keys.back() belongs to the innermost
    // object. Arrays go on containers alone.
    std::vector<std::set<std::string>> keys;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
        case E::object_start:
            containers.push_back(1);
            keys.emplace_back();
            break;
        case E::object_end:
            containers.pop_back();
            keys.pop_back();
            break;
        case E::array_start: containers.push_back(0); break;
        case E::array_end: containers.pop_back(); break;
        case E::key:
            // An element object sits directly inside the top-level array.
            if (containers.size() == 2 && containers[0] == 0 && containers[1] == 1 &&
                !keys.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        case E::value: break;
        }
        // True keeps the value; false would tell the parser to drop it.
        return true;
    };
    // Only the callback's findings matter; the parsed value is thrown away.
    if (!mirvane_lib::json_depth_within(text)) return true;
    // The final false makes a syntax error yield a discarded value instead of an exception.
    [[maybe_unused]] auto parsed = nlohmann::json::parse(text, callback, false);
    return duplicate;
}

std::optional<RecentProject> entry_from_object(const nlohmann::json& e) {
    RecentProject r;
    // The two arrays run in step: a member name and the field it fills must keep the same index.
    const char* required[] = {"path", "id", "name", "modified"};
    std::string* fields[] = {&r.path, &r.id, &r.name, &r.modified};
    for (int i = 0; i < 4; ++i) {
        auto it = e.find(required[i]);
        if (it == e.end() || !it->is_string()) return std::nullopt;
        *fields[i] = it->get<std::string>();
    }
    // An absent or null thumb both mean none, while a number or an object there rejects the entry.
    // cloud below is stricter: null is refused too.
    if (auto it = e.find("thumb"); it != e.end()) {
        if (it->is_string())
            r.thumb = it->get<std::string>();
        else if (!it->is_null())
            return std::nullopt;
    }
    if (auto it = e.find("cloud"); it != e.end()) {
        if (!it->is_boolean()) return std::nullopt;
        r.cloud = it->get<bool>();
    }
    return r;
}

// The positional form holds path, id, name, modified, then optionally thumb and cloud. A null
// keeps the thumb's place when cloud follows: ["p","i","n","m",null,true] has no thumb and cloud
// set.
std::optional<RecentProject> entry_from_array(const nlohmann::json& e) {
    if (e.size() < 4 || e.size() > 6) return std::nullopt;
    RecentProject r;
    std::string* fields[] = {&r.path, &r.id, &r.name, &r.modified};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!e[i].is_string()) return std::nullopt;
        *fields[i] = e[i].get<std::string>();
    }
    if (e.size() > 4) {
        if (e[4].is_string())
            r.thumb = e[4].get<std::string>();
        else if (!e[4].is_null())
            return std::nullopt;
    }
    if (e.size() > 5) {
        if (!e[5].is_boolean()) return std::nullopt;
        r.cloud = e[5].get<bool>();
    }
    return r;
}

std::vector<RecentProject> read_unlocked(const std::string& data_dir) {
    // The cap is 64 MiB, or 67,108,864 bytes. read_file_capped may return one byte more, which is
    // how an oversized file is noticed, so the size is tested again.
    auto text = read_file_capped(recent_file(data_dir), 64u << 20);
    if (!text.ok() || text->size() > (64u << 20)) return {};
    return parse_recent_projects(*text);
}

}  // namespace

nlohmann::ordered_json to_json(const RecentProject& entry) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = entry.path;
    out["id"] = entry.id;
    out["name"] = entry.name;
    out["modified"] = entry.modified;
    if (entry.thumb) out["thumb"] = *entry.thumb;
    out["cloud"] = entry.cloud;
    return out;
}

std::vector<RecentProject> parse_recent_projects(std::string_view text) {
    nlohmann::json doc = mirvane_lib::read_json(text);
    if (doc.is_discarded() || !doc.is_array()) return {};
    if (has_duplicate_element_members(text)) return {};
    std::vector<RecentProject> list;
    for (const auto& e : doc) {
        std::optional<RecentProject> r;
        if (e.is_object())
            r = entry_from_object(e);
        else if (e.is_array())
            r = entry_from_array(e);
        if (!r) return {};
        list.push_back(std::move(*r));
    }
    return list;
}

std::vector<RecentProject> read_recent_projects(const std::string& data_dir) {
    std::lock_guard guard(recent_lock());
    return read_unlocked(data_dir);
}

std::string format_recent_projects(const std::vector<RecentProject>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : list) out.push_back(to_json(e));
    // Texts that came from outside were made valid UTF-8 on the way in; replace rather than throw
    // should one ever slip through.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> write_recent_projects(const std::string& data_dir, const std::vector<RecentProject>& list) {
    return replace_file(recent_file(data_dir), format_recent_projects(list));
}

RecentProject make_recent_entry(const std::string& project_path, const ProjectSummary& summary,
                                const std::string& cache_dir) {
    // The path is stored as valid UTF-8 so that JSON can carry it. Later comparisons use this
    // stored text, so forget_recent_project needs the path as it appears in the list.
    RecentProject entry{
        .path = lossy_utf8(project_path),
        .id = summary.id,
        .name = summary.name,
        .modified = summary.modified,
        .thumb = std::nullopt,
        .cloud = summary.cloud,
    };
    std::string thumb = thumb_path(cache_dir, summary.id);
    struct stat st {};
    // Checked once, when the entry is made: a thumbnail written later is not picked up until a new
    // entry replaces this one.
    if (::stat(thumb.c_str(), &st) == 0 && S_ISREG(st.st_mode)) entry.thumb = lossy_utf8(thumb);
    return entry;
}

Result<void> update_recent_projects(const std::string& data_dir, const RecentProject& entry) {
    std::lock_guard guard(recent_lock());
    std::vector<RecentProject> list = read_unlocked(data_dir);
    // Either match is enough: the same id at a new path is a moved project, and the same path with
    // a new id is a file that now holds another project. One update can therefore drop two old
    // entries.
    std::erase_if(list, [&](const RecentProject& r) { return r.path == entry.path || r.id == entry.id; });
    list.insert(list.begin(), entry);
    // A new project takes a full list from 30 to 31 entries, and the cut falls on the last, oldest
    // one.
    if (list.size() > kMaxRecent) list.resize(kMaxRecent);
    return write_recent_projects(data_dir, list);
}

Result<std::vector<RecentProject>> forget_recent_project(const std::string& data_dir, const std::string& path) {
    std::lock_guard guard(recent_lock());
    std::vector<RecentProject> list = read_unlocked(data_dir);
    std::erase_if(list, [&](const RecentProject& r) { return r.path == path; });
    // A failed write returns its error here, so the caller sees the shortened list only after the
    // file was replaced.
    TRY(write_recent_projects(data_dir, list));
    return list;
}

}  // namespace mirvane_lib::projects
