// Compiled by the named_work_rule tests, never linked: WORK_CASE 0 hands named work to every hand-off
// and must compile; every other case hands over a temporary and must be refused with the rule's
// own message.
#include <optional>
#include <string>

#include <asio.hpp>

#include "core/runtime.hpp"
#include "media/blocking.hpp"

namespace mirvane_lib {

asio::awaitable<int> hand_offs(Runtime& rt) {
    std::string text = "a capture long enough to live on the heap";
    auto work = [text] { return static_cast<int>(text.size()); };
    auto checked = [text]() -> Result<int> { return static_cast<int>(text.size()); };
    auto initiation = [](auto handler) { std::move(handler)(std::error_code{}); };
#if WORK_CASE == 0
    int total = co_await on_network_pool(rt, work);
    total += co_await on_blocking_pool(rt, work);
    total += (co_await on_blocking_pool_checked<int>(rt, checked)).value();
    total += (co_await media::on_pool(rt, work)).value_or(0);
    co_await await_initiation<void(std::error_code)>(initiation);
    co_return total;
#elif WORK_CASE == 1
    co_return co_await on_network_pool(rt, [text] { return static_cast<int>(text.size()); });
#elif WORK_CASE == 2
    co_return co_await on_blocking_pool(rt, std::move(work));
#elif WORK_CASE == 3
    co_return (co_await on_blocking_pool_checked<int>(rt, [text]() -> Result<int> { return 1; })).value();
#elif WORK_CASE == 4
    co_return (co_await media::on_pool(rt, [text] { return 1; })).value_or(0);
#elif WORK_CASE == 5
    co_await await_initiation<void(std::error_code)>([](auto handler) { std::move(handler)(std::error_code{}); });
    co_return 0;
#endif
}

}  // namespace mirvane_lib
