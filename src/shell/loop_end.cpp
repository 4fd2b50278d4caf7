/*
 * Collects closures under a lock until the loop's end empties the list, and holds a plain flag for
 * restarting.
 */
#include "shell/loop_end.hpp"

#include <mutex>
#include <vector>

namespace mirvane_lib::shell {

namespace {

std::mutex hooks_lock;
std::vector<std::function<void()>> hooks;
bool restart = false;

}  // namespace

void add_loop_end_hook(std::function<void()> hook) {
    std::lock_guard guard(hooks_lock);
    hooks.push_back(std::move(hook));
}

void run_loop_end_hooks() {
    // Taken out under the lock but run without it, so a hook may add another, which waits for the
    // next run.
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard guard(hooks_lock);
        taken.swap(hooks);
    }
    for (auto& hook : taken) hook();
}

void request_restart() { restart = true; }
bool restart_requested() { return restart; }

}  // namespace mirvane_lib::shell
