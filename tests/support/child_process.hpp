// Runs a program as a child with its own environment and collects its standard output, killing it
// when it runs past its time-out.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// Starts the program with its output on a pipe, then reads that pipe in a poll loop until it
// closes or the deadline passes, and finally reaps the child. A failed start returns the default
// result, so exit_code stays -1 with timed_out false.
struct ChildResult {
    int exit_code = -1;  // -1 when it did not exit by itself
    bool timed_out = false;
    std::string out;
};

inline ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30),
                             std::size_t term_after_lines = 0) {
    ChildResult result;
    int pipe_fds[2];
    // Both ends close on exec; the copy made as descriptor 1 doesn't, so the child keeps just its
    // standard output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // These pointers borrow from argv and env, which must outlive the spawn. argv[0] must be a
    // path, since posix_spawn doesn't search PATH.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // A poll that timed out or was interrupted goes back to the deadline check.
        if (ready <= 0) continue;
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        // End of file can arrive because the parent closed its own write end above.
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
        // A child that keeps running until told to stop gets SIGTERM once it has said enough.
        if (term_after_lines > 0 &&
            static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >= term_after_lines) {
            ::kill(pid, SIGTERM);
            // Zero turns the check off, so SIGTERM is sent once.
            term_after_lines = 0;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal keeps -1.
    if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace test_support
