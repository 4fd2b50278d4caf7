// The control value of an upload job (run, pause, cancel), as the platform requests made for that
// job see it: they read the current value and can wait for it to change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.hpp"

namespace mirvane_lib::social {

enum class UploadControl : std::uint8_t { run = 0, pause = 1, cancel = 2 };

// One job's channel. The job's runner holds the sending side; requests get the shared channel.
// "control lock" guards the value and the closed flag only.
class ControlChannel {
public:
    void send(UploadControl value);
    // The sending side is gone: every waiter sees the job as cancelled.
    void close();
    UploadControl current() const;
    bool closed() const;
    // Waits until the value changes from `seen`, the channel closes, or `deadline` passes; answers
    // whether something changed.
    bool wait_change(UploadControl seen, std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    UploadControl value_ = UploadControl::run;
    bool closed_ = false;
};

using ControlReceiver = std::shared_ptr<const ControlChannel>;

// paused or cancelled when the job must stop now; none while it runs. A closed channel counts as
// cancelled.
std::optional<AppError> stop_requested(const ControlChannel& control);
// Sleeps for `duration`, ending early with paused or cancelled when the job is told to stop.
Result<void> sleep_unless_stopped(std::chrono::nanoseconds duration, const ControlChannel* control);
// Completes only when the job must stop, with its error.
AppError wait_for_stop(const ControlChannel& control);

}  // namespace mirvane_lib::social
