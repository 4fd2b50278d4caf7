// What one seeded fault run of an upload came to, filled in by the seeded runs for the fault
// benchmark, which runs many seeds and counts them; the tests check the same facts themselves.
// Also the moments at which a killed run kills its driver by the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

namespace upload_faults {

struct FaultRun {
    bool published = false;
    bool intact = false;       // the platform holds exactly the source
    std::int64_t beyond = 0;   // pieces sent beyond what the run's faults and stops allow
};

// Kills by the clock, drawn from a seed: at each start of the driver, the delay after which it is
// killed wherever it is, until `count` were drawn; after those the driver runs to its end. The
// delays spread over `longest`, about as long as a whole run takes, so that they land in
// requests, in chunks, between an answer and its save and in the writing of uploads.json alike.
class KillTimes {
public:
    KillTimes(std::uint64_t seed, int count, std::chrono::microseconds longest)
        : random_(seed ^ 0x6b696c6cULL), left_(count), longest_(longest) {}
    std::optional<std::chrono::microseconds> next() {
        if (left_ <= 0) return std::nullopt;
        --left_;
        return std::chrono::microseconds(static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(longest_.count())));
    }

private:
    std::mt19937_64 random_;
    int left_;
    std::chrono::microseconds longest_;
};

}  // namespace upload_faults
