// The access token of one connected account, renewed first when it is about to run out, one
// renewal at a time per account.
#pragma once

#include <string>

#include "core/error.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// The token to put into the caller's own request, or the error that stops the caller (reconnect
// when the account must be connected again).
Result<std::string> authorized_request(SocialState& state, const std::string& key);

// Whether a credential must be renewed before use at `now`.
bool needs_renewal(const Credential& credential, Platform platform, std::int64_t now);

}  // namespace mirvane_lib::social
