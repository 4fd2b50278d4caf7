// Device tokens: a signed mark, given to a client at each successful password sign-in, that lets
// that client's later attempts at the same account be heard while others guessing at the account
// or sharing the owner's network are made to wait. Each token is also recorded in the database
// with the generation of the password it was earned with: a new password (and so a reset) ends
// every token of the account, and an account keeps only its few most recent tokens, so that
// whoever once knew the password cannot hoard them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db.hpp"

namespace service {

inline constexpr std::int64_t kDeviceTokenLife = 180LL * 24 * 3600;
// Tokens an account keeps: a sign-in beyond them ends the account's token issued longest ago. A
// sign-in with a token replaces it, so each device holds one, and the one that goes is the device
// that signed in least recently; that device is not refused, it signs in as a new device would.
inline constexpr std::int64_t kDeviceTokensPerAccount = 5;
// The site's cookie that carries the token in a browser.
inline constexpr const char* kDeviceCookie = "mvn_device";

class DeviceTokens {
public:
    // The HMAC key lives in `path`, readable by the service alone; the tokens' records in `db`.
    DeviceTokens(Db& db, std::string path);

    // Reads the key, or makes and stores one when there is none. False when neither works.
    bool load();

    // A new token for the account, earned with the password of `generation`, valid until `now` +
    // kDeviceTokenLife. `replacing` (the identity of the token the client signed in with) ends.
    std::string issue(const std::string& account_id, std::int64_t generation, std::int64_t now,
                      const std::string& replacing = {});
    // The token's own identity (the key its attempts are counted under) when `token` was made by
    // this service for `account_id` under the password of `generation`, has not expired and is
    // still one of the account's tokens; nothing otherwise.
    std::optional<std::string> check(const std::string& token, const std::string& account_id, std::int64_t generation,
                                     std::int64_t now);

private:
    std::string mac(const std::string& payload) const;

    Db& db_;
    std::string path_;
    std::string key_;
};

// With the database lock held: every device token of the account stops working.
void end_device_tokens_locked(Db& db, const std::string& account_id);

}  // namespace service
