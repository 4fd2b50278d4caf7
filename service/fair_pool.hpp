// A pool of threads whose work waits in one queue per client address and is served in turn: the
// next job is always from the address that has asked least lately, and of those that asked
// equally, the one whose last job started longest ago, so a crowd waits behind its own requests
// and a newcomer is served next.
// What waits is bounded in count and in bytes, in all and per address, and waits no longer than a
// deadline; work that cannot be taken or waited too long is told so instead of run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <deque>
#include <unordered_map>
#include <vector>

namespace web {

struct FairCaps {
    std::size_t jobs = 4096;                   // waiting, in all
    std::size_t bytes = 32 * 1024 * 1024;      // held by the waiting requests, in all
    std::size_t jobs_per_address = 256;        // waiting from one address
    std::chrono::steady_clock::duration wait = std::chrono::seconds(10);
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
    };
    // `done` is told once what became of the job: after `work` has run on a pool thread, there, or
    // otherwise on whichever thread decided it. Neither may throw.
    using Done = std::function<void(Outcome)>;

    FairPool(std::size_t threads, FairCaps caps);
    ~FairPool();
    FairPool(const FairPool&) = delete;
    FairPool& operator=(const FairPool&) = delete;

    // `bytes` is what the job's request holds while it waits.
    void submit(const std::string& address, std::size_t bytes, std::function<void()> work, Done done);
    // Runs what has started, tells every waiting job `stopped`, and joins the threads.
    void join();

    std::size_t waiting() const;

private:
    struct Job {
        std::string address;
        std::size_t bytes = 0;
        std::chrono::steady_clock::time_point since;
        std::function<void()> work;
        Done done;
    };
    struct Queue {
        std::deque<std::uint64_t> jobs;  // by arrival
        std::size_t bytes = 0;
        // The turn at which this address's last job started (0: none lately).
        std::uint64_t last_turn = 0;
        // How many requests the address has made lately, each counting less as it ages, as of
        // `asked_at`; and that count, whole, as it orders the queue.
        double asked = 0;
        std::chrono::steady_clock::time_point asked_at{};
        std::uint64_t weight = 0;
    };
    using Place = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    // Where a queue with jobs waiting stands in `ready_`.
    static Place place(const Queue& queue) { return {queue.weight, queue.last_turn, queue.jobs.front()}; }
    using Told = std::vector<std::pair<Done, Outcome>>;

    void run();
    // With the lock held. Jobs put out of the queue are added to `told`, to be told outside it.
    Job remove(std::uint64_t id, Outcome outcome, Told& told);
    void expire(std::chrono::steady_clock::time_point now, Told& told);
    void forget_idle();

    const FairCaps caps_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    std::uint64_t turn_ = 0;
    std::size_t bytes_ = 0;
    std::map<std::uint64_t, Job> jobs_;  // every waiting job, oldest first
    std::unordered_map<std::string, Queue> queues_;
    // Addresses with jobs waiting, by (requests made lately, last turn, arrival of their first
    // waiting job): the first is served next, so that a client that asks seldom is served before a
    // crowd's addresses however many of them wait.
    std::set<Place> ready_;
    // Addresses with jobs waiting, by how many, then by when they were last served: room is made
    // from the last, the address with most waiting that was served most lately.
    using Count = std::tuple<std::size_t, std::uint64_t, std::string>;
    std::set<Count> by_count_;
    std::vector<std::thread> threads_;
};

}  // namespace web
