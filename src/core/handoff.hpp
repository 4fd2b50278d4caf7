// Project files handed to the program (command line, a second start, drops) and other dropped files.
#pragma once

#include <string>
#include <vector>

#include "core/dispatcher.hpp"

namespace mirvane_lib {

// True for a path whose last component's extension is "mirvane" in any ASCII case.
bool is_project_file_name(std::string_view path);
// Allows one project file, adds it to the pending list and emits open-project.
void open_project_path(Services& services, const std::string& path);
// Skips args[0]; passes every absolute project-file argument to open_project_path, in order.
void open_project_args(Services& services, const std::vector<std::string>& args);
// Files dropped on the window at (x, y) in physical pixels.
void on_files_dropped(Services& services, const std::vector<std::string>& paths, double x, double y);
// The body of take_pending_open: the whole pending list, leaving it empty.
std::vector<std::string> take_pending_open(AppState& state);

}  // namespace mirvane_lib
