#include "shell/page_operations.hpp"

#include <array>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/loop_end.hpp"

namespace mirvane_lib::shell {

namespace {

constexpr std::array<std::string_view, 17> kGranted{
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:opener|open_url",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:window|is_fullscreen",
    "plugin:window|set_fullscreen",
    "plugin:window|set_theme",
    "plugin:window|set_title",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

bool is_fullscreen(GtkWindow* window) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Answer window_operation(Shell& shell, std::string_view op, const Invocation& inv) {
    GtkWindow* window = shell.window;
    if (window == nullptr) return TextAnswer{"the window is gone"};
    if (op == "is_fullscreen") return JsonAnswer{is_fullscreen(window)};
    if (op == "set_fullscreen") {
        auto on = arg<bool>(inv, "on");
        if (!on.ok()) return std::move(on).error();
        if (on.value())
            gtk_window_fullscreen(window);
        else
            gtk_window_unfullscreen(window);
        return JsonAnswer{nullptr};
    }
    if (op == "set_title") {
        auto title = arg<std::string>(inv, "title");
        if (!title.ok()) return std::move(title).error();
        gtk_window_set_title(window, title.value().c_str());
        return JsonAnswer{nullptr};
    }
    if (op == "set_theme") {
        auto theme = opt_arg<std::string>(inv, "theme");
        if (!theme.ok()) return std::move(theme).error();
        // "dark" asks GTK for the dark variant; "light" and none follow the desktop's default.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     theme.value() == std::optional<std::string>("dark") ? TRUE : FALSE, nullptr);
        return JsonAnswer{nullptr};
    }
    if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return JsonAnswer{nullptr};
    }
    if (op == "start_dragging") {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        return JsonAnswer{nullptr};
    }
    return TextAnswer{"operation " + inv.command + " not allowed"};
}

}  // namespace

bool operation_granted(std::string_view name) {
    for (auto g : kGranted)
        if (g == name) return true;
    return false;
}

Answer run_page_operation(Shell& shell, const Invocation& inv) {
    const std::string& name = inv.command;
    if (!operation_granted(name)) return TextAnswer{name + " not allowed. Permissions associated with this command: none"};
    std::string_view rest = std::string_view(name).substr(kOperationPrefix.size());
    auto bar = rest.find('|');
    std::string_view group = rest.substr(0, bar);
    std::string_view op = rest.substr(bar + 1);

    if (group == "app") return JsonAnswer{MIRVANE_VERSION};
    if (group == "window") return window_operation(shell, op, inv);
    if (group == "event") {
        // Listening happens inside the page runtime; these exist for pages that go through the
        // channel. An emitted event goes back to the page's own listeners.
        if (op == "emit" || op == "emit_to") {
            auto event = arg<std::string>(inv, "event");
            if (!event.ok()) return std::move(event).error();
            const auto* body = std::get_if<nlohmann::json>(&inv.body);
            nlohmann::json payload = body != nullptr && body->contains("payload") ? (*body)["payload"] : nullptr;
            if (shell.services->emit) shell.services->emit(event.value(), std::move(payload));
        }
        return JsonAnswer{nullptr};
    }
    if (group == "opener") {
        auto url = arg<std::string>(inv, "url");
        if (!url.ok()) return std::move(url).error();
        // Only secure web links leave the program.
        if (url.value().rfind("https://", 0) != 0)
            return TextAnswer{"Not allowed to open url " + url.value()};
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.value().c_str(), nullptr, &error)) {
            std::string why = error != nullptr ? error->message : "no handler";
            g_clear_error(&error);
            return TextAnswer{"Failed to open url: " + why};
        }
        return JsonAnswer{nullptr};
    }
    if (group == "process") {
        request_restart();
        if (shell.app != nullptr) g_application_quit(G_APPLICATION(shell.app));
        return JsonAnswer{nullptr};
    }
    // FIXME: the self-updater (release feed, signed download, install) is not built yet.
    return TextAnswer{"The updater isn't available in this build of Mirvane."};
}

}  // namespace mirvane_lib::shell
