// The service's one clock: wall-clock seconds from the Unix epoch, which a test build can move
// forward to reach expiry without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace service {

class Clock {
public:
    std::int64_t now() const { return now_ms() / 1000; }
    std::int64_t now_ms() const {
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        return real + offset_ms_.load();
    }
    void advance(std::int64_t seconds) { offset_ms_ += seconds * 1000; }

private:
    std::atomic<std::int64_t> offset_ms_{0};
};

}  // namespace service
