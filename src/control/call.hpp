// An assistant's call on its way to the page and back: the one road for calls from the control
// server and from the relay. The page runs the method and answers with `control_reply`.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace mirvane_lib {
struct Services;
}

namespace mirvane_lib::control {

struct ControlState;

// Checks and prepares the call, sends it to the page as the event "control-call" and waits for
// the answer, which it returns unchanged. Never fails: every problem is a refusal object
// {"error": sentence, "ok": false}. Relayed calls (`from_relay`) may not choose where an export is
// written. `app` and `state` must outlive the call (both live for the whole run).
asio::awaitable<nlohmann::json> control_call_method(Services& app, ControlState& state, nlohmann::json request,
                                                   bool from_relay);

}  // namespace mirvane_lib::control
