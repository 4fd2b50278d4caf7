/*
 * Builds the list of folders offered as library sources and stores the user's own folders in a
 * JSON file. known_folders takes the home folder and variables from a SourceEnvironment, which
 * process_environment fills from the running process, and looks for the XDG user folders, then
 * OneDrive, Dropbox and Google Drive. Each folder found goes through add_known_source, where the
 * first entry for a path wins, so the order of the lookups decides names and ids. Custom folders
 * are appended last, without that step. custom_folders_text writes the form that
 * read_custom_folders reads back.
 */
#include "library/sources.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/atomic.hpp"
#include "core/json_reader.hpp"
#include "library/kinds.hpp"
#include "core/dialogs.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that cannot be opened gives no value, while an empty one gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Equal when each path lies under the other, which relies on path_under counting a path as under
// itself.
bool same_path(std::string_view a, std::string_view b) { return path_under(a, b) && path_under(b, a); }

// JSON string escaping as the file is written: quote, backslash and control characters only.
std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative: as signed values they would
    // pass the c < 0x20 test and be escaped instead of copied.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

std::string_view source_kind_text(SourceKind kind) {
    switch (kind) {
    case SourceKind::photos: return "photos";
    case SourceKind::icloud: return "icloud";
    case SourceKind::videos: return "videos";
    case SourceKind::pictures: return "pictures";
    case SourceKind::music: return "music";
    case SourceKind::downloads: return "downloads";
    case SourceKind::desktop: return "desktop";
    case SourceKind::documents: return "documents";
    case SourceKind::onedrive: return "onedrive";
    case SourceKind::dropbox: return "dropbox";
    case SourceKind::google_drive: return "googleDrive";
    case SourceKind::folder: return "folder";
    }
    // Reached only by a value outside the enum; the switch has no default, which lets compilers
    // warn when a new kind is left out.
    return "folder";
}

nlohmann::ordered_json to_json(const LibrarySource& source) {
    nlohmann::ordered_json j;
    j["id"] = source.id;
    j["kind"] = std::string(source_kind_text(source.kind));
    j["name"] = source.name;
    if (source.path) j["path"] = lossy_utf8(*source.path);
    j["removable"] = source.removable;
    return j;
}

// Gathers what known_folders needs from the process, so that function itself can run on any
// environment handed to it.
SourceEnvironment process_environment() {
    SourceEnvironment env;
    // A variable that is set but empty gives an empty string, not an absent value.
    env.variable = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    // An unset or empty HOME falls back on the password database. If that has no folder either,
    // home stays unset and known_folders lists only custom folders.
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0')
        env.home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0])
        env.home = pw->pw_dir;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and ~/.config is
    // used.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/')
        env.config_dir = c;
    else if (env.home)
        env.config_dir = *env.home + "/.config";
    return env;
}

// Paths are compared as plain text, so "/a/x" and "/a/x/" count as two folders. A source without a
// path is never dropped as a duplicate.
void add_known_source(std::vector<LibrarySource>& list, LibrarySource source) {
    if (source.path)
        for (const auto& s : list)
            if (s.path && *s.path == *source.path) return;
    bool taken = false;
    std::size_t prefixed = 0;
    for (const auto& s : list) {
        if (s.id == source.id) taken = true;
        if (s.id.starts_with(source.id)) ++prefixed;
    }
    // The first "onedrive" keeps its id. The second finds one id with that prefix and becomes
    // "onedrive-2", the third finds two and becomes "onedrive-3".
    if (taken) source.id += "-" + std::to_string(prefixed + 1);
    list.push_back(std::move(source));
}

std::vector<LibrarySource> known_folders(const std::string& data_dir) {
    return known_folders(process_environment(), data_dir);
}

std::vector<LibrarySource> known_folders(const SourceEnvironment& env, const std::string& data_dir) {
    std::vector<LibrarySource> list;
    auto variable = [&](const char* name) -> std::optional<std::string> {
        // Calling an empty std::function throws, so an environment without a lookup is treated as
        // one with no variables set.
        if (!env.variable) return std::nullopt;
        auto v = env.variable(name);
        if (!v || !is_utf8(*v)) return std::nullopt;
        return v;
    };
    auto add = [&](std::string id, SourceKind kind, std::string name, std::string path) {
        add_known_source(list, {std::move(id), std::move(name), std::move(path), false, kind});
    };
    // Without a home folder the whole detection is skipped, including the drives named by
    // variables.
    if (env.home && !env.home->empty()) {
        const std::string& home = *env.home;
        std::optional<std::string> dirs;
        // If this file cannot be read, the rows below are skipped; no default such as ~/Videos is
        // tried.
        if (env.config_dir) dirs = read_file(*env.config_dir + "/user-dirs.dirs");
        struct UserRow {
            const char* key;
            const char* id;
            SourceKind kind;
            const char* name;
        };
        constexpr UserRow rows[] = {
            {"XDG_VIDEOS_DIR", "videos", SourceKind::videos, "Videos"},
            {"XDG_PICTURES_DIR", "pictures", SourceKind::pictures, "Pictures"},
            {"XDG_MUSIC_DIR", "music", SourceKind::music, "Music"},
            {"XDG_DOWNLOAD_DIR", "downloads", SourceKind::downloads, "Downloads"},
            {"XDG_DESKTOP_DIR", "desktop", SourceKind::desktop, "Desktop"},
            {"XDG_DOCUMENTS_DIR", "documents", SourceKind::documents, "Documents"},
        };
        for (const auto& row : rows) {
            if (!dirs) break;
            auto folder = user_folder_from(*dirs, row.key, home);
            // xdg-user-dirs points a disabled folder at the home folder itself. Without the
            // same_path test such an entry would offer all of home as, say, Videos.
            if (folder && is_folder(*folder) && !same_path(*folder, home)) add(row.id, row.kind, row.name, *folder);
        }
        struct EnvRow {
            const char* variable;
            const char* name;
        };
        // The specific variables come before the general one: if OneDrive and OneDriveConsumer
        // hold the same path, the entry is kept once, as "OneDrive (Personal)".
        constexpr EnvRow drives[] = {{"OneDriveConsumer", "OneDrive (Personal)"},
                                     {"OneDriveCommercial", "OneDrive (Work)"},
                                     {"OneDrive", "OneDrive"}};
        for (const auto& row : drives)
            if (auto v = variable(row.variable); v && is_folder(*v)) add("onedrive", SourceKind::onedrive, row.name, *v);
        // Adds nothing when a variable already named this very path, as add_known_source drops the
        // repeat.
        if (is_folder(home + "/OneDrive")) add("onedrive", SourceKind::onedrive, "OneDrive", home + "/OneDrive");
        std::vector<std::string> infos{home + "/.dropbox/info.json"};
        for (const char* name : {"APPDATA", "LOCALAPPDATA"})
            if (auto v = variable(name)) infos.push_back(*v + "/Dropbox/info.json");
        // A file that is missing, not UTF-8 or not a JSON object is passed over, and the remaining
        // ones are still tried.
        for (const auto& info : infos) {
            auto text = read_file(info);
            if (!text || !is_utf8(*text)) continue;
            auto parsed = mirvane_lib::read_json(*text);
            if (parsed.is_discarded() || !parsed.is_object()) continue;
            // Both accounts may be present with different folders; the second then gets the id
            // "dropbox-2".
            for (const char* account : {"personal", "business"}) {
                auto it = parsed.find(account);
                if (it == parsed.end() || !it->is_object()) continue;
                auto p = it->find("path");
                if (p != it->end() && p->is_string() && is_folder(p->get<std::string>()))
                    add("dropbox", SourceKind::dropbox, "Dropbox", p->get<std::string>());
            }
        }
        if (is_folder(home + "/Dropbox")) add("dropbox", SourceKind::dropbox, "Dropbox", home + "/Dropbox");
        for (const char* name : {"/Google Drive", "/GoogleDrive"})
            if (is_folder(home + name)) add("googledrive", SourceKind::google_drive, "Google Drive", home + name);
    }
    // Appended directly, so a custom folder keeps its stored id and stays listed even when its
    // path was also detected above.
    for (const auto& folder : read_custom_folders(data_dir)) list.push_back(source_from_custom_folder(folder));
    return list;
}

// All or nothing: a single malformed entry makes the result empty, just as a missing file or
// broken JSON does, so a caller cannot tell these cases from an empty list.
std::vector<CustomFolder> read_custom_folders(const std::string& data_dir) {
    auto bytes = read_file(data_dir + "/" + kCustomFoldersFile);
    if (!bytes) return {};
    auto parsed = mirvane_lib::read_json(*bytes);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<CustomFolder> out;
    for (const auto& e : parsed) {
        // An entry is either an object with the three string members, where further members are
        // ignored, or an array of exactly three strings in the order id, name, path.
        if (e.is_object()) {
            auto id = e.find("id"), name = e.find("name"), path = e.find("path");
            if (id == e.end() || name == e.end() || path == e.end() || !id->is_string() || !name->is_string() ||
                !path->is_string())
                return {};
            out.push_back({id->get<std::string>(), name->get<std::string>(), path->get<std::string>()});
        } else if (e.is_array() && e.size() == 3 && e[0].is_string() && e[1].is_string() && e[2].is_string()) {
            out.push_back({e[0].get<std::string>(), e[1].get<std::string>(), e[2].get<std::string>()});
        } else {
            return {};
        }
    }
    return out;
}

// Output is indented by two spaces and has no newline at the end; an empty list is "[]" on one
// line.
std::string custom_folders_text(const std::vector<CustomFolder>& folders) {
    if (folders.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto& f = folders[i];
        out += "  {\n";
        out += "    \"id\": " + json_quoted(f.id) + ",\n";
        out += "    \"name\": " + json_quoted(f.name) + ",\n";
        out += "    \"path\": " + json_quoted(f.path) + "\n";
        // JSON allows no comma after the last element, so the last entry closes without one.
        out += i + 1 < folders.size() ? "  },\n" : "  }\n";
    }
    return out + "]";
}

// Writes the whole list in place of the stored one, so the caller must pass every folder that is
// to be kept.
Result<void> write_custom_folders(const std::string& data_dir, const std::vector<CustomFolder>& folders) {
    return write_file_atomic(data_dir + "/" + kCustomFoldersFile, custom_folders_text(folders));
}

// The true marks the source as removable, which the detected folders are not.
LibrarySource source_from_custom_folder(const CustomFolder& folder) {
    return {folder.id, folder.name, folder.path, true, SourceKind::folder};
}

}  // namespace mirvane_lib::library
