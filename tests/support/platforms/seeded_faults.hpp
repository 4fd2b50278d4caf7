// Faults that an upload stand-in throws in by itself, either at points a test names or at random
// points drawn from a seed, so that a failing run can be replayed from its seed alone. A fault
// either comes before the platform does anything (5xx, 429, a connection dropped at once) or after
// it has done the work and lost the answer, which is the case that tests resumption hardest.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include <httplib.h>

namespace test_support::platforms {

enum class SeededFault : std::uint8_t { none, server_error, rate_limited, drop_before, drop_after };

class SeededFaults {
public:
    // Every request of a faulty kind has `rate` in 1000 chances of meeting a fault.
    void seed(std::uint64_t seed, int rate) {
        std::lock_guard hold(lock_);
        random_.seed(seed);
        rate_ = rate;
    }
    void off() {
        std::lock_guard hold(lock_);
        rate_ = 0;
    }

    // Drawn once per request. `may_lose_answer` is false for requests that the platform cannot
    // take twice without harm (a post): their faults all come before the work.
    SeededFault draw(bool may_lose_answer = true) {
        std::lock_guard hold(lock_);
        if (rate_ <= 0) return SeededFault::none;
        if (std::uniform_int_distribution<int>(0, 999)(random_) >= rate_) return SeededFault::none;
        int kind = std::uniform_int_distribution<int>(0, may_lose_answer ? 3 : 2)(random_);
        ++thrown_;
        switch (kind) {
            case 0: return SeededFault::server_error;
            case 1: return SeededFault::rate_limited;
            case 2: return SeededFault::drop_before;
            default: return SeededFault::drop_after;
        }
    }
    int thrown() const {
        std::lock_guard hold(lock_);
        return thrown_;
    }

    // Answers a fault that comes before the work; false when there is none to answer.
    static bool answer_before(SeededFault fault, httplib::Response& res) {
        switch (fault) {
            case SeededFault::none:
            case SeededFault::drop_after:
                return false;
            case SeededFault::server_error:
                res.status = 500;
                res.set_content(R"({"title":"Internal Server Error"})", "application/json");
                return true;
            case SeededFault::rate_limited:
                res.status = 429;
                res.set_header("Retry-After", "2");
                res.set_content(R"({"title":"Too Many Requests"})", "application/json");
                return true;
            case SeededFault::drop_before:
                drop(res);
                return true;
        }
        return false;
    }
    // The head promises a body that never comes: the client sees the answer break off.
    static void drop(httplib::Response& res) {
        res.status = 200;
        res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }

private:
    mutable std::mutex lock_;
    std::mt19937_64 random_;
    int rate_ = 0;
    int thrown_ = 0;
};

}  // namespace test_support::platforms
