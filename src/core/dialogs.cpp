#include "core/dialogs.hpp"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/path_text.hpp"

namespace mirvane_lib {

void DialogScript::push(DialogAnswer answer) {
    std::lock_guard guard(lock);
    answers.push_back(std::move(answer));
}

// Returns a copy made under the lock, so dialogs shown later do not change what the caller holds.
std::vector<FileDialogRequest> DialogScript::requests() {
    std::lock_guard guard(lock);
    return shown;
}

// The closure shares ownership of the script, which therefore lives at least as long as the
// service.
std::shared_ptr<DialogService> scripted_dialog_service(std::shared_ptr<DialogScript> script) {
    auto service = std::make_shared<DialogService>();
    service->show = [script](const FileDialogRequest& request, std::function<void(DialogAnswer)> done) {
        DialogAnswer answer;
        {
            std::lock_guard guard(script->lock);
            script->shown.push_back(request);
            if (!script->answers.empty()) {
                answer = std::move(script->answers.front());
                script->answers.pop_front();
            }
        }
        // Called after the lock is released: the mutex is not recursive, so a callback that pushes
        // an answer or shows another dialog would otherwise deadlock.
        done(std::move(answer));
    };
    // Nothing to do, because show has answered before it returns and no dialog stays open.
    service->close = [] {};
    return service;
}

// The two levels of optional differ: JSON null gives a present answer that means cancelled, while
// an unsupported form gives no answer at all. An empty array is a present, empty list of paths.
std::optional<DialogAnswer> dialog_answer_from_json(const nlohmann::json& value) {
    if (value.is_null()) return DialogAnswer{};
    if (value.is_string()) return DialogAnswer{std::vector<std::string>{value.get<std::string>()}};
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& p : value) {
        if (!p.is_string()) return std::nullopt;
        paths.push_back(p.get<std::string>());
    }
    return DialogAnswer{std::move(paths)};
}

std::string clean_default_name(std::string_view text) {
    // The loop trusts each lead byte for the character's length, so the text must be valid UTF-8
    // or a cut-off character would be read past the end.
    std::string valid = lossy_utf8(text);
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < valid.size() && kept < 80;) {
        auto b0 = static_cast<unsigned char>(valid[i]);
        std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
        std::string_view c(valid.data() + i, n);
        i += n;
        if (n == 1) {
            switch (c[0]) {
            case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                // Continues the for loop, not the switch; i has already moved on, and a dropped
                // character does not count towards the 80.
                continue;
            default: break;
            }
        }
        out += c;
        ++kept;
    }
    return out;
}

namespace {

// A relative or unset HOME falls back to the account's passwd entry; the result is empty when
// neither gives a folder.
std::string home_folder() {
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// With home "/home/u", the line XDG_VIDEOS_DIR="$HOME/Clips" gives "/home/u/Clips". Lines that do
// not parse are skipped and leave an earlier match in place.
std::optional<std::string> user_folder_from(std::string_view file_text, std::string_view key,
                                            std::string_view home) {
    std::optional<std::string> found;
    std::istringstream lines{std::string(file_text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.empty() || l.front() == '#' || !l.starts_with(key)) continue;
        l.remove_prefix(key.size());
        // The "=" must follow at once, which also rejects a longer name that merely begins with
        // the key.
        if (l.empty() || l.front() != '=') continue;
        l.remove_prefix(1);
        if (l.size() < 2 || l.front() != '"') continue;
        auto close = l.find('"', 1);
        while (close != std::string_view::npos && l[close - 1] == '\\') close = l.find('"', close + 1);
        if (close == std::string_view::npos) continue;
        std::string value;
        for (std::size_t i = 1; i < close; ++i) {
            // Drops the backslash and keeps the character after it, so a\$b becomes a$b.
            if (l[i] == '\\' && i + 1 < close) ++i;
            value += l[i];
        }
        std::string path;
        if (value == "$HOME" || value == "$HOME/") {
            path.clear();  // the convention for "no such folder"
        } else if (value.starts_with("$HOME/")) {
            // Cuts the five characters of "$HOME" and keeps the slash after it.
            path = std::string(home) + value.substr(5);
        } else if (value.starts_with("/")) {
            path = value;
        }
        // A later line that names the home folder or a relative path also clears an earlier match.
        found = path.empty() ? std::nullopt : std::optional<std::string>(path);  // the last line wins
    }
    return found;
}

std::optional<std::string> user_folder(UserFolder kind) {
    std::string home = home_folder();
    std::string config;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/')
        config = c;
    else if (!home.empty())
        config = home + "/.config";
    else
        return std::nullopt;
    std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const char* key = nullptr;
    switch (kind) {
    case UserFolder::videos: key = "XDG_VIDEOS_DIR"; break;
    case UserFolder::documents: key = "XDG_DOCUMENTS_DIR"; break;
    }
    return user_folder_from(text.str(), key, home);
}

std::optional<std::string> unassigned_user_folder(UserFolder kind, const std::string& home) {
    if (home.empty() || home.front() != '/') return std::nullopt;
    std::string named;
    switch (kind) {
    case UserFolder::videos: named = home + "/Videos"; break;
    case UserFolder::documents: named = home + "/Documents"; break;
    }
    return is_folder(named) ? named : home;
}

std::optional<std::string> start_folder(const std::optional<std::string>& directory, UserFolder fallback) {
    if (directory && !directory->empty() && directory->front() == '/' && is_folder(*directory)) return directory;
    // user_folder returns what the file says without looking at the disk, so a folder deleted
    // since is caught here.
    if (auto assigned = user_folder(fallback); assigned && is_folder(*assigned)) return assigned;
    return unassigned_user_folder(fallback, home_folder());
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& media_extensions() {
    static const std::vector<std::string> list = {
        "mp4", "mov", "m4v", "mkv", "webm", "avi", "mts", "m2ts", "mxf", "3gp", "mpg", "mpeg",
        "wmv", "flv", "gif", "mp3", "wav", "aac", "m4a", "flac", "ogg", "opus", "aif", "aiff",
        "wma", "caf", "png", "jpg", "jpeg", "webp", "heic", "heif", "tif", "tiff", "bmp",
    };
    return list;
}

}  // namespace mirvane_lib
