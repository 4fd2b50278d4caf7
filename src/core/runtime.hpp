// The shared asynchronous runtime: one multi-threaded io_context for tasks, timers, sockets and
// child processes, a pool for blocking file work (file I/O, fingerprints, saves), and a pool of
// its own for network transfers, whose waits can last many seconds and must never hold up a save.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio.hpp>

#include "core/error.hpp"

namespace mirvane_lib {

class Runtime {
public:
    // `threads` 0 means the number of hardware threads this process may use.
    explicit Runtime(unsigned threads = 0, unsigned blocking_threads = 4, unsigned network_threads = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking() { return blocking_; }
    asio::thread_pool& network() { return network_; }

    // Stops the workers and joins them; pending tasks are dropped.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    asio::thread_pool network_;
    std::vector<std::thread> workers_;
};

// Number of hardware threads this process may run on (its CPU affinity), at least 1.
unsigned usable_threads();

// Runs `fn` on `pool` and resumes the awaiting coroutine, on its own executor, with the
// result; an exception thrown by `fn` is rethrown there (for a result type that cannot be made
// empty, `fn` must not throw: on_blocking_pool_checked below guarantees that).
// This is deliberately not a coroutine itself: g++ 12 copies a coroutine's by-value parameters
// byte for byte, which corrupts lambdas that capture short strings.
template <class Fn>
auto on_thread_pool(asio::thread_pool& pool, Fn fn) {
    using R = std::invoke_result_t<Fn&>;
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [&pool](auto handler, Fn f) {
            auto ex = asio::get_associated_executor(handler);
            asio::post(pool, [h = std::move(handler), f = std::move(f), ex]() mutable {
                std::exception_ptr error;
                std::optional<R> value;
                try {
                    value.emplace(f());
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(ex, [h = std::move(h), error, v = std::move(value)]() mutable {
                    if (error) {
                        if constexpr (std::is_default_constructible_v<R>)
                            std::move(h)(error, R{});
                        else
                            std::abort();
                    } else
                        std::move(h)(nullptr, std::move(*v));
                });
            });
        },
        asio::use_awaitable, std::move(fn));
}

template <class Fn>
auto on_blocking_pool(Runtime& rt, Fn fn) {
    return on_thread_pool(rt.blocking(), std::move(fn));
}

// The same for a blocking network transfer, on the network pool.
template <class Fn>
auto on_network_pool(Runtime& rt, Fn fn) {
    return on_thread_pool(rt.network(), std::move(fn));
}

// Runs a job answering Result<T> on the blocking pool; a job that throws answers the io error
// "interrupted", as every command that waits on the pool reports it.
template <class T, class Fn>
auto on_blocking_pool_checked(Runtime& rt, Fn fn) {
    auto job = [f = std::move(fn)]() mutable -> Result<T> {
        try {
            return f();
        } catch (...) {
            return AppError::io("interrupted");
        }
    };
    return on_blocking_pool(rt, std::move(job));
}

}  // namespace mirvane_lib
