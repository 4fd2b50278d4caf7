// Where the relay meets the assistant control: the AI-access switch it obeys and the one road by
// which its calls reach the interface.
#pragma once

#include <memory>

#include "control/state.hpp"
#include "core/dispatcher.hpp"
#include "relay/loop.hpp"
#include "relay/state.hpp"

namespace mirvane_lib {

// The hooks the relay loop runs with; also makes every change of the switch wake the loop, so
// that turning AI access on starts polling at once and turning it off ends a held poll. `services`
// and `control` live for the whole run.
relay::RelayHooks relay_hooks(Services& services, const std::shared_ptr<control::ControlState>& control,
                              const std::shared_ptr<relay::RelayState>& relay_state);

}  // namespace mirvane_lib
