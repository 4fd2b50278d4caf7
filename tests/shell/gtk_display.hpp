// Runs GTK test code on a private Xvfb display, in a child process of this test binary, because
// GTK can be set up only once per process and must not touch the display the tests run on.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "projects/harness.hpp"

extern char** environ;

namespace mirvane_test {

struct SpawnedChild {
    pid_t pid = 0;
    int stop_signal = SIGKILL;
    ~SpawnedChild() {
        if (pid > 0) {
            ::kill(pid, stop_signal);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Runs the default main loop until `done()` or `seconds` pass; answers `done()`.
template <class Done>
bool run_main_loop_until(Done done, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    return done();
}

// Waits for a child's exit for at most `seconds`; -1 when it had to be killed.
inline int wait_child_exit(SpawnedChild& child, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        if (r == child.pid) {
            child.pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Starts Xvfb and runs the tests `filter` names (disabled ones, meant to run only here) in a child
// of this binary on it, expecting them to pass within `seconds`. Skips when Xvfb is not installed.
inline void run_on_private_display(const std::string& filter, const std::vector<std::string>& extra_env, int seconds) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    TempDir dir;
    // Xvfb writes the number of the display it took to the pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string displayfd = std::to_string(fds[1]);
    char* xvfb_argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), displayfd.data(),
                         const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1024x768x24"),
                         const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    SpawnedChild xvfb{.pid = 0, .stop_signal = SIGTERM};  // TERM lets it remove its socket and lock
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&xvfb.pid, "/usr/bin/Xvfb", &actions, nullptr, xvfb_argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";

    // Only the variables GTK needs: no session bus, so no portal, and a home of its own.
    std::vector<std::string> env_text = {
        "DISPLAY=:" + number, "HOME=" + dir.path, "XDG_RUNTIME_DIR=" + dir.path, "GTK_USE_PORTAL=0",
        "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "GSETTINGS_BACKEND=memory", "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "PATH=/usr/bin:/bin"};
    for (const auto& e : extra_env) env_text.push_back(e);
    // A sanitized run's settings hold for the child too: GTK's own caches are not leaks of ours.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter_arg = "--gtest_filter=" + filter;
    std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter_arg.data(), also.data(), nullptr};
    SpawnedChild child;
    ASSERT_EQ(posix_spawn(&child.pid, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);
    EXPECT_EQ(wait_child_exit(child, seconds), 0) << "the GTK child failed (its output is above)";
}

}  // namespace mirvane_test
