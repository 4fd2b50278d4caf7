// The program's way from process start to the running event loop.
#pragma once

namespace mirvane_lib {

// Everything the program does; returns the process's exit status.
int run_application(int argc, char** argv);

}  // namespace mirvane_lib
