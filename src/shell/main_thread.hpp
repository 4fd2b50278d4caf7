// Running work on the GTK thread. GTK and WebKit may only be touched there; every other thread
// hands its closure over with post_to_main.
#pragma once

#include <functional>

namespace mirvane_lib::shell {

// Queues `fn` to run on the default main context's thread, after the closures posted before it.
// Safe from any thread, also before the loop runs (the closure then waits for it) and after it
// ended (the closure is then dropped unrun).
void post_to_main(std::function<void()> fn);

}  // namespace mirvane_lib::shell
