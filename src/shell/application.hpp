// The GTK application: single instance under the application identifier, the first start's
// window, web view and set-up, and the hand-off of a later start's arguments.
#pragma once

#include "core/dispatcher.hpp"

namespace mirvane_lib::shell {

// Runs the GUI event loop until it ends; returns the exit status.
int run_shell(int argc, char** argv, Services& services, const CommandTable& commands);

}  // namespace mirvane_lib::shell
