// A stand-in for the desktop's file manager in the end-to-end runs: it owns
// org.freedesktop.FileManager1 on the session bus, answers ShowItems as a file manager does, and
// prints "ready" once it holds the name, then each item it was asked to show, one line each.
#include <cstdio>

#include <gio/gio.h>

namespace {

constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "ShowItems") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) std::printf("%s\n", uri);
    g_variant_iter_free(uris);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

struct StandIn {
    GDBusNodeInfo* info;
    GMainLoop* loop;
};

void on_bus(GDBusConnection* bus, const char*, gpointer data) {
    auto* self = static_cast<StandIn*>(data);
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", self->info->interfaces[0], &kVtable,
                                      nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_lost(GDBusConnection*, const char*, gpointer data) { g_main_loop_quit(static_cast<StandIn*>(data)->loop); }

}  // namespace

int main() {
    StandIn self{.info = g_dbus_node_info_new_for_xml(kInterface, nullptr), .loop = g_main_loop_new(nullptr, FALSE)};
    // The object is registered from the bus callback, before the name is taken, so no call finds
    // the name without the object.
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 on_bus, on_name, on_lost, &self, nullptr);
    g_main_loop_run(self.loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(self.loop);
    g_dbus_node_info_unref(self.info);
    return 1;  // only a lost name ends the loop
}
