// The service's clocks: wall-clock seconds from the Unix epoch, which a test build can move
// forward to reach expiry without waiting; and the steady time that waiting work is timed by,
// which a test moves forward the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace service {

class Clock {
public:
    std::int64_t now() const { return now_ms() / 1000; }
    std::int64_t now_ms() const {
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        return real + offset_ms_.load();
    }
    void advance(std::int64_t seconds) { offset_ms_ += seconds * 1000; }

private:
    std::atomic<std::int64_t> offset_ms_{0};
};

// The machine's steady clock, moved forward by `advance`. Whoever sleeps until a time by it sleeps
// until the matching machine time (`real`) and asks to be woken when it moves (`watch`), as that
// time then comes sooner.
class SteadyClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    // The clock of whoever is given none: never moved.
    static const SteadyClock& machine() {
        static const SteadyClock clock;
        return clock;
    }

    time_point now() const { return std::chrono::steady_clock::now() + offset(); }
    // The machine's steady time at which this clock reads `at`: what a timed wait waits until.
    time_point real(time_point at) const { return at - offset(); }

    // Moves the clock forward, then tells every watcher.
    void advance(duration by) {
        std::lock_guard hold(lock_);
        offset_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
        for (auto& [id, tell] : watchers_) tell();
    }
    // `tell` is called after each move until `unwatch` returns. It is called with this clock's
    // lock held, so it may take a lock of its owner's only if the owner never watches or unwatches
    // while holding that lock.
    std::uint64_t watch(std::function<void()> tell) const {
        std::lock_guard hold(lock_);
        watchers_.emplace(++last_id_, std::move(tell));
        return last_id_;
    }
    void unwatch(std::uint64_t id) const {
        std::lock_guard hold(lock_);
        watchers_.erase(id);
    }

private:
    duration offset() const {
        return std::chrono::duration_cast<duration>(std::chrono::nanoseconds(offset_ns_.load()));
    }

    std::atomic<std::int64_t> offset_ns_{0};
    mutable std::mutex lock_;
    mutable std::map<std::uint64_t, std::function<void()>> watchers_;
    mutable std::uint64_t last_id_ = 0;
};

}  // namespace service
