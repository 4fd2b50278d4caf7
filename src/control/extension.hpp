// The assistant extension shipped beside the program (resources/mcp/): where its two files are,
// for the settings screen's set-up of Claude Desktop and of assistants started from a terminal.
#pragma once

#include <optional>
#include <string>

namespace mirvane_lib::control {

// The folder of the running executable, which holds the shipped resources.
std::optional<std::string> program_resource_folder();

// `resources/mcp/<name>` in the resource folder, when something exists there.
std::optional<std::string> resolve_mcp_resource(const std::optional<std::string>& resource_folder, const std::string& name);

}  // namespace mirvane_lib::control
