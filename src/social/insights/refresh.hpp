// The refresh behind social_refresh: every connected account's recent posts fetched in turn and
// merged into the posts cache, failures kept as the account's note, then the missing thumbnails.
// Blocking.
#pragma once

#include <optional>
#include <string>

#include "social/insights/cache.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// Refreshes the account with key `only`, or every connected account when none; answers the cache
// afterwards. Never fails: an account whose fetch fails keeps its posts and gets the error's
// sentence as its note.
PostCache refresh_posts(SocialState& state, const std::optional<std::string>& only);

}  // namespace mirvane_lib::social
