// The web view that shows the interface: its context (persistent website data, the custom
// schemes), its settings, the page runtime script and the rules on where it may navigate.
#pragma once

#include "shell/shell.hpp"

namespace mirvane_lib::shell {

// Creates `shell.context` and `shell.view` and starts loading the page. Needs `shell.folders`.
void create_web_view(Shell& shell);

}  // namespace mirvane_lib::shell
