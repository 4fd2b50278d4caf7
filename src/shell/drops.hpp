// Files dropped on the web view go to the back end's drop handler instead of the page.
#pragma once

#include "shell/shell.hpp"

namespace mirvane_lib::shell {

void connect_file_drops(Shell& shell);

}  // namespace mirvane_lib::shell
