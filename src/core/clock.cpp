/*
 * Reads the system clock as whole seconds or milliseconds, turning negative readings into 0.
 */
#include "core/clock.hpp"

#include <chrono>

namespace mirvane_lib {

std::uint64_t unix_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // The sign is tested before the cast, because a negative count would wrap to a huge unsigned
    // value.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

long long unix_millis_now() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<long long>(ms);
}

}  // namespace mirvane_lib
