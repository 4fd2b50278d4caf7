// A wake-up signal for one waiting task: a signal ends the current wait at once, and a signal given
// while nobody waits is remembered (one at most) and ends the next wait at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace mirvane_lib::relay {

class WakeSignal {
public:
    // From any thread.
    void signal();
    // Waits until a signal or until `limit` has passed. One waiter at a time, and it must run on a
    // strand (or a single-threaded context): the signal cancels the wait's timer through the
    // waiter's own executor, so the timer is never touched from two threads at once.
    asio::awaitable<void> wait(std::chrono::steady_clock::duration limit);

private:
    std::mutex lock_;  // "wake lock": the two members below
    bool pending_ = false;
    std::shared_ptr<asio::steady_timer> waiting_;
};

}  // namespace mirvane_lib::relay
