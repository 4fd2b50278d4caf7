// A pool of threads whose work waits in a fair queue (fair_queue.hpp): one queue per client
// address, served in turn, so a crowd waits behind its own requests and a newcomer is served next.
// What waits is bounded in count and in bytes, in all and per address, and waits no longer than a
// deadline; work that cannot be taken, waited too long or whose client has gone is told so instead
// of run. Work is told it waited too long at its deadline, even while every thread is busy: one
// thread of the pool's own sleeps until the oldest waiting job's deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "server/fair_queue.hpp"

namespace web {

struct FairCaps {
    std::size_t jobs = 4096;                   // waiting, in all
    std::size_t bytes = 32 * 1024 * 1024;      // held by the waiting requests, in all
    std::size_t jobs_per_address = 256;        // waiting from one address
    std::chrono::steady_clock::duration wait = std::chrono::seconds(10);
    // Addresses (and their blocks) remembered while nothing of theirs waits.
    std::size_t remembered = 16384;
};

class FairPool {
public:
    enum class Outcome {
        ran,
        // Not run: the address has as many waiting as it may have.
        address_full,
        // Not run: the queue is full and no other address has more waiting than this one, or the
        // job was put out of it to make room for another address's.
        full,
        // Not run: it waited past the deadline.
        late,
        // Not run: the pool is stopping.
        stopped,
        // Not run: by its turn, the client it was for had gone.
        gone,
    };
    // `done` is told once what became of the job: after `work` has run on a pool thread, there, or
    // otherwise on whichever thread decided it. Neither may throw.
    using Done = std::function<void(Outcome)>;
    // Asked on a pool thread as the job's turn comes: false when no one waits for it any more.
    using Wanted = std::function<bool()>;

    // Deadlines are kept by `clock`, which must outlive the pool.
    FairPool(std::size_t threads, FairCaps caps, const service::SteadyClock& clock = service::SteadyClock::machine());
    ~FairPool();
    FairPool(const FairPool&) = delete;
    FairPool& operator=(const FairPool&) = delete;

    // `bytes` is what the job's request holds while it waits.
    void submit(const std::string& address, std::size_t bytes, std::function<void()> work, Done done,
                Wanted wanted = nullptr);
    // Runs what has started, tells every waiting job `stopped`, and joins the threads.
    void join();

    std::size_t waiting() const;
    // Addresses and blocks the pool remembers.
    std::size_t remembered() const;

#ifdef MIRVANE_TEST_SEAMS
    // Test builds only: how many times the deadline's thread has gone to sleep, and the moment (by
    // the pool's clock) its last sleep ends, so that a test sees what it waits for without timing
    // it.
    struct Sleeps {
        std::uint64_t count = 0;
        std::chrono::steady_clock::time_point until{};
    };
    Sleeps deadline_sleeps() const;
#endif

private:
    struct Job {
        std::function<void()> work;
        Done done;
        Wanted wanted;
        std::chrono::steady_clock::time_point since;  // when it was queued, by the pool's clock
    };
    using Told = std::vector<std::pair<Done, Outcome>>;

    void run();
    // Tells waiting jobs `late` at their deadline.
    void watch();
    // Takes the queued jobs that waited past the deadline.
    std::vector<Job> expire(std::chrono::steady_clock::time_point now);
    // Notes that `job` no longer waits.
    void left(const Job& job);

    const service::SteadyClock& clock_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    // Wakes the deadline's thread: the clock moved, or the pool is stopping.
    std::condition_variable watch_;
    bool stopping_ = false;
    FairQueue<Job> queue_;
    // When each waiting job was queued: the first is the next to reach the deadline.
    std::multiset<std::chrono::steady_clock::time_point> since_;
    std::uint64_t watching_clock_ = 0;
#ifdef MIRVANE_TEST_SEAMS
    Sleeps sleeps_;
#endif
    std::vector<std::thread> threads_;
};

}  // namespace web
