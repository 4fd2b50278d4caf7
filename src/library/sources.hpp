// The library's sources: the user's standard folders, the local folders of cloud-drive clients,
// and the folders the user added (kept in library-folders.json), listed afresh on every call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib::library {

enum class SourceKind {
    photos,
    icloud,
    videos,
    pictures,
    music,
    downloads,
    desktop,
    documents,
    onedrive,
    dropbox,
    google_drive,
    folder,
};
std::string_view source_kind_text(SourceKind kind);

struct LibrarySource {
    std::string id;
    std::string name;
    std::optional<std::string> path;  // as bytes; written as text
    bool removable = false;
    SourceKind kind = SourceKind::folder;
};
nlohmann::ordered_json to_json(const LibrarySource& source);

struct CustomFolder {
    std::string id;
    std::string name;
    std::string path;
};

inline constexpr const char* kCustomFoldersFile = "library-folders.json";

// Where known_folders looks: the home folder, the XDG configuration folder and the environment
// variables it reads. The program fills it from its own process; tests build one.
struct SourceEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> config_dir;  // where user-dirs.dirs lives
    std::function<std::optional<std::string>(const char*)> variable;
};
SourceEnvironment process_environment();

std::vector<LibrarySource> known_folders(const std::string& data_dir);
std::vector<LibrarySource> known_folders(const SourceEnvironment& env, const std::string& data_dir);
void add_known_source(std::vector<LibrarySource>& list, LibrarySource source);

std::vector<CustomFolder> read_custom_folders(const std::string& data_dir);
std::string custom_folders_text(const std::vector<CustomFolder>& folders);
Result<void> write_custom_folders(const std::string& data_dir, const std::vector<CustomFolder>& folders);
LibrarySource source_from_custom_folder(const CustomFolder& folder);

}  // namespace mirvane_lib::library
