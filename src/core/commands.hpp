// Commands of the application shell and its shared services (window, hand-off, jobs, settings,
// key-value files, shell reach, JSON services).
#pragma once

#include "core/dispatcher.hpp"

namespace mirvane_lib {

void register_app_commands(CommandTable& table);

}  // namespace mirvane_lib
