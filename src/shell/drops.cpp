#include "shell/drops.hpp"

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/handoff.hpp"

namespace mirvane_lib::shell {

namespace {

// The page hears files hovering over the window as "drag-enter", "drag-over", "drag-leave" and
// "drag-drop" with {paths, position}; paths are known only at the drop.
bool hovering = false;

nlohmann::json hover_payload(std::vector<std::string> paths, double x, double y) {
    return {{"paths", std::move(paths)}, {"position", {{"x", x}, {"y", y}}}};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer user) {
    auto* shell = static_cast<Shell*>(user);
    double scale = gtk_widget_get_scale_factor(widget);
    if (shell->services->emit)
        shell->services->emit(hovering ? "drag-over" : "drag-enter", hover_payload({}, x * scale, y * scale));
    hovering = true;
    return FALSE;  // WebKit still decides what the drag may do
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
    auto* shell = static_cast<Shell*>(user);
    if (hovering && shell->services->emit) shell->services->emit("drag-leave", nlohmann::json::object());
    hovering = false;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer user) {
    auto* shell = static_cast<Shell*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return;  // not files: the page handles it
    std::vector<std::string> paths;
    for (gchar** u = uris; *u != nullptr; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path != nullptr) paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    if (paths.empty()) return;
    // The page never receives file drops (it would navigate to the file); the back end announces
    // them instead.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gtk_drag_finish(context, TRUE, FALSE, time);
    int wx = x, wy = y;
    if (shell->window != nullptr)
        gtk_widget_translate_coordinates(widget, GTK_WIDGET(shell->window), x, y, &wx, &wy);
    double scale = gtk_widget_get_scale_factor(widget);
    hovering = false;
    if (shell->services->emit) shell->services->emit("drag-drop", hover_payload(paths, wx * scale, wy * scale));
    on_files_dropped(*shell->services, paths, wx * scale, wy * scale);
}

}  // namespace

void connect_file_drops(Shell& shell) {
    g_signal_connect(shell.view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
    g_signal_connect(shell.view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
    g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
}

}  // namespace mirvane_lib::shell
