#include "relay/wake.hpp"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace mirvane_lib::relay {

void WakeSignal::signal() {
    std::lock_guard hold(lock_);
    if (!waiting_) {
        pending_ = true;
        return;
    }
    // Cancelling a timer whose wait already ended (it ran out at this very moment) does nothing,
    // and the waiter reads its state afresh either way.
    asio::post(waiting_->get_executor(), [timer = waiting_] { timer->cancel(); });
    waiting_.reset();
}

asio::awaitable<void> WakeSignal::wait(std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, limit);
    {
        std::lock_guard hold(lock_);
        if (pending_) {
            pending_ = false;
            co_return;
        }
        waiting_ = timer;
    }
    co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    std::lock_guard hold(lock_);
    if (waiting_ == timer) waiting_.reset();
}

}  // namespace mirvane_lib::relay
