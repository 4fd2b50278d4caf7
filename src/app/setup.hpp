// Set-up: the application's folders, its long-lived state and the start-up tasks. Shared by the
// program (with its window) and by mirvane-cli (without one).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/error.hpp"

namespace mirvane_lib {

inline constexpr const char* kAppIdentifier = "com.quordevelopers.mirvane";

// Where the folders come from. The program fills this from its own environment (XDG variables,
// the XDG user folders); tests fill it by hand.
struct FolderSources {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> xdg_config_home;   // where user-dirs.dirs lives
};
FolderSources folder_sources_from_environment();

struct AppFolders {
    std::string data_dir;
    std::string cache_dir;
    std::string projects_dir;
};
// Data and cache folders must resolve; the projects folder falls back Videos -> Documents -> data.
Result<AppFolders> resolve_folders(const FolderSources& sources);

struct SetupOptions {
    FolderSources sources;
    // The process's arguments, the program's own path first.
    std::vector<std::string> args;
};

// Builds and registers every managed state into `services.managed`, creates the folders and the
// scope roots, starts the local servers and background tasks, and hands the project files named in
// `options.args` to the open-project hand-off. `services.runtime`, `services.emit` and
// `services.shell` must be set. A failure stops the program.
Result<void> setup_app(Services& services, const SetupOptions& options);

}  // namespace mirvane_lib
