#include "media/slots.hpp"

#include <algorithm>

#include <asio.hpp>

#include "core/runtime.hpp"

namespace mirvane_lib::media {

unsigned media_slot_count(unsigned threads) { return std::clamp(threads / 3, 2u, 4u); }

asio::awaitable<AsyncSemaphore::Permit> acquire_media_slot() {
    // Made on first use and never destroyed: the slots live as long as the process.
    static AsyncSemaphore* slots = new AsyncSemaphore(media_slot_count(usable_threads()));
    co_return co_await slots->acquire();
}

}  // namespace mirvane_lib::media
