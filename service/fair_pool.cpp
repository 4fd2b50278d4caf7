// The fair pool: one queue per client address, served in turn by a few threads.
#include "fair_pool.hpp"

#include <cmath>

namespace web {

namespace {
// Seconds over which an address's count of requests halves.
constexpr double kAskedHalfLife = 10.0;
}  // namespace

FairPool::FairPool(std::size_t threads, FairCaps caps) : caps_(caps) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

FairPool::~FairPool() { join(); }

std::size_t FairPool::waiting() const {
    std::lock_guard hold(lock_);
    return jobs_.size();
}

FairPool::Job FairPool::remove(std::uint64_t id, Outcome outcome, Told& told) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return {};
    Job job = std::move(it->second);
    jobs_.erase(it);
    Queue& queue = queues_.at(job.address);
    ready_.erase(place(queue));
    by_count_.erase({queue.jobs.size(), queue.last_turn, job.address});
    std::erase(queue.jobs, id);
    queue.bytes -= job.bytes;
    bytes_ -= job.bytes;
    if (!queue.jobs.empty()) {
        ready_.insert(place(queue));
        by_count_.insert({queue.jobs.size(), queue.last_turn, job.address});
    }
    if (outcome != Outcome::ran) told.emplace_back(std::move(job.done), outcome);
    return job;
}

void FairPool::expire(std::chrono::steady_clock::time_point now, Told& told) {
    while (!jobs_.empty() && now - jobs_.begin()->second.since > caps_.wait) remove(jobs_.begin()->first, Outcome::late, told);
}

void FairPool::forget_idle() {
    // An address is remembered as served lately for a few thousand turns after its last job
    // started; past that it is a newcomer again.
    constexpr std::uint64_t kMemory = 4096;
    if (queues_.size() < 2 * kMemory) return;
    std::erase_if(queues_, [&](const auto& entry) {
        return entry.second.jobs.empty() && entry.second.last_turn + kMemory < turn_;
    });
}

void FairPool::submit(const std::string& address, std::size_t bytes, std::function<void()> work, Done done) {
    Told told;
    {
        std::lock_guard hold(lock_);
        expire(std::chrono::steady_clock::now(), told);
        Queue& own = queues_[address];
        // Every request counts towards the address's share, taken or not: one that is refused and
        // asks again at once keeps its address behind those that ask seldom.
        {
            auto now = std::chrono::steady_clock::now();
            if (!own.jobs.empty()) ready_.erase(place(own));
            double since = std::chrono::duration<double>(now - own.asked_at).count();
            own.asked = (own.asked_at.time_since_epoch().count() == 0 ? 0.0 : own.asked * std::exp2(-since / kAskedHalfLife)) + 1.0;
            own.asked_at = now;
            own.weight = static_cast<std::uint64_t>(own.asked);
            if (!own.jobs.empty()) ready_.insert(place(own));
        }
        Outcome refused = Outcome::ran;
        if (stopping_) {
            refused = Outcome::stopped;
        } else if (own.jobs.size() >= caps_.jobs_per_address || own.bytes + bytes > std::max(caps_.bytes / 8, bytes)) {
            refused = Outcome::address_full;
        } else {
            // A full queue makes room from the address with the most waiting (of those with equally
            // many, the one served most lately), its newest first; an address that has as many
            // waiting as any other is refused instead.
            while (!jobs_.empty() && (jobs_.size() >= caps_.jobs || bytes_ + bytes > caps_.bytes)) {
                auto largest = std::prev(by_count_.end());
                if (std::get<0>(*largest) <= own.jobs.size()) {
                    refused = Outcome::full;
                    break;
                }
                remove(queues_.at(std::get<2>(*largest)).jobs.back(), Outcome::full, told);
            }
        }
        if (refused != Outcome::ran) {
            told.emplace_back(std::move(done), refused);
        } else {
            std::uint64_t id = next_id_++;
            if (!own.jobs.empty()) {
                ready_.erase(place(own));
                by_count_.erase({own.jobs.size(), own.last_turn, address});
            }
            own.jobs.push_back(id);
            own.bytes += bytes;
            bytes_ += bytes;
            ready_.insert(place(own));
            by_count_.insert({own.jobs.size(), own.last_turn, address});
            jobs_.emplace(id, Job{.address = address, .bytes = bytes, .since = std::chrono::steady_clock::now(),
                                  .work = std::move(work), .done = std::move(done)});
            wake_.notify_one();
        }
    }
    for (auto& [tell, outcome] : told) tell(outcome);
}

void FairPool::run() {
    for (;;) {
        Job job;
        Told told;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_ && jobs_.empty()) return;
            expire(std::chrono::steady_clock::now(), told);
            if (!ready_.empty()) {
                job = remove(std::get<2>(*ready_.begin()), Outcome::ran, told);
                // Its next job, if any, now waits behind every address served less lately.
                Queue& queue = queues_.at(job.address);
                if (!queue.jobs.empty()) {
                    ready_.erase(place(queue));
                    by_count_.erase({queue.jobs.size(), queue.last_turn, job.address});
                }
                queue.last_turn = ++turn_;
                if (!queue.jobs.empty()) {
                    ready_.insert(place(queue));
                    by_count_.insert({queue.jobs.size(), queue.last_turn, job.address});
                }
                forget_idle();
            }
        }
        for (auto& [tell, outcome] : told) tell(outcome);
        if (job.work) {
            job.work();
            job.done(Outcome::ran);
        }
    }
}

void FairPool::join() {
    Told told;
    {
        std::lock_guard hold(lock_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        while (!jobs_.empty()) remove(jobs_.begin()->first, Outcome::stopped, told);
        wake_.notify_all();
    }
    for (auto& [tell, outcome] : told) tell(outcome);
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

}  // namespace web
