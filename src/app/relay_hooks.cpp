/*
 * Wakes the relay loop on a switch change and gives it hooks that reach the control state.
 */
#include "app/relay_hooks.hpp"

#include "control/call.hpp"

namespace mirvane_lib {

relay::RelayHooks relay_hooks(Services& services, const std::shared_ptr<control::ControlState>& control,
                              const std::shared_ptr<relay::RelayState>& relay_state) {
    // Weak, so the watcher alone cannot keep the relay state alive.
    std::weak_ptr<relay::RelayState> weak_relay = relay_state;
    control::control_watch_switch(*control, [weak_relay](bool) {
        if (auto relay = weak_relay.lock()) relay->wake_up.signal();
    });
    // The hooks own neither object; both must outlive them.
    control::ControlState* state = control.get();
    Services* app = &services;
    return relay::RelayHooks{
        .enabled = [state] { return state->enabled.load(); },
        .call_method = [app, state](nlohmann::json item) {
            return control::control_call_method(*app, *state, std::move(item), true);
        },
    };
}

}  // namespace mirvane_lib
