// Which local files the `asset:` protocol may serve: any file below the data and cache folders and
// any file the back end allowed by name, never the credential files kept in the data folder.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace mirvane_lib::shell {

class AssetAccess {
public:
    // `data_dir` and `cache_dir` as resolved at start; they need not exist yet.
    AssetAccess(std::string data_dir, std::string cache_dir);

    // Adds one canonical file path (the scope's read allowance reaches the protocol this way).
    void allow(const std::string& canonical);

    // The canonical path of the regular file that a request names, or nullopt when the file is
    // missing, not a regular file, outside the allowance, or a credential file.
    std::optional<std::string> check(const std::string& path) const;

private:
    bool refused_credential(const std::string& canonical) const;

    std::vector<std::string> roots_;  // canonical data and cache folders
    std::string data_root_;           // canonical data folder, empty when it does not exist
    mutable std::mutex allowed_lock_;
    std::unordered_set<std::string> allowed_;
};

// The absolute path named by an asset address's path ("/home/a%20b/c.mp4" -> "/home/a b/c.mp4"),
// or nullopt for a malformed escape, a NUL, a relative path or a ".." component.
std::optional<std::string> asset_path_from_url_path(std::string_view url_path);

// The address that names `path` through the protocol.
std::string asset_url_for(std::string_view path);

}  // namespace mirvane_lib::shell
