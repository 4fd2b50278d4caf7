/*
 * Answers two "test:" commands in builds with the test seams: one reports the recorded start
 * times, the other looks up a native menu item by its id and activates it. Any other command gives
 * nullopt, as does every command without the seams.
 */
#include "shell/test_operations.hpp"

#include <gtk/gtk.h>

#include "core/menus.hpp"
#include "shell/start_marks.hpp"

namespace mirvane_lib::shell {

#ifdef MIRVANE_TEST_SEAMS

std::optional<Answer> run_test_operation(Shell& shell, const Invocation& inv) {
    if (inv.command == "test:start_marks") {
        // The moments of this start so far, for the start-up benchmark.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [name, at] : start_marks()) list.push_back({{"name", name}, {"at", at}});
        return Answer{JsonAnswer{std::move(list)}};
    }
    if (inv.command != "test:menu_activate") return std::nullopt;
    // Activates the native item as a click would, through GTK's own signal.
    auto id = arg<std::string>(inv, "id");
    if (!id.ok()) return Answer{std::move(id).error()};
    auto registry = shell.services->managed.menus;
    if (!registry) return Answer{TextAnswer{"no menus"}};
    NativeItem item = nullptr;
    {
        // The lock covers only the lookup. Activating runs the item's handlers before it returns,
        // so a handler that needed this lock would otherwise wait on its own thread.
        std::lock_guard guard(registry->lock);
        auto it = registry->items.find(id.value());
        if (it != registry->items.end()) item = it->second.item;
    }
    if (item == nullptr) return Answer{TextAnswer{"no such menu item"}};
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return Answer{JsonAnswer{nullptr}};
}

#else

std::optional<Answer> run_test_operation(Shell&, const Invocation&) { return std::nullopt; }

#endif

}  // namespace mirvane_lib::shell
