// The shell's own operations that the page may call through the command channel, named
// "plugin:<group>|<operation>". Exactly these are granted: app version, the event operations,
// opening https links, restarting, the updater's four, and the window's full screen, theme,
// title, dragging and maximising. Every other "plugin:" name is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ipc.hpp"
#include "shell/shell.hpp"

namespace mirvane_lib::shell {

inline constexpr std::string_view kOperationPrefix = "plugin:";

// Whether `name` is one of the granted operations.
bool operation_granted(std::string_view name);

// Runs an operation on the main thread and gives its answer, or nothing when the operation
// answers later through the invocation's responder (the updater's, which wait on the network).
std::optional<Answer> run_page_operation(Shell& shell, const Invocation& inv);

}  // namespace mirvane_lib::shell
