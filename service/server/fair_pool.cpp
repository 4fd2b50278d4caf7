// The fair pool: one queue per client address, served in turn by a few threads.
#include "server/fair_pool.hpp"

namespace web {

namespace {
FairQueueCaps queue_caps(const FairCaps& caps) {
    // One address may hold an eighth of the bytes, so that a few large requests from one client
    // cannot keep every other's out.
    return FairQueueCaps{.total = caps.jobs, .bytes = caps.bytes, .per_address = caps.jobs_per_address,
                         .bytes_per_address = caps.bytes / 8, .wait = caps.wait, .remembered = caps.remembered,
                         .oldest_gives_way = false};
}
}  // namespace

FairPool::FairPool(std::size_t threads, FairCaps caps, const service::SteadyClock& clock)
    : clock_(clock), queue_(queue_caps(caps), clock.now()) {
    // A deadline the clock has moved past is due now, not at the machine's time it was slept until.
    watching_clock_ = clock_.watch([this] {
        std::lock_guard hold(lock_);
        watch_.notify_all();
    });
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    threads_.emplace_back([this] { watch(); });
}

FairPool::~FairPool() { join(); }

std::size_t FairPool::waiting() const {
    std::lock_guard hold(lock_);
    return queue_.size();
}

std::size_t FairPool::remembered() const {
    std::lock_guard hold(lock_);
    return queue_.remembered();
}

#ifdef MIRVANE_TEST_SEAMS
FairPool::Sleeps FairPool::deadline_sleeps() const {
    std::lock_guard hold(lock_);
    return sleeps_;
}
#endif

void FairPool::left(const Job& job) { since_.erase(since_.find(job.since)); }

std::vector<FairPool::Job> FairPool::expire(std::chrono::steady_clock::time_point now) {
    auto late = queue_.expire(now);
    for (const auto& job : late) left(job);
    return late;
}

void FairPool::submit(const std::string& address, std::size_t bytes, std::function<void()> work, Done done,
                      Wanted wanted) {
    Told told;
    {
        std::lock_guard hold(lock_);
        auto now = clock_.now();
        for (auto& late : expire(now)) told.emplace_back(std::move(late.done), Outcome::late);
        // Every request counts towards the address's share, taken or not: one that is refused and
        // asks again at once keeps its address behind those that ask seldom.
        queue_.note(address, now);
        if (stopping_) {
            told.emplace_back(std::move(done), Outcome::stopped);
        } else {
            auto pushed = queue_.push(address, bytes,
                                      Job{std::move(work), std::move(done), std::move(wanted), now}, now);
            for (auto& out : pushed.put_out) {
                left(out);
                told.emplace_back(std::move(out.done), Outcome::full);
            }
            if (pushed.refused) {
                told.emplace_back(std::move(pushed.refused->done), pushed.refusal == FairQueue<Job>::Refusal::address_full
                                                                       ? Outcome::address_full
                                                                       : Outcome::full);
            } else {
                since_.insert(now);
                wake_.notify_one();
            }
        }
    }
    for (auto& [tell, outcome] : told) tell(outcome);
}

void FairPool::run() {
    for (;;) {
        std::optional<Job> job;
        Told told;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [&] { return stopping_ || queue_.size() > 0; });
            if (stopping_ && queue_.size() == 0) return;
            auto now = clock_.now();
            for (auto& late : expire(now)) told.emplace_back(std::move(late.done), Outcome::late);
            job = queue_.pop(now);
            if (job) left(*job);
        }
        for (auto& [tell, outcome] : told) tell(outcome);
        if (!job) continue;
        if (job->wanted && !job->wanted()) {
            job->done(Outcome::gone);
            continue;
        }
        job->work();
        job->done(Outcome::ran);
    }
}

void FairPool::watch() {
    std::unique_lock hold(lock_);
    while (!stopping_) {
        auto late = expire(clock_.now());
        if (!late.empty()) {
            hold.unlock();
            for (auto& job : late) job.done(Outcome::late);
            hold.lock();
            continue;
        }
        // A job is late once it has waited longer than the deadline, so the wait ends just past it.
        // With nothing waiting, whatever is queued meanwhile is due no sooner than a whole wait
        // from now, so a submit never has to wake this thread.
        auto due = (since_.empty() ? clock_.now() : *since_.begin()) + queue_.caps().wait +
                   std::chrono::steady_clock::duration(1);
#ifdef MIRVANE_TEST_SEAMS
        sleeps_ = {.count = sleeps_.count + 1, .until = due};
#endif
        watch_.wait_until(hold, clock_.real(due));
    }
}

void FairPool::join() {
    Told told;
    {
        std::lock_guard hold(lock_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        for (auto& job : queue_.drain()) told.emplace_back(std::move(job.done), Outcome::stopped);
        since_.clear();
        wake_.notify_all();
        watch_.notify_all();
    }
    for (auto& [tell, outcome] : told) tell(outcome);
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    clock_.unwatch(watching_clock_);
}

}  // namespace web
