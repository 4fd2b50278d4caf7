// Native menus: the interface describes the whole menu bar with `menu_set`, changes single items
// with `menu_update`, and hears clicks as the event `menu` carrying the item's id. The back end only
// checks the description, has the shell build it and reports clicks on the interface's own items.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatcher.hpp"

namespace mirvane_lib {

struct ItemSpec;

struct PlainItemSpec {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;
};
struct CheckItemSpec {
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
};
struct SeparatorSpec {};
struct PredefinedSpec {
    std::string role;
    std::optional<std::string> label;
};
struct SubmenuSpec {
    std::string label;
    std::vector<ItemSpec> items;
};
struct ItemSpec {
    std::variant<PlainItemSpec, CheckItemSpec, SeparatorSpec, PredefinedSpec, SubmenuSpec> kind;
};
struct MenuSpec {
    std::string label;
    std::vector<ItemSpec> items;
};
struct ItemUpdate {
    std::string id;
    std::optional<std::string> label;
    std::optional<bool> enabled;
    std::optional<bool> checked;
};

// Reading the interface's JSON: a missing required member or a wrong type throws the JSON reader's
// exception, which the command layer turns into its plain text.
void from_json(const nlohmann::json& j, ItemSpec& item);
void from_json(const nlohmann::json& j, MenuSpec& menu);
void from_json(const nlohmann::json& j, ItemUpdate& update);

enum class PredefinedRole { about, cut, copy, paste, select_all, undo, redo, minimize, zoom, close_window, quit };
// The role by its exact name; other roles ("hide", "services", "fullscreen") make no item.
std::optional<PredefinedRole> predefined_role(std::string_view role);

struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // the key's GDK name: "k", "F5", "Delete", "plus"
};
// "CmdOrCtrl+Shift+K" and the like; nullopt for empty or unreadable texts (no accelerator then).
std::optional<Accelerator> parse_accelerator(std::string_view text);

// A label cut to its first 120 characters (not bytes).
std::string cut_label(std::string_view label);

// The refusal text for a bar that breaks a limit or an id rule, or nullopt when it may be built.
std::optional<std::string> check_menu_bar(const std::vector<MenuSpec>& menus);

// A native item made by the shell, opaque here.
using NativeItem = void*;
struct MenuEntry {
    NativeItem item = nullptr;
    bool check = false;
};
using MenuItemMap = std::unordered_map<std::string, MenuEntry>;

// The shell's native menu layer, set once the window exists; empty outside the window (mirvane-cli,
// tests), where bars are checked and remembered but nothing is drawn.
struct MenuNative {
    // Builds the bar and shows it in place of the old one; the new items by id, or nullopt when
    // the shell could not make it (the old bar then stays).
    std::function<std::optional<MenuItemMap>(const std::vector<MenuSpec>&)> build_and_show;
    std::function<void(NativeItem, bool)> set_enabled;
    std::function<void(NativeItem, bool)> set_checked;
    std::function<void(NativeItem, const std::string&)> set_label;
};

// The lock is held only to read or replace the map and around native updates that cannot leave it
// half-changed (a failing native call is skipped), so the map is always sound.
struct MenuRegistry {
    std::mutex lock;  // "menu lock"
    MenuItemMap items;
    MenuNative native;
};

Answer menu_set(Call& call);
Answer menu_update(Call& call);
// The shell's menu-event hook: emits `menu` for the interface's own items only.
void on_menu_event(Services& app, std::string_view id);

void register_menu_commands(CommandTable& table);

}  // namespace mirvane_lib
