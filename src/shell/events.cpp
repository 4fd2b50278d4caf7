#include "shell/events.hpp"

#include <webkit2/webkit2.h>

#include "shell/main_thread.hpp"

namespace mirvane_lib::shell {

std::string event_script(std::string_view name, const nlohmann::ordered_json& payload) {
    auto text = [](const auto& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    return "window.__MIRVANE__&&window.__MIRVANE__.__emit(" + text(nlohmann::json(std::string(name))) + "," +
           text(payload) + ");";
}

EventSink make_event_sink(Shell& shell) {
    Shell* s = &shell;
    return [s](std::string_view name, nlohmann::ordered_json payload) {
        post_to_main([s, script = event_script(name, payload)] {
            // Only the app's own page hears events; while it loads, an event has nobody to reach
            // (the pending list covers what must not be missed).
            if (!is_app_page(*s, s->view)) return;
            webkit_web_view_evaluate_javascript(s->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    };
}

}  // namespace mirvane_lib::shell
