// Connecting a social account through the browser (authorisation code, PKCE where the platform
// uses it, the loopback listener) and revoking an account's tokens when it is disconnected.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// The desktop's default browser; answers at once whether it started.
bool open_address_in_browser(const std::string& address);

// The authorisation address of one connection attempt.
std::string social_authorize_address(const struct PlatformConfig& config, const std::string& redirect,
                                     const std::string& state_text, const std::string& challenge);

// Runs the whole connection and answers the accounts it stored, as they now stand in the list.
Result<std::vector<Account>> social_connect(SocialState& state, const std::string& platform_text);

// Sends the platform's revocation of the credential once, 8 s at most; the outcome is not read.
void revoke_credential(SocialState& state, const Account& account, const Credential& credential);

}  // namespace mirvane_lib::social
