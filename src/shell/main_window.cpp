#include "shell/main_window.hpp"

#include <memory>
#include <utility>

#include <asio.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/runtime.hpp"
#include "shell/key_order.hpp"
#include "shell/main_thread.hpp"
#include "shell/start_marks.hpp"
#include "shell/window_config.hpp"
#include "shell/window_state.hpp"

namespace mirvane_lib::shell {

void create_main_window(Shell& shell) {
    GtkWidget* window = gtk_application_window_new(shell.app);
    shell.window = GTK_WINDOW(window);
    gtk_widget_set_name(window, kMainWindowLabel);
    gtk_window_set_title(shell.window, kWindowTitle);
    gtk_window_set_resizable(shell.window, TRUE);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);

    std::string state_path = shell.folders.data_dir + "/" + kWindowStateFile;
    WindowState state = load_window_state(state_path);
    apply_window_state(shell.window, state);
    track_window_state(shell.window, state_path, state);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(box);  // the window itself stays hidden
    // The window is shown only once the page's first screen is ready, so that its first picture is
    // that screen. Until then the view sits in an off-screen window of the window's size, so that
    // the page is laid out for that size as it loads; it moves into the window as the window is
    // shown. WebKit paints nothing there (nor in a hidden window): it paints the view a frame or
    // two after its window is on the screen.
    shell.stage = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(shell.stage), state.width, state.height);
    gtk_container_add(GTK_CONTAINER(shell.stage), GTK_WIDGET(shell.view));
    gtk_widget_show_all(shell.stage);
    // Made on the display now rather than when it is first shown.
    gtk_widget_realize(window);
    keys_to_view_first(shell.window, GTK_WIDGET(shell.view));

    // Nothing may reach the window or its view once they are gone (events and answers still
    // arriving from tasks while the process ends).
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* s = static_cast<Shell*>(data);
                         // Closed before it was ever shown: the view goes with it.
                         if (s->stage != nullptr) gtk_widget_destroy(std::exchange(s->stage, nullptr));
                         s->window = nullptr;
                         s->view = nullptr;
                         s->menu_host = MenuHost{};
                     }),
                     &shell);

    // Tasks ask whether the window has the focus from their own threads; GTK is asked only here.
    g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                         static_cast<Shell*>(data)->focused = gtk_window_is_active(GTK_WINDOW(w));
                     }),
                     &shell);

    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         mark_start("window mapped");
                         return FALSE;
                     }),
                     nullptr);

    shell.menu_host.window = shell.window;
    shell.menu_host.box = box;
    shell.menu_host.view = shell.view;
}

namespace {

// Moves the view from its off-screen window into the main window, once, before the window is shown.
void take_view_home(Shell& shell) {
    if (shell.stage == nullptr || shell.window == nullptr) return;
    GtkWidget* view = GTK_WIDGET(shell.view);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(shell.stage), view);
    gtk_box_pack_end(GTK_BOX(shell.menu_host.box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_widget_destroy(std::exchange(shell.stage, nullptr));
    gtk_widget_grab_focus(view);
}

}  // namespace

bool show_main_window(Shell& shell, void* view) {
    if (view == nullptr || view != static_cast<void*>(shell.view)) return false;
    Shell* s = &shell;
    auto show = [s] {
        mark_start("window presented");
        if (s->window == nullptr) return;
        take_view_home(*s);
        gtk_window_present(s->window);
    };
    if (g_main_context_is_owner(g_main_context_default()))
        show();
    else
        post_to_main(show);
    return true;
}

void start_show_fallback(Shell& shell) {
    Shell* s = &shell;
    auto timer = std::make_shared<asio::steady_timer>(shell.services->runtime->io(),
                                                      std::chrono::seconds(kShowFallbackSeconds));
    timer->async_wait([s, timer](const asio::error_code& ec) {
        if (ec) return;
        post_to_main([s] {
            if (s->window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(s->window))) {
                take_view_home(*s);
                gtk_widget_show(GTK_WIDGET(s->window));
            }
        });
    });
}

}  // namespace mirvane_lib::shell
