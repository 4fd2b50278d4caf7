// Letting WebKitWebDriver drive the program's own web view. Only test builds carry it: the shipped
// program never accepts an automation session.
#pragma once

#include "shell/shell.hpp"

namespace mirvane_lib::shell {

// Whether the command line asks for automation ("--automation"); always false in shipped builds.
bool automation_requested(int argc, char** argv);

// Allows automation on the context and hands the main view to the driver's session.
void enable_automation(Shell& shell);

}  // namespace mirvane_lib::shell
