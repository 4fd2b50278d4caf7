// The interface's web process can end under the window: a fault in WebKit or in the GL driver it
// draws with, or WebKit's memory limit. The window would then stay blank until the program is
// closed; instead the page is loaded again, which starts a new web process (what the page shows is
// kept by the back end). A page that keeps ending is not reloaded for ever.
#pragma once

#include <chrono>
#include <deque>

#include <webkit2/webkit2.h>

namespace mirvane_lib::shell {

inline constexpr std::size_t kPageRestartsPerMinute = 3;

// The reloads of the last minute.
struct PageRestarts {
    std::deque<std::chrono::steady_clock::time_point> recent;
};

// Whether another reload may start at `now`; counts it when it may.
bool allow_page_restart(PageRestarts& restarts, std::chrono::steady_clock::time_point now);

// From now on, when `view`'s web process crashes or goes over its memory limit, the program's log
// says so and the page is loaded again (while allowed).
void restart_page_when_its_process_ends(WebKitWebView* view);

}  // namespace mirvane_lib::shell
