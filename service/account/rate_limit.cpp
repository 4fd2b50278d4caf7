// Sliding-window counts of attempts, kept in the database.
#include "account/rate_limit.hpp"

#include <algorithm>

#include <arpa/inet.h>

namespace service {

// Stores each attempt as a row in one shared table and works out waiting times from the rows still
// inside the window. The public methods take the database lock and reduce the address with
// client_network(), so that lookups match what was stored, then read, add or delete rows. take()
// joins the judgement and the insert in one transaction, while wait_for() and record_failure() do
// one half each.
std::string client_network(const std::string& address) {
    in6_addr bytes{};
    if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &bytes) != 1) return address;
    // Clears the lower 64 bits, so hosts in the same /64 end up with the same text.
    std::fill(bytes.s6_addr + 8, bytes.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return std::string(text) + "/64";
}

RateLimiter::RateLimiter(Db& db, std::string scope, RateRules rules) : db_(db), scope_(std::move(scope)), rules_(rules) {
    std::lock_guard lock(db_.lock());
    db_.exec(R"SQL(
CREATE TABLE IF NOT EXISTS attempts (
  scope TEXT NOT NULL,
  account TEXT NOT NULL,
  address TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS attempts_by_account ON attempts (scope, account, at);
CREATE INDEX IF NOT EXISTS attempts_by_address ON attempts (scope, address, at);
)SQL");
}

std::int64_t RateLimiter::wait_locked(const std::string& account, const std::string& address, std::int64_t now) {
    std::int64_t since = now - rules_.window;
    // Attempts in the window, newest first, of one key or pair; the wait until the attempt `limit`
    // places from the newest leaves the window, or until `spacing` after the newest.
    auto judge = [&](const char* where, std::size_t limit, bool spaced) -> std::int64_t {
        // SIZE_MAX means no limit of this kind, so the query is skipped.
        if (limit == SIZE_MAX) return 0;
        auto rows = db_.prepare(std::string("SELECT at FROM attempts WHERE scope = ?1 AND ") + where +
                                " AND at > ?4 ORDER BY at DESC LIMIT ?5");
        rows.bind(1, scope_).bind(2, account).bind(3, address).bind(4, since).bind(5, static_cast<std::int64_t>(limit));
        std::size_t count = 0;
        std::int64_t newest = 0, nth = 0;
        while (rows.step()) {
            if (count == 0) newest = rows.integer(0);
            nth = rows.integer(0);
            ++count;
        }
        if (count < limit) return 0;
        if (spaced) return std::max<std::int64_t>(0, newest + rules_.spacing - now);
        // With a limit of 5, a window of 900 and attempts at 200, 300, 400, 500 and 600, the fifth
        // newest is 200, so at 1000 the wait is 200 + 900 - 1000 = 100 seconds. At 1100 that
        // attempt no longer counts and four remain.
        return std::max<std::int64_t>(0, nth + rules_.window - now);
    };
    bool spaced = rules_.spacing > 0;
    // The longest of the three waits wins. Spacing does not soften the pair limit. Terms such as
    // ?3 = ?3 are true for any address and let the three queries share one set of parameters.
    return std::max({judge("account = ?2 AND address = ?3", rules_.per_pair, false),
                     judge("account = ?2 AND ?3 = ?3", rules_.per_account, spaced),
                     judge("address = ?3 AND ?2 = ?2", rules_.per_address, spaced)});
}

void RateLimiter::insert_locked(const std::string& account, const std::string& address, std::int64_t now) {
    // Attempts that left every window are of no more use.
    db_.prepare("DELETE FROM attempts WHERE scope = ?1 AND at <= ?2").bind(1, scope_).bind(2, now - rules_.window).run();
    db_.prepare("INSERT INTO attempts (scope, account, address, at) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, scope_)
        .bind(2, account)
        .bind(3, address)
        .bind(4, now)
        .run();
}

std::int64_t RateLimiter::wait_for(const std::string& account, const std::string& address, std::int64_t now) {
    std::lock_guard lock(db_.lock());
    return wait_locked(account, client_network(address), now);
}

void RateLimiter::record_failure(const std::string& account, const std::string& address, std::int64_t now) {
    std::lock_guard lock(db_.lock());
    Transaction tx(db_);
    insert_locked(account, client_network(address), now);
    tx.commit();
}

std::int64_t RateLimiter::take(const std::string& account, const std::string& address, std::int64_t now) {
    std::lock_guard lock(db_.lock());
    Transaction tx(db_);
    std::string network = client_network(address);
    std::int64_t wait = wait_locked(account, network, now);
    // A refused attempt leaves no row, so trying again too early does not lengthen the wait.
    if (wait == 0) insert_locked(account, network, now);
    tx.commit();
    return wait;
}

void RateLimiter::record_success(const std::string& account, const std::string& address) {
    std::lock_guard lock(db_.lock());
    db_.prepare("DELETE FROM attempts WHERE scope = ?1 AND account = ?2 AND address = ?3")
        .bind(1, scope_)
        .bind(2, account)
        .bind(3, client_network(address))
        .run();
}

// Times are whole seconds, so several attempts can share one `at`; the inner LIMIT 1 removes a
// single row. `at` must be the time the attempt was recorded with, otherwise nothing is deleted.
void RateLimiter::forgive_one(const std::string& account, const std::string& address, std::int64_t at) {
    std::lock_guard lock(db_.lock());
    db_.prepare(
           "DELETE FROM attempts WHERE rowid = (SELECT rowid FROM attempts WHERE scope = ?1 AND account = ?2 "
           "AND address = ?3 AND at = ?4 LIMIT 1)")
        .bind(1, scope_)
        .bind(2, account)
        .bind(3, client_network(address))
        .bind(4, at)
        .run();
}

}  // namespace service
