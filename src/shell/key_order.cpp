// GTK 3 runs a window's accelerators before its focused widget sees a key. The web view, though,
// queues key presses while its page is busy, so a menu shortcut (Ctrl+B, Split) overtook the
// arrow keys pressed just before it and the page cut at the playhead those keys had not yet
// moved. Here the web view gets every key first, in the order typed; the page runs the shortcut
// from its own key-down, and a key the page leaves alone comes back from the view (WebKitGTK sends
// an unhandled key to the window again, marked to pass the view by) and only then meets the
// accelerators. The window's own key bindings (F10 for the menu bar) are given up: every key the
// page does not take goes to the accelerators only. Needed for as long as the menu bar is a GTK 3
// menu bar over a WebKitGTK view.
#include "shell/key_order.hpp"

namespace mirvane_lib::shell {

namespace {

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer view) {
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_get_focus(window) != view) return FALSE;
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    // The view handed the key back unhandled: now the accelerators may take it. Answering true
    // either way keeps GTK from giving the same press to the view a second time.
    gtk_window_activate_key(window, event);
    return TRUE;
}

}  // namespace

void keys_to_view_first(GtkWindow* window, GtkWidget* view) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
}

}  // namespace mirvane_lib::shell
