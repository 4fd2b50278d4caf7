// Counts attempts (failed sign-ins, sign-ups, reset requests, pairing codes) per account, per client
// address and per pair of the two over a sliding window, in the database, and says how long a
// caller must wait before the next attempt is heard. `take` judges and counts an attempt in one
// transaction, so attempts made in parallel cannot all pass the same judgement.
#pragma once

#include <cstdint>
#include <string>

#include "core/db.hpp"

namespace service {

// The client address as attempts are counted: an IPv6 address by its /64 network, all of which one
// machine may hold (as the server counts connections); any other text as it is.
std::string client_network(const std::string& address);

struct RateRules {
    std::int64_t window = 15 * 60;  // seconds an attempt counts
    std::size_t per_pair = SIZE_MAX;  // attempts at one account from one address in the window
    std::size_t per_account = 5;      // attempts at one account in the window, from anywhere
    std::size_t per_address = 20;     // attempts from one client address in the window
    // When above zero, passing `per_account` or `per_address` spaces attempts this many seconds
    // apart instead of refusing them for the rest of the window: an owner is told a short wait
    // rather than the rest of the window, though a guesser may take the next free moment first.
    std::int64_t spacing = 0;
};

class RateLimiter {
public:
    // `scope` keeps the counts of each use apart in the one table.
    RateLimiter(Db& db, std::string scope, RateRules rules);

    // Seconds until the next attempt for this account from this address may be tried; 0 when now.
    std::int64_t wait_for(const std::string& account, const std::string& address, std::int64_t now);
    void record_failure(const std::string& account, const std::string& address, std::int64_t now);
    // Judges and counts one attempt at once: 0 when it may go ahead (and it counts from now on),
    // else the seconds to wait (and nothing is counted).
    std::int64_t take(const std::string& account, const std::string& address, std::int64_t now);
    // An attempt that succeeded: it, and the pair's earlier failures, no longer count. Attempts at the
    // account from other addresses stay counted.
    void record_success(const std::string& account, const std::string& address);
    // One attempt recorded at `at` no longer counts; the pair's other attempts stay.
    void forgive_one(const std::string& account, const std::string& address, std::int64_t at);

private:
    // Each takes the address as given and counts it by its network.
    std::int64_t wait_locked(const std::string& account, const std::string& address, std::int64_t now);
    void insert_locked(const std::string& account, const std::string& address, std::int64_t now);

    Db& db_;
    std::string scope_;
    RateRules rules_;
};

}  // namespace service
