// The main window's geometry kept between runs in ".window-state.json" in the data folder: size,
// position, maximised, decorations and full screen. Visibility is never kept: the window always
// starts hidden.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _GtkWindow GtkWindow;

namespace mirvane_lib::shell {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
    int width = 1440;
    int height = 900;
    std::optional<int> x;   // none: centred
    std::optional<int> y;
    bool maximized = false;
    bool decorated = true;
    bool fullscreen = false;
};

nlohmann::ordered_json window_state_to_json(const WindowState& state);
// Members that are missing or of the wrong type keep their defaults; sizes below the window's
// minimum are raised to it.
WindowState window_state_from_json(const nlohmann::json& json);

// Reads the file; defaults when it is missing or damaged.
WindowState load_window_state(const std::string& path);
// Writes through a temporary sibling renamed over the file; false on failure.
bool save_window_state(const std::string& path, const WindowState& state);

// Lays a loaded state over a window that is not shown yet.
void apply_window_state(GtkWindow* window, const WindowState& state);
// Follows the window's geometry and writes the file when the window is hidden or destroyed.
void track_window_state(GtkWindow* window, std::string path, WindowState initial);

}  // namespace mirvane_lib::shell
