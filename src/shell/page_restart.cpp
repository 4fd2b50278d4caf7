/*
 * Reloads the page when its web process ends unexpectedly, within a limit per sliding minute. Each
 * connected view has its own record of reloads, owned by the signal connection.
 */
#include "shell/page_restart.hpp"

#include <string>

#include "core/log.hpp"

namespace mirvane_lib::shell {

bool allow_page_restart(PageRestarts& restarts, std::chrono::steady_clock::time_point now) {
    // Times are added in order, so the oldest is in front and the loop can stop at the first
    // recent one.
    while (!restarts.recent.empty() && now - restarts.recent.front() >= std::chrono::minutes(1))
        restarts.recent.pop_front();
    // A refusal is not recorded. After reloads at 0, 10 and 20 seconds, one at 50 is refused and
    // one at 60 is allowed.
    if (restarts.recent.size() >= kPageRestartsPerMinute) return false;
    restarts.recent.push_back(now);
    return true;
}

namespace {

gboolean on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    // Ended on purpose by the program: nothing to put right.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
    if (!allow_page_restart(*static_cast<PageRestarts*>(data), std::chrono::steady_clock::now())) {
        log_line(std::string("the interface's web process ") + why +
                 " again; it has been loaded again too often in the last minute, so it is left blank");
        return TRUE;
    }
    log_line(std::string("the interface's web process ") + why + "; loading the interface again");
    webkit_web_view_reload(view);
    return TRUE;
}

}  // namespace

void restart_page_when_its_process_ends(WebKitWebView* view) {
    // The closure's destroy callback frees the record when the handler is disconnected or the view
    // goes away.
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_process_ended), new PageRestarts{},
                          +[](gpointer data, GClosure*) { delete static_cast<PageRestarts*>(data); },
                          GConnectFlags{});
}

}  // namespace mirvane_lib::shell
