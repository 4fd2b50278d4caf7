// Counts failed sign-in attempts per account and per address over a sliding window and says how
// long a caller must wait before the next attempt is heard.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace service {

struct RateRules {
    std::int64_t window = 15 * 60;   // seconds a failure counts
    std::size_t per_account = 5;     // failures per account in the window
    std::size_t per_address = 20;    // failures per client address in the window
};

class RateLimiter {
public:
    explicit RateLimiter(RateRules rules = {}) : rules_(rules) {}

    // Seconds until the next attempt for this account from this address may be tried; 0 when now.
    std::int64_t wait_for(const std::string& account, const std::string& address, std::int64_t now);
    void record_failure(const std::string& account, const std::string& address, std::int64_t now);
    // A right password clears the account's count (the address keeps its own).
    void record_success(const std::string& account);

private:
    using Times = std::deque<std::int64_t>;
    std::int64_t wait_in(std::unordered_map<std::string, Times>& table, const std::string& key, std::size_t limit,
                         std::int64_t now);
    void prune(std::int64_t now);

    RateRules rules_;
    std::mutex mutex_;  // "limiter lock": both tables
    std::unordered_map<std::string, Times> accounts_;
    std::unordered_map<std::string, Times> addresses_;
};

}  // namespace service
