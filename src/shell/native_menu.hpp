// The GTK side of the menus: builds a GtkMenuBar from a checked description, places it above the
// web view and reports clicks on the interface's own items.
#pragma once

#include <functional>
#include <string>

#include "core/menus.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _WebKitWebView WebKitWebView;

namespace mirvane_lib::shell {

struct MenuHost {
    GtkWindow* window = nullptr;
    GtkWidget* box = nullptr;         // vertical box: the bar goes first, the web view's place after it
    WebKitWebView* view = nullptr;    // target of the standard edit items
    GtkWidget* bar = nullptr;         // the bar shown now, if any
    GtkAccelGroup* accel = nullptr;   // the shown bar's accelerators
    std::function<void(const std::string&)> on_click;
};

// Ctrl+Q quits on every screen, the first one included: until the page sets a bar (which brings
// its own Quit and accelerators, and replaces this), the window has that one accelerator alone.
void install_quit_before_bar(MenuHost* host);

// The menu layer for the registry; `host` must outlive it. Main thread only.
MenuNative make_menu_native(MenuHost* host);

}  // namespace mirvane_lib::shell
