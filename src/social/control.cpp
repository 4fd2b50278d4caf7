#include "social/control.hpp"

#include <thread>

namespace mirvane_lib::social {

void ControlChannel::send(UploadControl value) {
    {
        std::lock_guard hold(lock_);
        value_ = value;
    }
    changed_.notify_all();
}

void ControlChannel::close() {
    {
        std::lock_guard hold(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

UploadControl ControlChannel::current() const {
    std::lock_guard hold(lock_);
    return value_;
}

bool ControlChannel::closed() const {
    std::lock_guard hold(lock_);
    return closed_;
}

bool ControlChannel::wait_change(UploadControl seen, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock hold(lock_);
    return changed_.wait_until(hold, deadline, [&] { return closed_ || value_ != seen; });
}

std::optional<AppError> stop_requested(const ControlChannel& control) {
    switch (control.current()) {
        case UploadControl::run: break;
        case UploadControl::pause: return AppError::paused();
        case UploadControl::cancel: return AppError::cancelled();
    }
    if (control.closed()) return AppError::cancelled();
    return std::nullopt;
}

Result<void> sleep_unless_stopped(std::chrono::nanoseconds duration, const ControlChannel* control) {
    if (control == nullptr) {
        std::this_thread::sleep_for(duration);
        return {};
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    for (;;) {
        if (auto stop = stop_requested(*control)) return *stop;
        // Waits for a change away from run, the only value that lets the sleep go on: reading the
        // value again here would take a pause that came just now for the value to wait past.
        if (!control->wait_change(UploadControl::run, deadline)) return {};
    }
}

AppError wait_for_stop(const ControlChannel& control) {
    for (;;) {
        if (auto stop = stop_requested(control)) return *stop;
        // A far but finite deadline: a waiting condition variable cannot take the clock's maximum.
        control.wait_change(UploadControl::run, std::chrono::steady_clock::now() + std::chrono::hours(1));
    }
}

}  // namespace mirvane_lib::social
