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

// Work handed into a coroutine: the one rule, and why.
//
// g++ 12 mishandles a class temporary made by aggregate initialisation (a lambda's closure, a
// record written with designated initialisers) that is part of a co_await expression: the
// coroutine keeps it in its frame and destroys it twice, so the strings and vectors it captured are
// freed twice and the program dies some time after the command answered. A named object in the
// coroutine's frame is handled correctly. So every hand-off that takes work into a coroutine (the
// pools below, the initiations awaited through await_initiation, and the helpers built on them)
// accepts the work only as an lvalue, a named object of its caller, and copies it: a temporary, or a
// std::move of a name, does not compile. A new hand-off calls require_named_work on its parameter's
// deduced type (taken as `Fn&&`). The test named_work_rule (tests/core/) keeps the rule checked.
template <class Work>
constexpr void require_named_work() {
    static_assert(std::is_lvalue_reference_v<Work>,
                  "hand the work over as a named object (an lvalue): g++ 12 destroys a temporary inside a "
                  "co_await expression twice; see core/runtime.hpp");
}

// Runs a copy of `fn` on `pool` and resumes the awaiting coroutine, on its own executor, with the
// result; an exception thrown by `fn` is rethrown there (for a result type that cannot be made
// empty, `fn` must not throw: on_blocking_pool_checked below guarantees that).
template <class Fn>
auto on_thread_pool(asio::thread_pool& pool, Fn&& fn) {
    require_named_work<Fn>();
    using Work = std::decay_t<Fn>;
    using R = std::invoke_result_t<Work&>;
    auto initiation = [&pool](auto handler, Work f) {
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
    };
    Work copy(fn);
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        std::move(initiation), asio::use_awaitable, std::move(copy));
}

// The same on the blocking pool (file work, digests, saves).
template <class Fn>
auto on_blocking_pool(Runtime& rt, Fn&& fn) {
    require_named_work<Fn>();
    return on_thread_pool(rt.blocking(), fn);
}

// The same for a blocking network transfer, on the network pool.
template <class Fn>
auto on_network_pool(Runtime& rt, Fn&& fn) {
    require_named_work<Fn>();
    return on_thread_pool(rt.network(), fn);
}

// Runs a job answering Result<T> on the blocking pool; a job that throws answers the io error
// "interrupted", as every command that waits on the pool reports it.
template <class T, class Fn>
auto on_blocking_pool_checked(Runtime& rt, Fn&& fn) {
    require_named_work<Fn>();
    auto job = [f = std::decay_t<Fn>(fn)]() mutable -> Result<T> {
        try {
            return f();
        } catch (...) {
            return AppError::io("interrupted");
        }
    };
    return on_blocking_pool(rt, job);
}

// Awaits an Asio initiation (a function object taking the completion handler) from a coroutine.
template <class Signature, class Initiation>
auto await_initiation(Initiation&& initiation) {
    require_named_work<Initiation>();
    return asio::async_initiate<decltype(asio::use_awaitable), Signature>(initiation, asio::use_awaitable);
}

}  // namespace mirvane_lib
