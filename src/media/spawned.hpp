// A task started on an executor whose answer is awaited later, possibly by another coroutine:
// tasks start at once and run side by side, and their answers are collected in any chosen order.
// Include only from .cpp files (it pulls in Asio).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio.hpp>

#include "core/runtime.hpp"

namespace mirvane_lib::media {

template <class T>
class Spawned {
public:
    // Nothing when the task ended without an answer (it threw or was dropped).
    asio::awaitable<std::optional<T>> get() {
        auto self = state_;
        auto initiation = [self](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                std::function<void()> wake = [shared, ex] {
                    asio::post(ex, [shared]() mutable { std::move(*shared)(std::error_code{}); });
                };
                std::unique_lock guard(self->lock);
                if (self->done) {
                    guard.unlock();
                    wake();
                    return;
                }
                self->waiter = std::move(wake);
            };
        co_await await_initiation<void(std::error_code)>(initiation);
        std::lock_guard guard(state_->lock);
        co_return std::move(state_->value);
    }

    struct State {
        std::mutex lock;
        bool done = false;
        std::optional<T> value;
        std::function<void()> waiter;

        void finish(std::optional<T> v) {
            std::unique_lock guard(lock);
            value = std::move(v);
            done = true;
            auto w = std::move(waiter);
            guard.unlock();
            if (w) w();
        }
        ~State() = default;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
    T value = co_await std::move(task);
    std::optional<T> out(std::move(value));
    co_return out;
}

// Starts `task` on `ex` at once.
template <class T, class Executor>
Spawned<T> spawn_task(Executor ex, asio::awaitable<T> task) {
    Spawned<T> s;
    auto state = s.state_;
    // A guard that finishes the state with nothing if the coroutine is destroyed unfinished.
    struct Finisher {
        std::shared_ptr<typename Spawned<T>::State> state;
        ~Finisher() {
            if (state) state->finish(std::nullopt);
        }
    };
    auto finisher = std::make_shared<Finisher>();
    finisher->state = state;
    // The answer travels in an optional, so that T need not be default-constructible.
    asio::co_spawn(ex, as_optional(std::move(task)), [finisher](std::exception_ptr error, std::optional<T> value) {
        auto st = std::move(finisher->state);
        if (error)
            st->finish(std::nullopt);
        else
            st->finish(std::move(value));
    });
    return s;
}

}  // namespace mirvane_lib::media
