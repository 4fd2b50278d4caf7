// Work that must happen when the GUI event loop has ended, just before the process exits without
// waiting for running tasks: above all, killing child processes that would otherwise outlive it.
#pragma once

#include <functional>

namespace mirvane_lib::shell {

// Safe from any thread. Hooks run once, on the main thread, in the order they were added.
void add_loop_end_hook(std::function<void()> hook);
void run_loop_end_hooks();

}  // namespace mirvane_lib::shell
