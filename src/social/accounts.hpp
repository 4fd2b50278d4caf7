// Listing and disconnecting connected accounts, and the account view every answer is written in.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// Compact JSON array of the accounts; never a token.
std::string write_accounts_view(const std::vector<Account>& accounts);

// Removes the account and every account connected through the same login, revokes and deletes
// their tokens, tells the uploads to forget their jobs, and answers the list that remains.
Result<std::vector<Account>> social_disconnect(SocialState& state, const std::string& key);

}  // namespace mirvane_lib::social
