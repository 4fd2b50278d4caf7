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
    // The view's place in the window: an overlay, so that WebKit's picture of the page can stand
    // over the view until the view has painted in the window (see show_first).
    GtkWidget* overlay = gtk_overlay_new();
    gtk_box_pack_end(GTK_BOX(box), overlay, TRUE, TRUE, 0);
    gtk_widget_show_all(box);  // the window itself stays hidden
    // The window is shown only once the page's first screen is ready, so that its first picture is
    // that screen. Until then the view sits in an off-screen window of the window's size, so that
    // the page is laid out for that size as it loads (WebKit paints nothing there; the window is
    // first shown with a picture of the page, see show_first).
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
    shell.home = overlay;
}

namespace {

// How long the picture of the page may stand over the view once the window is shown, should
// the page never say it painted (a window shown minimised paints nothing).
constexpr guint kCoverLongestMs = 1000;
// After the page's second frame in the window: time for that frame to reach the window.
constexpr guint kCoverGraceMs = 50;
// The shell's own scripts run apart from the page's.
constexpr const char* kShellScriptWorld = "mirvane-shell";

void take_cover_away(Shell& shell) {
    if (shell.cover != nullptr) gtk_widget_destroy(shell.cover);
}

// A wait for the cover it was started for; a newer cover, or none, is left alone.
struct CoverWait {
    Shell* shell;
    GtkWidget* cover;  // a reference is held while waiting
};

CoverWait* wait_for(Shell& shell) {
    return new CoverWait{&shell, GTK_WIDGET(g_object_ref(shell.cover))};
}

void end_wait(gpointer data) {
    auto* wait = static_cast<CoverWait*>(data);
    g_object_unref(wait->cover);
    delete wait;
}

// Takes the cover away after `ms`, if it is still the one the wait was for.
void take_cover_away_after(guint ms, CoverWait* wait) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        +[](gpointer data) -> gboolean {
            auto* w = static_cast<CoverWait*>(data);
            if (w->shell->cover == w->cover) take_cover_away(*w->shell);
            return G_SOURCE_REMOVE;
        },
        wait, end_wait);
}

// Stands `picture` over the view until the view has painted twice in the window (asked of the
// page, whose frames come only while its window is on the screen) and a moment more for the
// second to reach the window; or for a second at most.
void cover_view(Shell& shell, cairo_surface_t* picture) {
    GtkWidget* area = gtk_drawing_area_new();
    g_object_set_data_full(G_OBJECT(area), "picture", picture, reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                         auto* picture = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(w), "picture"));
                         // The picture is in the display's pixels: drawn at its own size, never
                         // stretched (the view may have been resized meanwhile).
                         const double scale = gtk_widget_get_scale_factor(w);
                         cairo_surface_set_device_scale(picture, scale, scale);
                         cairo_set_source_surface(cr, picture, 0, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(area, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                         auto* s = static_cast<Shell*>(data);
                         if (s->cover == w) s->cover = nullptr;
                     }),
                     &shell);
    gtk_widget_set_can_focus(area, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(shell.home), area);
    // Clicks and keys reach the view beneath from the first moment.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(shell.home), area, TRUE);
    gtk_widget_show(area);
    shell.cover = area;

    take_cover_away_after(kCoverLongestMs, wait_for(shell));
    webkit_web_view_call_async_javascript_function(
        shell.view, "return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));", -1,
        nullptr, kShellScriptWorld, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            auto* wait = static_cast<CoverWait*>(data);
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                g_object_unref(value);
            // Whatever the answer (a page that went away answers none), the view has had its
            // chance to paint.
            take_cover_away_after(kCoverGraceMs, wait);
        },
        wait_for(shell));
}

// Moves the view from its off-screen window into the main window, once, before the window is
// first shown.
void take_view_home(Shell& shell) {
    if (shell.stage == nullptr || shell.window == nullptr) return;
    GtkWidget* view = GTK_WIDGET(shell.view);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(shell.stage), view);
    gtk_container_add(GTK_CONTAINER(shell.home), view);
    g_object_unref(view);
    gtk_widget_destroy(std::exchange(shell.stage, nullptr));
    gtk_widget_grab_focus(view);
}

void present(Shell& shell) {
    mark_start("window presented");
    if (shell.window != nullptr) gtk_window_present(shell.window);
}

// The window's first showing. WebKit paints a view only once its window is on the screen, and
// then a frame or several later, which showed the empty window first. So the web process is asked
// for a picture of the page (it makes one whether shown or not), and the window is shown with that
// picture over the view until the view has painted in it.
void show_first(Shell& shell) {
    shell.picturing = true;
    take_view_home(shell);
    webkit_web_view_get_snapshot(
        shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shell*>(data);
            s->picturing = false;
            // Without a picture the window is shown all the same; one shown meanwhile (the
            // fallback) needs none.
            cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (picture != nullptr && s->window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(s->window)))
                cover_view(*s, picture);
            else if (picture != nullptr)
                cairo_surface_destroy(picture);
            present(*s);
        },
        &shell);
}

}  // namespace

bool show_main_window(Shell& shell, void* view) {
    if (view == nullptr || view != static_cast<void*>(shell.view)) return false;
    Shell* s = &shell;
    auto show = [s] {
        // While the first picture is made, the window waits for it.
        if (s->window == nullptr || s->picturing) return;
        if (s->stage != nullptr)
            show_first(*s);
        else
            present(*s);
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
