#include "core/jobs.hpp"

#include <algorithm>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace mirvane_lib {

namespace {
// One waiter's wake-up line. A concurrent channel may be sent to from any thread while its
// receiver waits on another, which a cancellation_signal or a bare timer may not.
using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
}  // namespace

struct CancelState {
    std::mutex lock;
    bool raised = false;   // cancel was asked (or the job was replaced)
    bool closed = false;   // the registry no longer holds this job's sending side
    std::vector<std::shared_ptr<WakeChannel>> waiters;

    // Sets the flags and wakes every waiter. The waiters are taken out under the lock and woken
    // after it, so a waiter's own clean-up never meets a held lock.
    void raise(bool close) {
        std::vector<std::shared_ptr<WakeChannel>> wake;
        {
            std::lock_guard guard(lock);
            raised = true;
            if (close) closed = true;
            wake.swap(waiters);
        }
        for (auto& ch : wake) ch->try_send(asio::error_code{}, 1);
    }
    void close_only() {
        std::vector<std::shared_ptr<WakeChannel>> wake;
        {
            std::lock_guard guard(lock);
            closed = true;
            wake.swap(waiters);
        }
        for (auto& ch : wake) ch->try_send(asio::error_code{}, 0);
    }
};

JobGuard::JobGuard(JobRegistry& registry, std::string id, std::shared_ptr<CancelState> state)
    : registry_(&registry), id_(std::move(id)), state_(std::move(state)) {}

JobGuard::JobGuard(JobGuard&& other) noexcept
    : registry_(other.registry_), id_(std::move(other.id_)), state_(std::move(other.state_)) {
    other.registry_ = nullptr;
}

JobGuard::~JobGuard() { finish(); }

void JobGuard::finish() {
    if (registry_ == nullptr) return;
    {
        std::lock_guard guard(registry_->lock);
        auto it = registry_->jobs.find(id_);
        // Only this job's own entry: a successor registered under the same id keeps running.
        if (it != registry_->jobs.end() && it->second == state_) registry_->jobs.erase(it);
    }
    registry_ = nullptr;
    if (state_) state_->close_only();
}

bool JobGuard::cancelled() const {
    if (!state_) return true;
    std::lock_guard guard(state_->lock);
    return state_->raised || state_->closed;
}

asio::awaitable<void> JobGuard::wait_cancelled() const {
    std::shared_ptr<CancelState> state = state_;
    if (!state) co_return;
    auto ex = co_await asio::this_coro::executor;
    auto ch = std::make_shared<WakeChannel>(ex, 1);
    {
        std::lock_guard guard(state->lock);
        if (state->raised || state->closed) co_return;
        state->waiters.push_back(ch);
    }
    // Whatever way the wait ends, this waiter leaves the list.
    struct Leave {
        std::shared_ptr<CancelState> state;
        std::shared_ptr<WakeChannel> ch;
        ~Leave() {
            std::lock_guard guard(state->lock);
            auto& w = state->waiters;
            w.erase(std::remove(w.begin(), w.end(), ch), w.end());
        }
    } leave{state, ch};
    auto [ec, value] = co_await ch->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    (void)value;
    if (ec) {
        // The wait itself was cancelled (it lost a race); that is not a cancel of the job.
        std::lock_guard guard(state->lock);
        if (!state->raised && !state->closed) throw asio::system_error(asio::error::operation_aborted);
    }
}

JobGuard job_register(JobRegistry& registry, std::string id) {
    auto state = std::make_shared<CancelState>();
    std::shared_ptr<CancelState> older;
    {
        std::lock_guard guard(registry.lock);
        auto [it, fresh] = registry.jobs.try_emplace(id, state);
        if (!fresh) {
            older = std::move(it->second);
            it->second = state;
        }
    }
    // The older job is told to cancel and its sending side is gone from the registry.
    if (older) older->raise(true);
    return JobGuard(registry, std::move(id), std::move(state));
}

bool job_cancel(JobRegistry& registry, const std::string& id) {
    std::lock_guard guard(registry.lock);
    auto it = registry.jobs.find(id);
    if (it == registry.jobs.end()) return false;
    CancelState& state = *it->second;
    {
        std::lock_guard state_guard(state.lock);
        // A job that already let go of its signal is no longer listening.
        if (state.closed) return false;
    }
    state.raise(false);
    return true;
}

}  // namespace mirvane_lib
