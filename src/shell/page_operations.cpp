#include "shell/page_operations.hpp"

#include <array>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/runtime.hpp"
#include "shell/loop_end.hpp"
#include "shell/updater.hpp"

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
        // Setting it at all, even to what it is, makes GTK load and apply its whole theme again:
        // some 60 ms of the main loop, at start, where the page asks before anything is drawn.
        GtkSettings* settings = gtk_settings_get_default();
        const gboolean dark = theme.value() == std::optional<std::string>("dark") ? TRUE : FALSE;
        gboolean now = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
        if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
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
        GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
        // The page asks on a press, but the ask arrives a round trip later: a quick click has
        // ended by then, and a move begun after it would hold the pointer with no button down
        // and take the user's next click.
        GdkModifierType held{};
        if (own != nullptr) gdk_window_get_device_position(own, pointer, nullptr, nullptr, &held);
        if ((held & GDK_BUTTON1_MASK) == 0) return JsonAnswer{nullptr};
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        return JsonAnswer{nullptr};
    }
    return TextAnswer{"operation " + inv.command + " not allowed"};
}

// What the updater keeps between the page's calls: the update the last check found and the
// package whose signature checked. The program has one updater.
struct UpdaterMemory {
    std::optional<Update> found;
    std::optional<VerifiedPackage> downloaded;
};
std::mutex updater_lock;  // guards updater_memory
UpdaterMemory updater_memory;

// Request headers for the feed, from the page as [name, value] pairs; text that could end a
// header line early is refused.
Result<std::vector<std::pair<std::string, std::string>>, TextAnswer> feed_headers(const Invocation& inv) {
    auto list = opt_arg<std::vector<std::vector<std::string>>>(inv, "headers");
    if (!list.ok()) return std::move(list).error();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : list.value().value_or(std::vector<std::vector<std::string>>{})) {
        if (pair.size() != 2 || pair[0].empty()) return TextAnswer{"invalid args `headers` for command `" + inv.command + "`"};
        for (const auto& text : pair)
            for (char c : text)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || (&text == &pair[0] && c == ':'))
                    return TextAnswer{"invalid args `headers` for command `" + inv.command + "`"};
        out.emplace_back(pair[0], pair[1]);
    }
    return out;
}

// The download's progress as the page hears it: "started", then "progress" with the bytes so far
// and the expected total (0 when unknown), then "finished".
DownloadProgress progress_events(const EventSink& emit) {
    return [emit, started = false](std::uint64_t done, std::uint64_t total) mutable {
        if (!emit) return;
        if (!started) {
            started = true;
            emit("updater-progress", nlohmann::ordered_json{{"kind", "started"}, {"done", 0}, {"total", total}});
        }
        emit("updater-progress", nlohmann::ordered_json{{"kind", "progress"}, {"done", done}, {"total", total}});
    };
}

Answer run_updater(const UpdaterConfig& config, std::string_view op,
                   const std::vector<std::pair<std::string, std::string>>& headers, const EventSink& emit) {
    auto download = [&]() -> Result<void> {
        std::optional<Update> found;
        {
            std::lock_guard guard(updater_lock);
            found = updater_memory.found;
        }
        if (!found) return AppError::invalid("There is no update to download: check for one first.");
        VerifiedPackage package = TRY(download_update(config, *found, progress_events(emit)));
        if (emit) emit("updater-progress", nlohmann::ordered_json{{"kind", "finished"}});
        std::lock_guard guard(updater_lock);
        updater_memory.downloaded = std::move(package);
        return {};
    };
    auto install = [&]() -> Result<void> {
        std::optional<VerifiedPackage> package;
        {
            std::lock_guard guard(updater_lock);
            package = updater_memory.downloaded;
        }
        if (!package) return AppError::invalid("No verified update has been downloaded.");
        TRY(install_update(config, *package));
        std::lock_guard guard(updater_lock);
        updater_memory = {};
        return {};
    };
    if (op == "check") {
        auto found = check_for_update(config, headers);
        if (!found.ok()) return std::move(found).error();
        std::lock_guard guard(updater_lock);
        updater_memory.found = found.value();
        if (!found.value()) return JsonAnswer{nullptr};
        return JsonAnswer{to_json(*found.value())};
    }
    Result<void> done = op == "download"   ? download()
                        : op == "install" ? install()
                                          : [&]() -> Result<void> {
                                                TRY(download());
                                                return install();
                                            }();
    if (!done.ok()) return std::move(done).error();
    return JsonAnswer{nullptr};
}

}  // namespace

bool operation_granted(std::string_view name) {
    for (auto g : kGranted)
        if (g == name) return true;
    return false;
}

std::optional<Answer> run_page_operation(Shell& shell, const Invocation& inv) {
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
    // The updater: its network and file work runs on the network pool and answers from there.
    UpdaterConfig config = build_updater_config(shell.folders.cache_dir);
    if (!updater_available(config) || shell.services == nullptr || shell.services->runtime == nullptr ||
        !inv.respond)
        return TextAnswer{kUpdaterUnavailable};
    auto headers = feed_headers(inv);
    if (!headers.ok()) return std::move(headers).error();
    asio::post(shell.services->runtime->network(),
               [config = std::move(config), op = std::string(op), headers = std::move(headers).value(),
                emit = shell.services->emit, respond = inv.respond] {
                   respond(run_updater(config, op, headers, emit));
               });
    return std::nullopt;
}

}  // namespace mirvane_lib::shell
