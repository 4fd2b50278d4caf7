// The interface's web process crashing: the page loads again in a new process, and a page that
// keeps crashing is reloaded only a few times a minute.
#include <chrono>
#include <csignal>
#include <map>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_display.hpp"
#include "shell/page_restart.hpp"
#include "support/processes.hpp"

using namespace mirvane_test;
using mirvane_lib::shell::PageRestarts;

namespace {

// The web processes among this process's descendants. Other processes come and go while /proc is
// walked; one that ended meanwhile is simply not among them.
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parent;
    std::vector<pid_t> web;
    for (const auto& p : test_support::all_processes()) {
        parent[p.pid] = p.parent;
        if (p.name.rfind("WebKitWebProces", 0) == 0) web.push_back(p.pid);
    }
    std::vector<pid_t> found;
    for (pid_t pid : web) {
        for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == ::getpid()) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

}  // namespace

TEST(PageRestart, AFewReloadsAMinute) {
    using namespace std::chrono;
    const steady_clock::time_point t0{};
    struct Step {
        double at_seconds;
        bool allowed;
    };
    // Three within a minute; the fourth waits until the first is a minute old.
    const std::vector<Step> steps = {{0, true},  {10, true},  {20, true}, {30, false}, {59.9, false},
                                     {60, true}, {65, false}, {80, true}, {81, true}, {82, false}};
    PageRestarts restarts;
    for (const auto& s : steps)
        EXPECT_EQ(mirvane_lib::shell::allow_page_restart(
                      restarts, t0 + duration_cast<steady_clock::duration>(duration<double>(s.at_seconds))),
                  s.allowed)
            << "at " << s.at_seconds << " s";
}

// Run only as the child of the test below, on the display it made.
TEST(DISABLED_PageRestartChild, ACrashedPageLoadsAgainInANewProcess) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    mirvane_lib::shell::restart_page_when_its_process_ends(view);
    int loads = 0;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                     }),
                     &loads);
    webkit_web_view_load_uri(view, "data:text/html,<p>the interface</p>");
    ASSERT_TRUE(run_main_loop_until([&] { return loads == 1; }, 60)) << "the page never loaded";
    std::vector<pid_t> first = web_processes();
    ASSERT_EQ(first.size(), 1u);

    ASSERT_EQ(::kill(first[0], SIGKILL), 0);
    ASSERT_TRUE(run_main_loop_until([&] { return loads == 2; }, 60)) << "the page was not loaded again";
    std::vector<pid_t> second;
    ASSERT_TRUE(run_main_loop_until([&] { return (second = web_processes()).size() == 1 && second[0] != first[0]; }, 10));
    gtk_widget_destroy(window);
}

TEST(PageRestart, ACrashedPageLoadsAgainInANewProcess) {
    run_on_private_display("DISABLED_PageRestartChild.*", {}, 120);
}
