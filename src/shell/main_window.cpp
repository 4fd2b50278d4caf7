#include "shell/main_window.hpp"

#include <memory>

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
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(shell.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(box);  // the window itself stays hidden
    // Made on the display now, while the page loads, rather than when it is first shown: the web
    // view then has its surface ready and the shown window reaches the page's picture sooner.
    gtk_widget_realize(window);
    keys_to_view_first(shell.window, GTK_WIDGET(shell.view));

    // Nothing may reach the window or its view once they are gone (events and answers still
    // arriving from tasks while the process ends).
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* s = static_cast<Shell*>(data);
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

bool show_main_window(Shell& shell, void* view) {
    if (view == nullptr || view != static_cast<void*>(shell.view)) return false;
    Shell* s = &shell;
    auto show = [s] {
        mark_start("window presented");
        if (s->window != nullptr) gtk_window_present(s->window);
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
            if (s->window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(s->window)))
                gtk_widget_show(GTK_WIDGET(s->window));
        });
    });
}

}  // namespace mirvane_lib::shell
