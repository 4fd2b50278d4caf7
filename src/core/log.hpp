// The program's log: one line per event on standard error, for faults that change no outcome and
// so have no one to answer (a folder that could not be synced, a kernel feature that is missing).
#pragma once

#include <string_view>

namespace mirvane_lib {

// Writes "Mirvane: <text>" as one line; safe from any thread.
void log_line(std::string_view text);

}  // namespace mirvane_lib
