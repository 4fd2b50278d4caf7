/*
 * Hands out permits to coroutines, either at once from the free count or later through a queue of
 * waiters. A released permit goes straight to the first waiter without raising the count, so a
 * free permit and a queued waiter never exist together. Whoever takes a waiter off the list under
 * the lock completes it, which keeps release and cancellation from both doing so. Permits hold a
 * plain pointer back, so the semaphore must outlive them.
 */
#include "core/semaphore.hpp"

#include <functional>

#include <asio.hpp>

#include "core/runtime.hpp"

namespace mirvane_lib {

struct AsyncSemaphore::Waiter {
    // Completes the waiting coroutine; called at most once, outside the lock.
    std::function<void(std::error_code, Permit)> complete;
};

std::size_t AsyncSemaphore::available() const {
    std::lock_guard guard(lock_);
    return free_;
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
    {
        std::lock_guard guard(lock_);
        if (free_ > 0 && waiters_.empty()) {
            --free_;
            co_return Permit(this);
        }
    }
    auto initiation = [this](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            // std::function needs a copyable target, and the handler can only be moved, so it is
            // shared.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto waiter = std::make_shared<Waiter>();
            waiter->complete = [shared, ex](std::error_code ec, Permit permit) {
                // The permit travels inside the posted job: if the waiter is gone by then, the
                // job's destruction gives it back.
                auto job = std::make_shared<Permit>(std::move(permit));
                asio::post(ex, [shared, job, ec]() mutable { std::move(*shared)(ec, std::move(*job)); });
            };
            std::unique_lock guard(lock_);
            // The lock was dropped after the first check, so a permit may have come back since;
            // queueing without looking again could wait for a release that never comes.
            if (free_ > 0 && waiters_.empty()) {
                --free_;
                guard.unlock();
                waiter->complete({}, Permit(this));
                return;
            }
            waiters_.push_back(waiter);
            guard.unlock();
            if (slot.is_connected())
                slot.assign([this, waiter](asio::cancellation_type) { cancel(waiter); });
        };
    co_return co_await await_initiation<void(std::error_code, Permit)>(initiation);
}

bool AsyncSemaphore::cancel(const std::shared_ptr<Waiter>& waiter) {
    std::unique_lock guard(lock_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (*it == waiter) {
            waiters_.erase(it);
            guard.unlock();
            waiter->complete(asio::error::operation_aborted, Permit());
            return true;
        }
    }
    // No longer queued: release has already taken this waiter and is giving it a permit.
    return false;
}

void AsyncSemaphore::release() {
    std::unique_lock guard(lock_);
    if (waiters_.empty()) {
        ++free_;
        return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    guard.unlock();
    next->complete({}, Permit(this));
}

}  // namespace mirvane_lib
