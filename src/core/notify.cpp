/*
 * Chooses the wording for a finished job and sends it to the desktop's notification service over
 * D-Bus. A job's end passes the focus test and the settings test first, then its text is built and
 * sent in one blocking call. The sender reports success as a bool, which the job path drops, so a
 * failed notification does not affect the job.
 */
#include "core/notify.hpp"

#include <gio/gio.h>

#include "core/dispatcher.hpp"
#include "core/settings.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

std::string file_count(std::uint32_t n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

template <class... F>
struct Overload : F... { using F::operator()...; };
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// There is one lambda per alternative and no catch-all, so adding a kind to JobDone without a text
// here fails to compile.
NotificationText notification_text(const JobDone& kind) {
    return std::visit(
        Overload{
            [](const job_done::ExportFinished& k) {
                return NotificationText{"Export finished", k.file_name + " is ready."};
            },
            [](const job_done::ExportFailed&) {
                return NotificationText{"Export didn't finish", "Open Mirvane to see why."};
            },
            [](const job_done::OptimisedCopyReady& k) {
                return NotificationText{"Optimised copy ready", k.file_name + " now plays smoothly."};
            },
            [](const job_done::DownloadFinished& k) {
                return NotificationText{"Download finished", k.file_name + " is ready to use."};
            },
            [](const job_done::ConversionsEnded& k) {
                // The wording depends on both counts. Done 3 and failed 0 gives "3 files are
                // ready.", done 2 and failed 1 gives "2 files ready, 1 didn't finish.", and done 0
                // and failed 1 uses the "didn't finish" title.
                if (k.failed == 0) {
                    if (k.done == 1) return NotificationText{"Conversion finished", "Your file is ready."};
                    return NotificationText{"Conversions finished", file_count(k.done) + " are ready."};
                }
                if (k.done == 0)
                    return NotificationText{"Conversion didn't finish",
                                            file_count(k.failed) + " didn't finish. Open Mirvane to see why."};
                return NotificationText{"Conversions finished", file_count(k.done) + " ready, " +
                                                                    std::to_string(k.failed) + " didn't finish."};
            },
        },
        kind);
}

bool show_desktop_notification(GDBusConnection* bus, const std::string& title, const std::string& body) {
    GDBusConnection* connection = bus;
    if (connection == nullptr) {
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection == nullptr) return false;
    } else {
        // A borrowed bus gets an extra reference, so the single unref after the call is right for
        // both branches and the caller's own reference stays.
        g_object_ref(connection);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    // g_variant_new uses up both builders, so they need no clearing. The call waits at most 5000
    // ms, and a reply of any type other than "(u)" counts as a failure.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Mirvane", 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(connection);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void notify_job_done(Services& app, const JobDone& kind, GDBusConnection* bus) {
    // When no focus hook is set, the window counts as not focused and the notification may go out.
    if (app.shell.main_window_focused && app.shell.main_window_focused()) return;
    if (!app.managed.state) return;
    // The settings are read again for each job, so a changed switch applies from the next one.
    if (!read_settings(app.managed.state->data_dir).notifications) return;
    NotificationText text = notification_text(kind);
    (void)show_desktop_notification(bus, text.title, text.body);
}

}  // namespace mirvane_lib
