/*
 * Drives the menu commands through the same dispatch that takes them by name, with fake native
 * functions behind them. A Harness holds the command table, the services and logs of emitted
 * events and native calls; tests send JSON with set or call, then compare the answer and the logs.
 * menu_set must succeed before clicks are reported or updates have items to act on. The last two
 * tests call the accelerator, label and role helpers directly, without a Harness.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/menus.hpp"

using namespace mirvane_lib;
using nlohmann::json;

namespace {

json item(const std::string& id) { return {{"type", "item"}, {"id", id}, {"label", id}, {"enabled", true}}; }
json check(const std::string& id, bool on) {
    return {{"type", "check"}, {"id", id}, {"label", id}, {"enabled", true}, {"checked", on}};
}
json submenu(json items) { return {{"type", "submenu"}, {"label", "More"}, {"items", std::move(items)}}; }
json menu(json items) { return {{"label", "File"}, {"items", std::move(items)}}; }

// A running registry with a native layer that records what it was asked to do.
struct Harness {
    CommandTable table;
    Services app;
    std::vector<std::pair<std::string, json>> events;
    std::vector<std::string> native_calls;
    int builds = 0;
    bool fail_build = false;

    // The callbacks stored below capture this, so a Harness must stay where it was built and not
    // be copied or moved.
    Harness() {
        register_menu_commands(table);
        app.managed.menus = std::make_shared<MenuRegistry>();
        app.emit = [this](std::string_view name, json payload) { events.emplace_back(std::string(name), payload); };
        auto& native = app.managed.menus->native;
        native.build_and_show = [this](const std::vector<MenuSpec>& menus) -> std::optional<MenuItemMap> {
            // An empty optional is how the native layer reports that the bar could not be built;
            // builds is not counted then.
            if (fail_build) return std::nullopt;
            ++builds;
            MenuItemMap map;
            // A std::function, because the lambda has to call itself to go down into submenus.
            std::function<void(const std::vector<ItemSpec>&)> walk = [&](const std::vector<ItemSpec>& items) {
                for (const auto& i : items) {
                    // The handle points to a string holding the id, which lets later calls be
                    // logged by name. The bool is true for check items only, and kinds without an
                    // id, such as separators, get no entry.
                    if (auto* p = std::get_if<PlainItemSpec>(&i.kind)) map[p->id] = {new std::string(p->id), false};
                    if (auto* c = std::get_if<CheckItemSpec>(&i.kind)) map[c->id] = {new std::string(c->id), true};
                    if (auto* s = std::get_if<SubmenuSpec>(&i.kind)) walk(s->items);
                }
            };
            for (const auto& m : menus) walk(m.items);
            return map;
        };
        auto name = [](NativeItem i) { return *static_cast<std::string*>(i); };
        native.set_enabled = [this, name](NativeItem i, bool on) {
            native_calls.push_back(name(i) + " enabled " + (on ? "1" : "0"));
        };
        native.set_checked = [this, name](NativeItem i, bool on) {
            native_calls.push_back(name(i) + " checked " + (on ? "1" : "0"));
        };
        native.set_label = [this, name](NativeItem i, const std::string& l) {
            native_calls.push_back(name(i) + " label " + l);
        };
    }

    Answer call(const std::string& command, json args) {
        // The starting value shows up as "text: no answer" if the command never responds. It is
        // returned straight after dispatch, so the response has to come before dispatch returns.
        Answer out = TextAnswer{"no answer"};
        Invocation inv{.command = command, .body = std::move(args), .headers = {}, .window = {},
                       .respond = [&out](Answer a) { out = std::move(a); }};
        EXPECT_TRUE(dispatch(table, app, std::move(inv)));
        return out;
    }
    Answer set(json menus) { return call("menu_set", json{{"menus", std::move(menus)}}); }
};

// The "text: " prefix tells refusals by the argument layer from the AppError sentences of the
// commands. Any other answer gives an empty string.
std::string refusal(const Answer& a) {
    if (auto* e = std::get_if<AppError>(&a)) return error_message(*e);
    if (auto* t = std::get_if<TextAnswer>(&a)) return "text: " + t->text;
    return "";
}

// Null JSON is how menu_set and menu_update report success.
bool is_null(const Answer& a) {
    auto* j = std::get_if<JsonAnswer>(&a);
    return j != nullptr && j->value.is_null();
}

json nested(int depth) {
    json items = json::array();
    // Wraps from the inside out: depth 0 is an empty list, and depth 2 is a submenu whose only
    // item is an empty submenu.
    for (int i = 0; i < depth; ++i) items = json::array({submenu(items)});
    return items;
}

}  // namespace

TEST(Menus, BarsAreCheckedAgainstTheLimits) {
    json many_menus = json::array();
    for (int i = 0; i < 21; ++i) many_menus.push_back(menu(json::array()));
    json twenty = json::array();
    for (int i = 0; i < 20; ++i) twenty.push_back(menu(json::array()));
    auto entries = [](int n) {
        // One submenu holding n-1 separators: n entries in all.
        json inner = json::array();
        for (int i = 0; i < n - 1; ++i) inner.push_back(json{{"type", "separator"}});
        // For n = 200 the submenu counts as one entry and its 199 separators as the rest, so the
        // limit covers nested entries and not just the top level.
        return json::array({menu(json::array({submenu(inner)}))});
    };
    std::string long_id(81, 'a');
    struct Case { const char* what; json menus; const char* refusal; };
    // A null refusal means the bar must be accepted. Ids have to be unique over the whole bar, and
    // a plain item and a check item share one set of ids; menu labels may repeat, as they do in
    // the row with 20 menus.
    const Case cases[] = {
        {"21 menus", many_menus, "That menu bar has too many menus."},
        {"20 menus", twenty, nullptr},
        {"200 entries", entries(200), nullptr},
        {"201 entries", entries(201), "One of the menus has too many items."},
        {"three submenus deep", json::array({menu(nested(3))}), nullptr},
        {"four submenus deep", json::array({menu(nested(4))}), "The menus are nested too deeply."},
        {"good ids", json::array({menu({item("edit.undo"), item("view_zoom-2"), item("A9")})}), nullptr},
        {"empty id", json::array({menu({item("")})}), "A menu item has an id that isn't allowed."},
        {"81 chars", json::array({menu({item(long_id)})}), "A menu item has an id that isn't allowed."},
        {"space", json::array({menu({item("a b")})}), "A menu item has an id that isn't allowed."},
        {"slash", json::array({menu({item("a/b")})}), "A menu item has an id that isn't allowed."},
        {"colon", json::array({menu({item("a:b")})}), "A menu item has an id that isn't allowed."},
        {"same id in two menus", json::array({menu({item("x")}), menu({check("x", true)})}),
         "Two menu items share the same id."},
    };
    for (const auto& c : cases) {
        // A new Harness for each row starts the build count at zero and leaves no earlier bar
        // behind.
        Harness h;
        Answer a = h.set(c.menus);
        if (c.refusal) {
            EXPECT_EQ(refusal(a), c.refusal) << c.what;
            EXPECT_EQ(h.builds, 0) << c.what;  // nothing native is touched before the checks pass
        } else {
            EXPECT_TRUE(is_null(a)) << c.what << ": " << refusal(a);
        }
    }
}

TEST(Menus, MalformedDescriptionsAreRefusedByTheCommandLayer) {
    Harness h;
    // The three faults are an unknown type, an item without its enabled key and a label that isn't
    // a string.
    for (json bad : {json::array({menu({json{{"type", "widget"}}})}),
                     json::array({menu({json{{"type", "item"}, {"id", "a"}, {"label", "A"}}})}),
                     json::array({json{{"label", 5}, {"items", json::array()}}})}) {
        Answer a = h.set(bad);
        // rfind with position 0 tests for a prefix, so the detail after it is left open.
        EXPECT_EQ(refusal(a).rfind("text: invalid args `menus` for command `menu_set`: ", 0), 0u) << refusal(a);
    }
    EXPECT_EQ(refusal(h.call("menu_set", json::object())), "text: command menu_set missing required key menus");
}

TEST(Menus, ClicksAreReportedOnlyForItemsOfTheCurrentBar) {
    Harness h;
    on_menu_event(h.app, "edit.undo");  // before any bar
    // The predefined item carries a role and no id, so the later click on "copy" matches nothing
    // and is not reported.
    ASSERT_TRUE(is_null(h.set(json::array({menu({item("edit.undo"), check("view.grid", false),
                                                 json{{"type", "predefined"}, {"role", "copy"}}})}))));
    on_menu_event(h.app, "edit.undo");
    on_menu_event(h.app, "view.grid");
    on_menu_event(h.app, "copy");
    ASSERT_TRUE(is_null(h.set(json::array({menu({item("file.open")})}))));
    // The second bar replaced the first entirely, so this id is unknown now, although it was
    // reported a moment ago.
    on_menu_event(h.app, "edit.undo");
    on_menu_event(h.app, "file.open");
    std::vector<std::pair<std::string, json>> expected{
        {"menu", "edit.undo"}, {"menu", "view.grid"}, {"menu", "file.open"}};
    EXPECT_EQ(h.events, expected);
}

TEST(Menus, UpdatesApplyInOrderAndSkipWhatDoesNotApply) {
    Harness h;
    ASSERT_TRUE(is_null(h.set(json::array({menu({item("a"), check("b", false)})}))));
    // The unknown id is skipped without failing the call. Item "a" is not a check item, so its
    // checked value is ignored, and its label is cut from 130 to 120 characters. The native calls
    // come as enabled, checked, label whatever the order of the keys in the JSON.
    Answer a = h.call("menu_update", json{{"items", json::array({
        json{{"id", "nope"}, {"enabled", false}},
        json{{"id", "a"}, {"checked", true}, {"enabled", false}, {"label", std::string(130, 'x')}},
        json{{"id", "b"}, {"label", "B"}, {"checked", true}, {"enabled", true}},
    })}});
    EXPECT_TRUE(is_null(a));
    std::vector<std::string> expected{"a enabled 0", "a label " + std::string(120, 'x'), "b enabled 1",
                                      "b checked 1", "b label B"};
    EXPECT_EQ(h.native_calls, expected);
}

TEST(Menus, ABarTheShellCannotBuildLeavesTheOldOne) {
    Harness h;
    ASSERT_TRUE(is_null(h.set(json::array({menu({item("old")})}))));
    // Set after the first bar was built, so only the replacement fails.
    h.fail_build = true;
    EXPECT_EQ(refusal(h.set(json::array({menu({item("new")})}))), "The menu couldn't be built.");
    on_menu_event(h.app, "old");
    on_menu_event(h.app, "new");
    // The one event is for "old": a failed build must neither drop the ids of the old bar nor take
    // in those of the new one.
    EXPECT_EQ(h.events.size(), 1u);
}

TEST(Menus, AcceleratorsAreReadOrDropped) {
    // Where ok is false the other fields are placeholders, as the loop moves on before reading
    // them.
    struct Case { const char* text; bool ok; bool control, shift, alt; const char* key; };
    // A plus sign is both separator and key: in "CmdOrCtrl++" the last one is the key, while
    // "Ctrl+" has no key and is dropped. Letters come out in lower case, spaces around the text
    // are ignored, and modifiers alone are not enough.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+K", true, true, true, false, "k"},
        {"  Ctrl+S  ", true, true, false, false, "s"},
        {"Alt+F4", true, false, false, true, "F4"},
        {"CmdOrCtrl+=", true, true, false, false, "equal"},
        {"CmdOrCtrl++", true, true, false, false, "plus"},
        {"CmdOrCtrl+Plus", true, true, false, false, "plus"},
        {"Delete", true, false, false, false, "Delete"},
        {"CmdOrCtrl+Comma", true, true, false, false, "comma"},
        {"CmdOrCtrl+Equal", true, true, false, false, "equal"},
        {"Shift+BracketLeft", true, false, true, false, "bracketleft"},
        {"Alt+Quote", true, false, false, true, "apostrophe"},
        {"", false, false, false, false, ""},
        {"   ", false, false, false, false, ""},
        {"Hyper+K", false, false, false, false, ""},
        {"Ctrl+", false, false, false, false, ""},
        {"Ctrl+F99", false, false, false, false, ""},
        {"Ctrl+Shift", false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        auto a = parse_accelerator(c.text);
        ASSERT_EQ(a.has_value(), c.ok) << c.text;
        if (!a) continue;
        EXPECT_EQ(a->control, c.control) << c.text;
        EXPECT_EQ(a->shift, c.shift) << c.text;
        EXPECT_EQ(a->alt, c.alt) << c.text;
        EXPECT_EQ(a->key, c.key) << c.text;
    }
}

TEST(Menus, LabelsAreCutByCharactersNotBytes) {
    // This letter takes two bytes in UTF-8, so 130 of them are 260 bytes. Cutting to 120
    // characters leaves 240 bytes; a cut at 120 bytes would keep only 60 letters.
    std::string e_acute = "\xC3\xA9";
    std::string long_label;
    for (int i = 0; i < 130; ++i) long_label += e_acute;
    std::string cut = cut_label(long_label);
    EXPECT_EQ(cut.size(), 240u);
    EXPECT_EQ(cut_label("Short"), "Short");
    EXPECT_EQ(predefined_role("selectAll"), PredefinedRole::select_all);
    EXPECT_EQ(predefined_role("hide"), std::nullopt);
    // Role names match by exact case, so "Copy" is not a role although "copy" is used as one
    // above.
    EXPECT_EQ(predefined_role("Copy"), std::nullopt);
}
