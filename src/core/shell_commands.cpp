/*
 * Opens the desktop's file manager on a file or a folder. A file is shown by a D-Bus call, through
 * the portal inside a Flatpak sandbox and through the file manager's own interface outside it; a
 * folder goes to the default handler for its URI. GLib's error details are released and replaced
 * by one fixed message for each case. The D-Bus calls are synchronous and can hold up the calling
 * thread for as long as their 5000 ms timeout.
 */
#include "core/shell_commands.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/atomic.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

AppError show_file_error() { return AppError::io("couldn't show the file"); }

bool in_sandbox() { return ::access("/.flatpak-info", F_OK) == 0; }

// Drops the reference on each of the early returns as well as at the end.
struct BusRef {
    GDBusConnection* bus = nullptr;
    ~BusRef() {
        if (bus != nullptr) g_object_unref(bus);
    }
};

}  // namespace

Result<void> show_in_file_manager(GDBusConnection* bus, const std::string& canonical) {
    BusRef ref;
    if (bus != nullptr) {
        // Takes a reference of its own, so the destructor's unref is balanced and the caller's
        // connection stays alive.
        ref.bus = G_DBUS_CONNECTION(g_object_ref(bus));
    } else {
        ref.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (ref.bus == nullptr) return show_file_error();
    }
    GError* error = nullptr;
    GVariant* reply = nullptr;
    if (in_sandbox()) {
        // The portal takes an open file descriptor rather than a path.
        int fd = ::open(canonical.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return show_file_error();
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        // The 0 is the descriptor's index in the list sent along, not its number in this process.
        reply = g_dbus_connection_call_with_unix_fd_list_sync(
            ref.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.OpenURI", "OpenDirectory", g_variant_new("(sha{sv})", "", 0, &options),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, fds, nullptr, nullptr, &error);
        g_object_unref(fds);
    } else {
        // Needs an absolute path and gives null for a relative one.
        gchar* uri = g_filename_to_uri(canonical.c_str(), nullptr, nullptr);
        if (uri == nullptr) return show_file_error();
        const gchar* uris[] = {uri, nullptr};
        reply = g_dbus_connection_call_sync(ref.bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1", "ShowItems",
                                            g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, &error);
        g_free(uri);
    }
    // A null reply means the call failed and set the error, which must be freed here.
    if (reply == nullptr) {
        g_clear_error(&error);
        return show_file_error();
    }
    g_variant_unref(reply);
    return {};
}

// Maps a fixed word to a folder from the state, so the caller chooses between known folders and
// cannot pass a path.
Result<std::string> kept_folder(const AppState& state, const std::string& which) {
    if (which == "cache") return state.cache_dir;
    if (which == "projects") return state.projects_dir;
    return AppError::invalid("That folder isn't one Mirvane keeps.");
}

Result<void> open_folder(const std::string& folder) {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri == nullptr) return AppError::io("couldn't show the folder");
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!ok) {
        g_clear_error(&error);
        return AppError::io("couldn't show the folder");
    }
    return {};
}

}  // namespace mirvane_lib
