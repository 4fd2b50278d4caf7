// What every route of the service shares: its settings, clock, database, signing keys and the
// sign-in attempt counts.
#pragma once

#include <cstdint>
#include <string>

#include "account/device_tokens.hpp"
#include "account/keys.hpp"
#include "account/rate_limit.hpp"
#include "core/clock.hpp"
#include "core/db.hpp"
#include "core/outbound.hpp"
#include "site/pages.hpp"
#include "stock/stock.hpp"

namespace service {

// The sign-in client that the desktop program presents. The web site's configuration publishes it,
// and it is the only client the service knows.
inline constexpr const char* kClientId = "mvn_Q7rWk2Lx9PcT4hZbN8aYeD";
inline constexpr const char* kScopes = "openid profile email offline_access api.drive.appfolder";
inline constexpr const char* kDriveScope = "api.drive.appfolder";

inline constexpr std::int64_t kCodeLife = 60;
inline constexpr std::int64_t kAuthRequestLife = 15 * 60;
inline constexpr std::int64_t kAccessLife = 15 * 60;
inline constexpr std::int64_t kIdTokenLife = 60 * 60;
inline constexpr std::int64_t kRefreshLife = 30LL * 24 * 3600;
inline constexpr std::int64_t kResetLife = 60 * 60;

struct Config {
    std::string host = "127.0.0.1";
    int port = 8740;
    std::string data_dir = "mirvane-service-data";
    std::string public_url;  // the issuer; http://host:port when not given
    std::int64_t max_file = 2147483648LL;      // per-file limit of the drive (413 above it)
    std::int64_t quota = 10LL * 1073741824LL;  // per-account drive quota (507 above it)
    std::string social_settings;  // the social platforms' clients and secrets; empty: none
    // How long the relay holds a computer's poll (and an assistant's wait for an answer) open.
    // The program gives up on a poll after 40 seconds, so this stays well below that.
    std::int64_t relay_hold = 25;
    StockConfig stock;
    std::string releases_dir;  // the release feed's folder; empty: no releases are served
    // Connections kept open at once, in all and from one address; 0: what the descriptor limit
    // leaves room for, and an address's share of that (web::Limits).
    std::int64_t max_connections = 0;
    std::int64_t max_connections_per_address = 0;
    // Test builds only (--loopback-host HOST=PORT): fetches of https://HOST/ go to a stand-in.
    LoopbackHosts loopback_hosts;
    // Test builds only (--test-body-late-as-read-ends): see web::Limits::body_late_as_read_ends.
    bool body_late_as_read_ends = false;
    // Test builds only (--test-note-holds): see web::Limits::note_holds.
    bool note_holds = false;
};

struct Service {
    Service(Config c);

    Config config;
    std::string issuer;  // public_url without a trailing "/"
    Clock clock;
    Db db;
    SigningKeys keys;
    // Every sign-in attempt at an account counts here. Five wrong passwords shut out one address
    // from one account for the window; past ten at one account, or twenty from one address, further
    // attempts are spaced half a minute apart, so that guessing stays slow whatever the number of
    // addresses. While that spacing lasts, an owner without a device token has to wait for a free
    // moment like everyone else, and may lose it to a guesser: they are slowed, and under a steady
    // attack can be kept out; the password-reset link still works.
    RateLimiter limiter;
    // An attempt that presents a valid device token of the account, whose token has standing
    // (`device_limiter`: fewer than two failures in the past hour), is heard at once whatever others
    // do at the account or from the owner's network; it still counts in `limiter`, so that the
    // owner's devices and the guessers share the one budget of the account. A token that lost its
    // standing is judged like any other attempt. A few tokens per account, each with two failures
    // an hour, is all that a thief of tokens gains.
    DeviceTokens devices;
    RateLimiter device_limiter;
    RateLimiter signups;  // new accounts per client address
    RateLimiter resets;   // password-reset requests per account and per client address
    // Seals the sign-in and approval pages' requests (site/pages.hpp); made anew at each start.
    std::string page_key;
};

// Creates the tables when they are missing.
void create_schema(Db& db);

}  // namespace service
