// Device tokens: a signed mark, given to a client at each successful password sign-in, that lets
// that client's later attempts at the same account be judged on their own, by the token, instead
// of sharing the strict account-wide and address-wide limits that guessers run into. An owner who
// signed in once from a device is then never held up by others guessing at their account or
// sharing their network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace service {

inline constexpr std::int64_t kDeviceTokenLife = 180LL * 24 * 3600;
// The site's cookie that carries the token in a browser.
inline constexpr const char* kDeviceCookie = "mvn_device";

class DeviceTokens {
public:
    // The HMAC key lives in `path`, readable by the service alone.
    explicit DeviceTokens(std::string path);

    // Reads the key, or makes and stores one when there is none. False when neither works.
    bool load();

    // A new token for the account, valid until `now` + kDeviceTokenLife.
    std::string issue(const std::string& account_id, std::int64_t now) const;
    // The token's own identity (the key its attempts are counted under) when `token` was made by
    // this service for `account_id` and has not expired; nothing otherwise.
    std::optional<std::string> check(const std::string& token, const std::string& account_id, std::int64_t now) const;

private:
    std::string mac(const std::string& payload) const;

    std::string path_;
    std::string key_;
};

}  // namespace service
