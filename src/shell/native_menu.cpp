/*
 * Builds the window's GTK menu bar from menu descriptions and routes what its items do.
 * make_menu_native hands out closures over one MenuHost, which holds the current bar, its
 * accelerator group and the click callback. build_and_show makes a complete new bar through
 * build_entries, swaps it for the old one and returns a map from id to widget for later changes.
 * Items with an id report clicks to on_click, while run_standard carries out the predefined ones.
 * Closures and signal handlers keep a bare pointer to the host, so it must outlive them.
 */
#include "shell/native_menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window_config.hpp"

namespace mirvane_lib::shell {

namespace {

constexpr const char* kIdKey = "mirvane-menu-id";

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* host = static_cast<MenuHost*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    // on_click is looked up at the moment of the click, so it may be set or replaced after the bar
    // is built.
    if (id != nullptr && host->on_click) host->on_click(id);
}

// Gives the item a shortcut, or leaves it without one when the text is missing, does not parse,
// names an unknown key or is a combination GTK refuses. The item itself still works by mouse.
void attach_accelerator(GtkWidget* item, const std::optional<std::string>& text, GtkAccelGroup* accel) {
    if (!text) return;
    auto acc = parse_accelerator(*text);
    if (!acc) return;
    guint key = gdk_keyval_from_name(acc->key.c_str());
    if (key == GDK_KEY_VoidSymbol || key == 0) return;
    auto mods = static_cast<GdkModifierType>((acc->control ? GDK_CONTROL_MASK : 0) | (acc->shift ? GDK_SHIFT_MASK : 0) |
                                             (acc->alt ? GDK_MOD1_MASK : 0) | (acc->super ? GDK_SUPER_MASK : 0));
    if (!gtk_accelerator_valid(key, mods)) return;
    gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
}

// Callback data of one predefined item, allocated in build_entries.
struct StandardItem {
    MenuHost* host;
    PredefinedRole role;
};

// Acts directly on the window, view or application; on_click hears nothing of it.
void run_standard(GtkMenuItem*, gpointer data) {
    auto* s = static_cast<StandardItem*>(data);
    MenuHost* host = s->host;
    switch (s->role) {
    case PredefinedRole::about:
        gtk_show_about_dialog(host->window, "program-name", kProductName, "version", MIRVANE_VERSION, nullptr);
        return;
    case PredefinedRole::cut:
        webkit_web_view_execute_editing_command(host->view, WEBKIT_EDITING_COMMAND_CUT);
        return;
    case PredefinedRole::copy:
        webkit_web_view_execute_editing_command(host->view, WEBKIT_EDITING_COMMAND_COPY);
        return;
    case PredefinedRole::paste:
        webkit_web_view_execute_editing_command(host->view, WEBKIT_EDITING_COMMAND_PASTE);
        return;
    case PredefinedRole::select_all:
        webkit_web_view_execute_editing_command(host->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        return;
    case PredefinedRole::undo:
        webkit_web_view_execute_editing_command(host->view, WEBKIT_EDITING_COMMAND_UNDO);
        return;
    case PredefinedRole::redo:
        webkit_web_view_execute_editing_command(host->view, WEBKIT_EDITING_COMMAND_REDO);
        return;
    case PredefinedRole::minimize:
        gtk_window_iconify(host->window);
        return;
    case PredefinedRole::zoom:
        if (gtk_window_is_maximized(host->window))
            gtk_window_unmaximize(host->window);
        else
            gtk_window_maximize(host->window);
        return;
    case PredefinedRole::close_window:
        // A request to close, as from the title bar's button, whereas quit below stops the
        // application's main loop without asking its windows.
        gtk_window_close(host->window);
        return;
    case PredefinedRole::quit:
        if (auto* app = gtk_window_get_application(host->window)) g_application_quit(G_APPLICATION(app));
        return;
    }
}

const char* standard_label(PredefinedRole role) {
    switch (role) {
    case PredefinedRole::about: return "About Mirvane";
    case PredefinedRole::cut: return "Cut";
    case PredefinedRole::copy: return "Copy";
    case PredefinedRole::paste: return "Paste";
    case PredefinedRole::select_all: return "Select All";
    case PredefinedRole::undo: return "Undo";
    case PredefinedRole::redo: return "Redo";
    case PredefinedRole::minimize: return "Minimise";
    case PredefinedRole::zoom: return "Zoom";
    case PredefinedRole::close_window: return "Close Window";
    case PredefinedRole::quit: return "Quit";
    }
    return "";
}

// These strings are in GTK's own form and go to gtk_accelerator_parse, while accelerators from the
// specs pass through parse_accelerator. Null means no shortcut, which build_entries tests for.
const char* standard_accelerator(PredefinedRole role) {
    switch (role) {
    case PredefinedRole::cut: return "<Control>x";
    case PredefinedRole::copy: return "<Control>c";
    case PredefinedRole::paste: return "<Control>v";
    case PredefinedRole::select_all: return "<Control>a";
    case PredefinedRole::undo: return "<Control>z";
    case PredefinedRole::redo: return "<Control><Shift>z";
    case PredefinedRole::close_window: return "<Control>w";
    case PredefinedRole::quit: return "<Control>q";
    case PredefinedRole::about:
    case PredefinedRole::minimize:
    case PredefinedRole::zoom: return nullptr;
    }
    return nullptr;
}

// Shared set-up of plain and check items; the caller makes the widget.
GtkWidget* make_plain(MenuHost* host, const std::string& id, const std::string& label, bool enabled,
                      const std::optional<std::string>& accelerator, GtkAccelGroup* accel, GtkWidget* item) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), cut_label(label).c_str());
    gtk_widget_set_sensitive(item, enabled);
    // The item owns this copy of the id and frees it, so the specs need not outlive the bar.
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id.c_str()), g_free);
    attach_accelerator(item, accelerator, accel);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), host);
    return item;
}

// Appends the entries to `menu` in order, calling itself for submenus. All levels share one map
// and one accelerator group, so ids must be unique across the whole bar: a repeated id ends up
// pointing to the last widget built. Separators, predefined items and submenus get no entry in the
// map.
void build_entries(MenuHost* host, GtkWidget* menu, const std::vector<ItemSpec>& items, GtkAccelGroup* accel,
                   MenuItemMap& map) {
    for (const auto& entry : items) {
        GtkWidget* widget = nullptr;
        if (const auto* p = std::get_if<PlainItemSpec>(&entry.kind)) {
            widget = make_plain(host, p->id, p->label, p->enabled, p->accelerator, accel, gtk_menu_item_new());
            map[p->id] = MenuEntry{widget, false};
        } else if (const auto* c = std::get_if<CheckItemSpec>(&entry.kind)) {
            GtkWidget* item = gtk_check_menu_item_new();
            // Set before make_plain connects the handler: changing the mark activates the item and
            // would otherwise count as a click.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), c->checked);
            widget = make_plain(host, c->id, c->label, c->enabled, c->accelerator, accel, item);
            map[c->id] = MenuEntry{widget, true};
        } else if (std::get_if<SeparatorSpec>(&entry.kind)) {
            widget = gtk_separator_menu_item_new();
        } else if (const auto* d = std::get_if<PredefinedSpec>(&entry.kind)) {
            auto role = predefined_role(d->role);
            // An unknown role drops this entry; the rest of the menu is still built.
            if (!role) continue;
            std::string label = d->label ? cut_label(*d->label) : std::string(standard_label(*role));
            widget = gtk_menu_item_new_with_label(label.c_str());
            if (const char* a = standard_accelerator(*role)) {
                guint key = 0;
                GdkModifierType mods{};
                gtk_accelerator_parse(a, &key, &mods);
                gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
            }
            // The connection owns the StandardItem: the deleter runs when the handler goes, at the
            // latest with the widget.
            g_signal_connect_data(widget, "activate", G_CALLBACK(run_standard), new StandardItem{host, *role},
                                  [](gpointer data, GClosure*) { delete static_cast<StandardItem*>(data); },
                                  GConnectFlags{});
        } else if (const auto* s = std::get_if<SubmenuSpec>(&entry.kind)) {
            widget = gtk_menu_item_new_with_label(cut_label(s->label).c_str());
            GtkWidget* sub = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(sub), accel);
            build_entries(host, sub, s->items, accel, map);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
}

// Nullopt when the host has no box to hold a bar. The new bar is finished before the old one is
// touched. Items in a map returned earlier belong to the destroyed bar and must not be used after
// this.
std::optional<MenuItemMap> build_and_show(MenuHost* host, const std::vector<MenuSpec>& menus) {
    if (host->box == nullptr) return std::nullopt;
    MenuItemMap map;
    GtkAccelGroup* accel = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& menu : menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(cut_label(menu.label).c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        build_entries(host, sub, menu.items, accel, map);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    // Swap: the old bar and its accelerators go, the new ones take their place above the view.
    if (host->bar != nullptr) gtk_widget_destroy(host->bar);
    // Tested apart from the bar, since install_quit_before_bar leaves a group without one. The
    // window drops its own reference, and the unref gives up the host's, held since
    // gtk_accel_group_new.
    if (host->accel != nullptr) {
        gtk_window_remove_accel_group(host->window, host->accel);
        g_object_unref(host->accel);
    }
    gtk_box_pack_start(GTK_BOX(host->box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(host->box), bar, 0);
    gtk_window_add_accel_group(host->window, accel);
    gtk_widget_show_all(bar);
    host->bar = bar;
    host->accel = accel;
    return map;
}

gboolean quit_pressed(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    auto* host = static_cast<MenuHost*>(data);
    if (auto* app = gtk_window_get_application(host->window)) g_application_quit(G_APPLICATION(app));
    // True marks the key as handled, so nothing else acts on it.
    return TRUE;
}

}  // namespace

// Needs host->window to be set, and does nothing once a group is held, so it cannot displace a
// bar's. After the first bar replaces this group, Ctrl+Q works only if an item there carries it.
void install_quit_before_bar(MenuHost* host) {
    if (host->window == nullptr || host->accel != nullptr) return;
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_accel_group_connect(accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(quit_pressed), host, nullptr));
    gtk_window_add_accel_group(host->window, accel);
    // Held where a bar's accelerators are, so that the first bar replaces it.
    host->accel = accel;
}

// The closures call GTK directly, so they must run on the main thread.
MenuNative make_menu_native(MenuHost* host) {
    MenuNative native;
    native.build_and_show = [host](const std::vector<MenuSpec>& menus) { return build_and_show(host, menus); };
    native.set_enabled = [](NativeItem item, bool on) { gtk_widget_set_sensitive(GTK_WIDGET(item), on); };
    // Blocking matches both function and data, so `host` must be the pointer make_plain connected
    // with.
    native.set_checked = [host](NativeItem item, bool on) {
        // Setting the mark activates the item; that is not a click of the user's.
        g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_item_activate), host);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
        g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_item_activate), host);
    };
    native.set_label = [](NativeItem item, const std::string& label) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    };
    return native;
}

}  // namespace mirvane_lib::shell
