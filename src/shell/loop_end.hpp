// Work that must happen when the GUI event loop has ended, just before the process exits without
// waiting for running tasks: above all, killing child processes that would otherwise outlive it.
#pragma once

#include <functional>

namespace mirvane_lib::shell {

// Safe from any thread. Hooks run once, on the main thread, in the order they were added.
void add_loop_end_hook(std::function<void()> hook);
void run_loop_end_hooks();

// Asks that the program start itself again once its loop has ended (the interface's restart
// after an update). Main thread only.
void request_restart();
bool restart_requested();

}  // namespace mirvane_lib::shell
