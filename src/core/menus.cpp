/*
 * Reads menu descriptions from JSON, checks them against limits and id rules, and keeps a map from
 * item id to native item. Setting a bar parses and checks it, lets the native layer build it or
 * collects the ids alone when there is none, and then replaces the map under the registry's lock.
 * Updates and clicks look ids up in that same map, so an id that is not in it has no effect. The
 * accelerator, role and label helpers are plain functions that touch no shared state.
 */
#include "core/menus.hpp"

#include <array>
#include <cctype>
#include <unordered_set>

namespace mirvane_lib {

namespace {

constexpr std::size_t kMaxMenus = 20;
constexpr std::size_t kMaxEntries = 200;
// The entries directly in a menu are level 1, and a submenu whose own entries would reach this
// level is refused. Three submenus inside one another therefore pass, and a fourth is refused even
// when it is empty.
constexpr int kRefusedLevel = 5;
// Counted in bytes, which equal characters here because ids are limited to ASCII.
constexpr std::size_t kMaxIdLength = 80;
constexpr std::size_t kMaxLabelChars = 120;

// Throws the same exception class as a failed get, so callers handle a wrong shape and a wrong
// member type in one way.
[[noreturn]] void refuse_type(const nlohmann::json& j, const std::string& what) {
    throw nlohmann::json::type_error::create(302, what, &j);
}

// A missing key and an explicit null both give nullopt, but a present value of the wrong type
// still throws.
template <class T>
std::optional<T> optional_member(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->template get<T>();
}

}  // namespace

// The "type" member picks the variant alternative. Members read with at() are required and throw
// when missing, while the optional ones may be absent or null. A submenu reads its "items" as a
// vector of ItemSpec, which calls this function again for each nested entry.
void from_json(const nlohmann::json& j, ItemSpec& item) {
    if (!j.is_object()) refuse_type(j, "a menu entry must be an object");
    auto type = j.at("type").get<std::string>();
    if (type == "item") {
        item.kind = PlainItemSpec{j.at("id").get<std::string>(), j.at("label").get<std::string>(),
                                  j.at("enabled").get<bool>(), optional_member<std::string>(j, "accelerator")};
    } else if (type == "check") {
        item.kind = CheckItemSpec{j.at("id").get<std::string>(), j.at("label").get<std::string>(),
                                  j.at("enabled").get<bool>(), j.at("checked").get<bool>(),
                                  optional_member<std::string>(j, "accelerator")};
    } else if (type == "separator") {
        item.kind = SeparatorSpec{};
    } else if (type == "predefined") {
        item.kind = PredefinedSpec{j.at("role").get<std::string>(), optional_member<std::string>(j, "label")};
    } else if (type == "submenu") {
        item.kind = SubmenuSpec{j.at("label").get<std::string>(), j.at("items").get<std::vector<ItemSpec>>()};
    } else {
        refuse_type(j, "unknown menu entry type \"" + type + "\"");
    }
}

void from_json(const nlohmann::json& j, MenuSpec& menu) {
    if (!j.is_object()) refuse_type(j, "a menu must be an object");
    menu.label = j.at("label").get<std::string>();
    menu.items = j.at("items").get<std::vector<ItemSpec>>();
}

// Only the id is required. A property left as nullopt means "leave it as it is", which differs
// from false or an empty label.
void from_json(const nlohmann::json& j, ItemUpdate& update) {
    if (!j.is_object()) refuse_type(j, "a menu update must be an object");
    update.id = j.at("id").get<std::string>();
    update.label = optional_member<std::string>(j, "label");
    update.enabled = optional_member<bool>(j, "enabled");
    update.checked = optional_member<bool>(j, "checked");
}

// The comparison is case-sensitive, so "selectAll" is found and "selectall" is not.
std::optional<PredefinedRole> predefined_role(std::string_view role) {
    static constexpr std::array<std::pair<std::string_view, PredefinedRole>, 11> kRoles{{
        {"about", PredefinedRole::about},
        {"cut", PredefinedRole::cut},
        {"copy", PredefinedRole::copy},
        {"paste", PredefinedRole::paste},
        {"selectAll", PredefinedRole::select_all},
        {"undo", PredefinedRole::undo},
        {"redo", PredefinedRole::redo},
        {"minimize", PredefinedRole::minimize},
        {"zoom", PredefinedRole::zoom},
        {"closeWindow", PredefinedRole::close_window},
        {"quit", PredefinedRole::quit},
    }};
    for (const auto& [name, value] : kRoles)
        if (name == role) return value;
    return std::nullopt;
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Gives the GDK name of one key, trying single characters first, then function keys, then named
// keys. Letters come back in lower case, so "K" and "k" both give "k"; Shift has to be named as a
// modifier.
std::optional<std::string> key_name(std::string_view key) {
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        if (std::isdigit(c)) return std::string(1, static_cast<char>(c));
        static constexpr std::array<std::pair<char, std::string_view>, 20> kPunct{{
            {'-', "minus"},      {'=', "equal"},      {',', "comma"},      {'.', "period"},
            {'/', "slash"},      {'\\', "backslash"}, {';', "semicolon"},  {'\'', "apostrophe"},
            {'[', "bracketleft"}, {']', "bracketright"}, {'`', "grave"},   {'+', "plus"},
            {'*', "asterisk"},   {'!', "exclam"},     {'?', "question"},   {'#', "numbersign"},
            {'$', "dollar"},     {'%', "percent"},    {'&', "ampersand"},  {' ', "space"},
        }};
        for (const auto& [ch, name] : kPunct)
            if (ch == static_cast<char>(c)) return std::string(name);
        return std::nullopt;
    }
    std::string k = lower(key);
    // No named key in the table below starts with 'f', so a two or three character text that does
    // can only be a function key and is settled here. "f12" builds n = 1, then 12, and gives
    // "F12"; "f25" is out of range and gives nullopt.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < k.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(k[i]))) return std::nullopt;
            n = n * 10 + (k[i] - '0');
        }
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    // Punctuation by the names the page's key strings give it (the physical key's code), since
    // the menu texts cannot hold the characters ',' or '+' unambiguously.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kNamed{{
        {"comma", "comma"},       {"period", "period"},     {"equal", "equal"},
        {"bracketleft", "bracketleft"}, {"bracketright", "bracketright"}, {"quote", "apostrophe"},
        {"slash", "slash"},       {"backslash", "backslash"}, {"semicolon", "semicolon"},
        {"backquote", "grave"},
        {"plus", "plus"},         {"space", "space"},       {"tab", "Tab"},
        {"backspace", "BackSpace"}, {"delete", "Delete"},   {"del", "Delete"},
        {"insert", "Insert"},     {"return", "Return"},     {"enter", "Return"},
        {"up", "Up"},             {"down", "Down"},         {"left", "Left"},
        {"right", "Right"},       {"home", "Home"},         {"end", "End"},
        {"pageup", "Page_Up"},    {"pagedown", "Page_Down"}, {"escape", "Escape"},
        {"esc", "Escape"},        {"minus", "minus"},       {"arrowup", "Up"},
        {"arrowdown", "Down"},
    }};
    for (const auto& [name, gdk] : kNamed)
        if (name == k) return std::string(gdk);
    return std::nullopt;
}

}  // namespace

// Splits the text at each '+', reads every part but the last as a modifier and the last as the
// key. "CmdOrCtrl+Shift+K" gives control, shift and the key "k". One unknown modifier or key
// rejects the whole text, so no half-read shortcut is returned.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the final part is pushed as well.
    // "Ctrl+" thus ends in an empty part, which key_name refuses. For "Ctrl++", start is 5 when i
    // reaches the second '+', so that sign itself becomes the key.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '+') {
            // A "+" as the key itself ("Ctrl++") leaves an empty part followed by the end.
            if (i == start && i + 1 == text.size() && text[i] == '+') {
                parts.push_back(text.substr(i, 1));
                break;
            }
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.empty()) return std::nullopt;
    Accelerator acc;
    // Parts are compared in lower case and without trimming, so spaces around an inner '+' make
    // the text unreadable. Repeating a modifier changes nothing.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = lower(parts[i]);
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
            acc.control = true;
        else if (m == "shift")
            acc.shift = true;
        else if (m == "alt" || m == "option" || m == "altgr")
            acc.alt = true;
        else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
            acc.super = true;
        else
            return std::nullopt;
    }
    auto key = key_name(parts.back());
    if (!key) return std::nullopt;
    acc.key = *key;
    return acc;
}

std::string cut_label(std::string_view label) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // Count only the first byte of each UTF-8 sequence.
        if ((static_cast<unsigned char>(label[i]) & 0xC0) != 0x80) {
            // The cut falls on the first byte of the 121st character, so no UTF-8 sequence is
            // split. A label of exactly 120 characters never gets here and is returned whole.
            if (chars == kMaxLabelChars) return std::string(label.substr(0, i));
            ++chars;
        }
    }
    return std::string(label);
}

namespace {

// A submenu counts as one entry plus everything inside it, so a submenu holding three items adds
// four.
std::size_t count_entries(const std::vector<ItemSpec>& items) {
    std::size_t n = 0;
    for (const auto& item : items) {
        ++n;
        if (const auto* sub = std::get_if<SubmenuSpec>(&item.kind)) n += count_entries(sub->items);
    }
    return n;
}

// The test against 0x80 keeps letters to ASCII even if the current locale counts higher bytes as
// letters. An empty id passes here, and check_id refuses it.
bool id_allowed_chars(const std::string& id) {
    for (unsigned char c : id)
        if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::optional<std::string> check_id(const std::string& id, std::unordered_set<std::string>& seen) {
    if (id.empty() || id.size() > kMaxIdLength || !id_allowed_chars(id))
        return "A menu item has an id that isn't allowed.";
    // insert reports false when the id is already in the set, so one call both records the id and
    // finds a duplicate.
    if (!seen.insert(id).second) return "Two menu items share the same id.";
    return std::nullopt;
}

// Walks the entries depth first and returns the first refusal it meets. Separators and predefined
// entries carry no id and pass unchecked.
std::optional<std::string> check_entries(const std::vector<ItemSpec>& items, int level,
                                         std::unordered_set<std::string>& seen) {
    for (const auto& item : items) {
        std::optional<std::string> refusal;
        if (const auto* p = std::get_if<PlainItemSpec>(&item.kind)) {
            refusal = check_id(p->id, seen);
        } else if (const auto* c = std::get_if<CheckItemSpec>(&item.kind)) {
            refusal = check_id(c->id, seen);
        } else if (const auto* s = std::get_if<SubmenuSpec>(&item.kind)) {
            if (level + 1 >= kRefusedLevel) return "The menus are nested too deeply.";
            refusal = check_entries(s->items, level + 1, seen);
        }
        if (refusal) return refusal;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_menu_bar(const std::vector<MenuSpec>& menus) {
    if (menus.size() > kMaxMenus) return "That menu bar has too many menus.";
    // One set serves the whole bar, because ids must be unique across menus: the registry's map
    // has one slot per id.
    std::unordered_set<std::string> seen;
    for (const auto& menu : menus) {
        // The entry limit applies to each menu separately, not to the bar as a whole.
        if (count_entries(menu.items) > kMaxEntries) return "One of the menus has too many items.";
        if (auto refusal = check_entries(menu.items, 1, seen)) return refusal;
    }
    return std::nullopt;
}

namespace {

// Stands in for the native builder when there is none: the items are null, but the check flag is
// still recorded. Submenus add their contents and no entry of their own, having no id.
void collect_ids(const std::vector<ItemSpec>& items, MenuItemMap& map) {
    for (const auto& item : items) {
        if (const auto* p = std::get_if<PlainItemSpec>(&item.kind))
            map[p->id] = MenuEntry{nullptr, false};
        else if (const auto* c = std::get_if<CheckItemSpec>(&item.kind))
            map[c->id] = MenuEntry{nullptr, true};
        else if (const auto* s = std::get_if<SubmenuSpec>(&item.kind))
            collect_ids(s->items, map);
    }
}

Result<MenuRegistry*, TextAnswer> registry_of(Call& call) {
    return managed(call.app.managed.menus, "menus", call);
}

}  // namespace

// Each step that can refuse comes before the map is replaced, so a bad argument, a refused bar or
// a failed build leaves the old ids in force.
Answer menu_set(Call& call) {
    auto menus = arg<std::vector<MenuSpec>>(call.inv, "menus");
    if (!menus.ok()) return std::move(menus).error();
    auto registry = registry_of(call);
    if (!registry.ok()) return std::move(registry).error();
    MenuRegistry& reg = *registry.value();
    if (auto refusal = check_menu_bar(menus.value())) return AppError::invalid(*refusal);

    MenuItemMap built;
    if (reg.native.build_and_show) {
        auto made = reg.native.build_and_show(menus.value());
        if (!made) return AppError::invalid("The menu couldn't be built.");
        built = std::move(*made);
    } else {
        for (const auto& menu : menus.value()) collect_ids(menu.items, built);
    }
    // The lock is taken only after the build, so clicks can still be looked up while the native
    // layer works.
    std::lock_guard guard(reg.lock);
    reg.items = std::move(built);
    return JsonAnswer{nullptr};
}

Answer menu_update(Call& call) {
    auto updates = arg<std::vector<ItemUpdate>>(call.inv, "items");
    if (!updates.ok()) return std::move(updates).error();
    auto registry = registry_of(call);
    if (!registry.ok()) return std::move(registry).error();
    MenuRegistry& reg = *registry.value();
    // Held for the whole batch, so the map cannot be replaced between two updates. The native
    // setters run under it and must not call back into on_menu_event or menu_set on this thread,
    // as the mutex is not recursive.
    std::lock_guard guard(reg.lock);
    for (const auto& u : updates.value()) {
        auto it = reg.items.find(u.id);
        // An id that is not in the current bar is passed over and the rest of the batch still
        // applies.
        if (it == reg.items.end()) continue;
        const MenuEntry entry = it->second;
        auto apply = [&](auto&& fn) {
            try {
                fn();
            } catch (...) {
                // A native failure is skipped; the next property and update go on. The map itself
                // was not being changed, so the registry stays sound.
            }
        };
        if (u.enabled && reg.native.set_enabled) apply([&] { reg.native.set_enabled(entry.item, *u.enabled); });
        // The checked state is applied only to entries recorded as check items; for a plain item
        // it is ignored.
        if (entry.check && u.checked && reg.native.set_checked)
            apply([&] { reg.native.set_checked(entry.item, *u.checked); });
        if (u.label && reg.native.set_label) apply([&] { reg.native.set_label(entry.item, cut_label(*u.label)); });
    }
    return JsonAnswer{nullptr};
}

void on_menu_event(Services& app, std::string_view id) {
    auto reg = app.managed.menus;
    if (!reg) return;
    // The lock covers only the lookup and is released before the event is emitted, so a listener
    // may call menu_set or menu_update without blocking on it.
    bool known = false;
    {
        std::lock_guard guard(reg->lock);
        known = reg->items.count(std::string(id)) != 0;
    }
    if (known && app.emit) app.emit("menu", nlohmann::json(std::string(id)));
}

void register_menu_commands(CommandTable& table) {
    table.add_quick("menu_set", menu_set);
    table.add_quick("menu_update", menu_update);
}

}  // namespace mirvane_lib
