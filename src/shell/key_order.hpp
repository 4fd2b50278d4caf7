// Keys reach the web view before the menu bar's accelerators, so a shortcut runs after the keys
// typed before it.
#pragma once

#include <gtk/gtk.h>

namespace mirvane_lib::shell {

// From now on, a key pressed in `window` while `view` has the focus goes to `view` first; only a
// key the view hands back unhandled goes on to the window's accelerators.
void keys_to_view_first(GtkWindow* window, GtkWidget* view);

}  // namespace mirvane_lib::shell
