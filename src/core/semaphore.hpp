// A counting semaphore for coroutines: waiters are served first come, first served, and a waiter
// whose coroutine is cancelled leaves the queue without taking a permit.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

namespace mirvane_lib {

class AsyncSemaphore {
public:
    explicit AsyncSemaphore(std::size_t permits) : free_(permits) {}
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    // One permit, given back when destroyed, on every way out of its holder.
    class Permit {
    public:
        Permit() = default;
        explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
        Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                reset();
                owner_ = other.owner_;
                other.owner_ = nullptr;
            }
            return *this;
        }
        ~Permit() { reset(); }
        void reset() {
            if (owner_ != nullptr) owner_->release();
            owner_ = nullptr;
        }
        bool held() const { return owner_ != nullptr; }

    private:
        AsyncSemaphore* owner_ = nullptr;
    };

    asio::awaitable<Permit> acquire();
    std::size_t available() const;

    struct Waiter;

private:
    void release();
    bool cancel(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex lock_;
    std::size_t free_;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace mirvane_lib
