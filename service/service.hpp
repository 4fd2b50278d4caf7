// What every route of the service shares: its settings, clock, database, signing keys and the
// sign-in attempt counts.
#pragma once

#include <cstdint>
#include <string>

#include "clock.hpp"
#include "db.hpp"
#include "device_tokens.hpp"
#include "keys.hpp"
#include "outbound.hpp"
#include "rate_limit.hpp"
#include "stock.hpp"

namespace service {

// The sign-in client that the desktop program presents. The web site's configuration publishes it,
// and it is the only client the service knows.
inline constexpr const char* kClientId = "mvn_Q7rWk2Lx9PcT4hZbN8aYeD";
inline constexpr const char* kScopes = "openid profile email offline_access api.drive.appfolder";
inline constexpr const char* kDriveScope = "api.drive.appfolder";

inline constexpr std::int64_t kCodeLife = 60;
inline constexpr std::int64_t kAuthRequestLife = 15 * 60;
// Sign-in and approval pages waiting for an answer that one address may have; a new page replaces
// the address's oldest.
inline constexpr std::int64_t kPendingPerAddress = 20;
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
    // Test builds only (--loopback-host HOST=PORT): fetches of https://HOST/ go to a stand-in.
    LoopbackHosts loopback_hosts;
};

struct Service {
    Service(Config c);

    Config config;
    std::string issuer;  // public_url without a trailing "/"
    Clock clock;
    Db db;
    SigningKeys keys;
    // Sign-in attempts without a device token of the account: five wrong passwords shut out one
    // address from one account for the window; many at one account, or from one address, space
    // further attempts half a minute apart, so guessing stays slow while an owner on a new device
    // is only held up, never shut out.
    RateLimiter limiter;
    // Attempts that present a valid device token of the account are counted per token alone: what
    // others do at the account or from the owner's network never holds them up.
    DeviceTokens devices;
    RateLimiter device_limiter;
    RateLimiter signups;  // new accounts per client address
    RateLimiter resets;   // password-reset requests per account and per client address
};

// Creates the tables when they are missing.
void create_schema(Db& db);

}  // namespace service
