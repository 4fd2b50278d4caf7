// Operations that only test builds answer, for what a WebDriver session cannot reach by itself
// (native menus, the moments of the start). The shipped program has none: every "test:" name is then unknown.
#pragma once

#include <optional>

#include "core/ipc.hpp"
#include "shell/shell.hpp"

namespace mirvane_lib::shell {

// The answer for a "test:" operation, or nullopt when `inv` names none (always in shipped builds).
std::optional<Answer> run_test_operation(Shell& shell, const Invocation& inv);

}  // namespace mirvane_lib::shell
