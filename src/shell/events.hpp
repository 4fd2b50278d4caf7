// Events from the back end to the page: callable from any thread; delivered on the main thread in
// the order they were emitted (per emitting thread).
#pragma once

#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "shell/shell.hpp"

namespace mirvane_lib::shell {

EventSink make_event_sink(Shell& shell);

// The script that hands one event to the page runtime.
std::string event_script(std::string_view name, const nlohmann::ordered_json& payload);

}  // namespace mirvane_lib::shell
