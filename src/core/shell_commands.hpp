// Desktop reach for the interface: showing a file in the file manager and opening one of the
// program's own folders with the desktop's default handler.
#pragma once

#include <string>

#include "core/error.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace mirvane_lib {

struct AppState;

// Shows an already checked canonical file selected in the file manager (or, inside a desktop
// sandbox, opens its folder through the portal). `bus` null means the session bus.
Result<void> show_in_file_manager(GDBusConnection* bus, const std::string& canonical);

// The folder that reveal_folder's `which` names ("cache" or "projects"), or its refusal.
Result<std::string> kept_folder(const AppState& state, const std::string& which);

// Opens a folder with the desktop's default handler.
Result<void> open_folder(const std::string& folder);

}  // namespace mirvane_lib
