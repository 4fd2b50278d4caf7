// The test-only upload driver (one job of a data folder run to its end through the real runner)
// started as a program of its own, so that a stand-in's hook can kill it with SIGKILL in the middle
// of a request and a test can start it again on the same folder: nothing but what reached the
// files survives a kill.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace social_test {

class DriverProcess {
public:
    // `crashed`: ended by a signal other than the kill, which no run may do.
    enum class End { done, not_done, killed, crashed, not_started };

    // The driver's arguments after its own path: data folder, job id, credentials file, HOST=PORT...
    explicit DriverProcess(std::vector<std::string> args) : argv_{path()} {
        argv_.insert(argv_.end(), args.begin(), args.end());
    }
    static std::string path() { return std::string(MIRVANE_BIN_DIR) + "/mirvane-upload-driver"; }

    // Starts the driver with an empty environment and waits until it ends. With `kill_after`, a
    // driver still running that long after its start is killed then, wherever it is: in a request,
    // between an answer and its save, in the middle of writing a file.
    End run(std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
        std::vector<char*> raw;
        for (auto& a : argv_) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        {
            std::lock_guard hold(lock_);
            char* env[] = {nullptr};
            if (::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), env) != 0) pid = 0;
            live_ = pid;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (pid == 0) return End::not_started;
        std::mutex ended_lock;
        std::condition_variable ended_signal;
        bool ended = false;
        std::thread timer;
        if (kill_after)
            timer = std::thread([&, deadline = std::chrono::steady_clock::now() + *kill_after] {
                std::unique_lock hold(ended_lock);
                if (!ended_signal.wait_until(hold, deadline, [&] { return ended; })) kill_if([] { return true; });
            });
        // Waited for without reaping first, so a kill can never reach a reused process id.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        {
            std::lock_guard hold(ended_lock);
            ended = true;
        }
        ended_signal.notify_all();
        if (timer.joinable()) timer.join();
        {
            std::lock_guard hold(lock_);
            live_ = 0;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? End::killed : End::crashed;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? End::done : End::not_done;
    }

    // Kills the running driver when there is one and `decide` says so; `decide` is asked only
    // while a driver runs, so a seeded decision draws the same numbers on every replay. Safe from
    // any thread; answers whether it killed.
    bool kill_if(const std::function<bool()>& decide) {
        std::lock_guard hold(lock_);
        if (live_ <= 0 || !decide()) return false;
        ::kill(live_, SIGKILL);
        return true;
    }

private:
    std::vector<std::string> argv_;
    std::mutex lock_;
    pid_t live_ = 0;
};

}  // namespace social_test
