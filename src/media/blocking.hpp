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

// Runs a copy of `fn` on the blocking pool; nothing when it threw. `fn` is a named object, as every
// hand-off into a coroutine takes its work (core/runtime.hpp says why).
template <class Fn>
asio::awaitable<std::optional<std::invoke_result_t<std::decay_t<Fn>&>>> on_pool(Runtime& runtime, Fn&& fn) {
    require_named_work<Fn>();
    using Work = std::decay_t<Fn>;
    using R = std::invoke_result_t<Work&>;
    auto work = std::make_shared<Work>(fn);
    auto ex = co_await asio::this_coro::executor;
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
    co_return co_await await_initiation<void(std::error_code, std::optional<R>)>(initiation);
}

}  // namespace mirvane_lib::media
