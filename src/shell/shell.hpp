// The shell's one instance: the GTK application, its window and web view, and the back end's
// services they carry invocations and events to. Lives for the whole process; main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "app/setup.hpp"
#include "shell/asset_access.hpp"
#include "shell/native_menu.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;

namespace mirvane_lib::shell {

struct Shell {
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;          // the window labelled "main"
    WebKitWebView* view = nullptr;
    GtkWidget* stage = nullptr;           // holds the view off the screen until the window is first shown
    GtkWidget* home = nullptr;            // the view's place in the window
    GtkWidget* cover = nullptr;           // a picture of the page, over the view until it paints in the window
    bool picturing = false;               // the picture the window is first shown with is being made
    WebKitWebContext* context = nullptr;
    Services* services = nullptr;
    const CommandTable* commands = nullptr;
    AppFolders folders;
    std::unique_ptr<AssetAccess> assets;
    MenuHost menu_host;
    bool automation = false;               // driven by WebKitWebDriver (test builds only)
    bool started = false;                  // the first start's set-up has run
    std::atomic<bool> focused{false};      // the main window has the input focus (any thread reads)
    int exit_status = 0;
};

// Whether `view` is the main web view showing the app's own page (only it may call commands and
// read local files).
bool is_app_page(const Shell& shell, WebKitWebView* view);

}  // namespace mirvane_lib::shell
