#include "app/relay_hooks.hpp"

#include <asio.hpp>

namespace mirvane_lib {

namespace {

// The answer of a call that arrives while AI access is off, in the shape every assistant refusal
// takes.
nlohmann::json refused_while_off() {
    return {{"error", "Turn on Settings > Connections > Let AI assistants use Mirvane."}, {"ok", false}};
}

asio::awaitable<nlohmann::json> refuse_call(nlohmann::json) { co_return refused_while_off(); }

}  // namespace

// The control subsystem owns the switch and the call road. Until it is part of the program, AI
// access reads as off here, so the loop idles and sends no request, and a call could only meet
// the refusal the control road gives while access is off. Joining them means pointing `enabled` at
// the control state's switch and `call_method` at the control road with the relay marked.
relay::RelayHooks relay_hooks(Services&) {
    return relay::RelayHooks{
        .enabled = [] { return false; },
        .call_method = refuse_call,
    };
}

}  // namespace mirvane_lib
