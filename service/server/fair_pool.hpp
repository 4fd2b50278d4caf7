// A pool of threads whose work waits in a fair queue (fair_queue.hpp): one queue per client
// address, served in turn, so a crowd waits behind its own requests and a newcomer is served next.
// What waits is bounded in count and in bytes, in all and per address, and waits no longer than a
// deadline; work that cannot be taken, waited too long or whose client has gone is told so instead
// of run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    FairPool(std::size_t threads, FairCaps caps);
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

private:
    struct Job {
        std::function<void()> work;
        Done done;
        Wanted wanted;
    };
    using Told = std::vector<std::pair<Done, Outcome>>;

    void run();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    FairQueue<Job> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace web
