// The moments of the program's start, kept in test builds so that the start-up benchmark can say
// where the time went between the process starting and the first painted screen. Shipped builds
// keep nothing: marking is then an empty call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvane_lib::shell {

// Notes the wall-clock moment (milliseconds since the epoch, as the page's performance.timeOrigin
// counts) at which `what` first happened, named `what` followed by `detail` after a space when
// there is one (a command's name); later marks of the same name are ignored. Any thread.
void mark_start(std::string_view what, std::string_view detail = {});

// Every mark so far, in the order they were first made.
std::vector<std::pair<std::string, double>> start_marks();

}  // namespace mirvane_lib::shell
