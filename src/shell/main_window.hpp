// The window labelled "main": created hidden with its configured size and minimum, the saved
// geometry laid over it, a box holding the menu bar slot above the web view. Until the window is
// first shown the view lives in an off-screen window of the same size, where it paints the page
// as it loads.
#pragma once

#include "shell/shell.hpp"

namespace mirvane_lib::shell {

// Creates `shell.window` around `shell.view` (which must exist) without showing it.
void create_main_window(Shell& shell);

// Shows and focuses the main window; callable from any thread. False when `view` is not the
// main window's web view.
bool show_main_window(Shell& shell, void* view);

// Starts the fallback that shows the window when the interface has not done so after 3 s.
void start_show_fallback(Shell& shell);

}  // namespace mirvane_lib::shell
