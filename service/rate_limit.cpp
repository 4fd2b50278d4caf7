// Sliding-window counts of failed sign-ins.
#include "rate_limit.hpp"

#include <algorithm>

namespace service {

std::int64_t RateLimiter::wait_in(std::unordered_map<std::string, Times>& table, const std::string& key,
                                  std::size_t limit, std::int64_t now) {
    auto it = table.find(key);
    if (it == table.end()) return 0;
    Times& times = it->second;
    while (!times.empty() && times.front() + rules_.window <= now) times.pop_front();
    if (times.empty()) {
        table.erase(it);
        return 0;
    }
    if (times.size() < limit) return 0;
    // The attempt that makes room again is the one `limit` places from the newest.
    return times[times.size() - limit] + rules_.window - now;
}

std::int64_t RateLimiter::wait_for(const std::string& account, const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    return std::max(wait_in(accounts_, account, rules_.per_account, now),
                    wait_in(addresses_, address, rules_.per_address, now));
}

void RateLimiter::record_failure(const std::string& account, const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Many addresses or made-up accounts must not grow the tables without bound.
    if (accounts_.size() + addresses_.size() > 100000) prune(now);
    accounts_[account].push_back(now);
    addresses_[address].push_back(now);
}

void RateLimiter::record_success(const std::string& account) {
    std::lock_guard lock(mutex_);
    accounts_.erase(account);
}

void RateLimiter::prune(std::int64_t now) {
    for (auto* table : {&accounts_, &addresses_})
        std::erase_if(*table, [&](const auto& entry) { return entry.second.back() + rules_.window <= now; });
}

}  // namespace service
