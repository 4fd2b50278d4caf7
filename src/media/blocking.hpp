// Blocking work (file reads, digests) on the runtime's blocking pool, resumed on the caller's
// executor. Include only from .cpp files (it pulls in Asio).
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <asio.hpp>

#include "core/runtime.hpp"

namespace mirvane_lib::media {

// Runs a copy of `fn` on the blocking pool; nothing when it threw. Pass a named function object:
// g++ 12 destroys a temporary closure given to a coroutine inside a co_await expression twice.
template <class Fn>
asio::awaitable<std::optional<std::invoke_result_t<Fn>>> on_pool(Runtime& runtime, const Fn& fn) {
    using R = std::invoke_result_t<Fn>;
    auto work = std::make_shared<Fn>(fn);
    auto ex = co_await asio::this_coro::executor;
    // The initiation is a named object: g++ 12 destroys closures that are temporaries of a co_await
    // expression twice.
    auto initiation = [&runtime, ex, work](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            asio::post(runtime.blocking(), [h, ex, work] {
                auto value = std::make_shared<std::optional<R>>();
                try {
                    value->emplace((*work)());
                } catch (...) {
                }
                asio::post(ex, [h, value] { std::move(*h)(std::error_code{}, std::move(*value)); });
            });
        };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, std::optional<R>)>(
        initiation, asio::use_awaitable);
}

}  // namespace mirvane_lib::media
