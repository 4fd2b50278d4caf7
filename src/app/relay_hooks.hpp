// Where the relay meets the assistant control: the AI-access switch it obeys and the one road by
// which its calls reach the interface.
#pragma once

#include "core/dispatcher.hpp"
#include "relay/loop.hpp"

namespace mirvane_lib {

relay::RelayHooks relay_hooks(Services& services);

}  // namespace mirvane_lib
