// Reading X's tweets into posts: only video tweets and tweets already in the cache are kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "social/insights/cache.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// One tweet of an answer's "data", with the answer's "includes"."media" list; none when the tweet
// is skipped.
std::optional<FetchedPost> parse_tweet(const nlohmann::json& tweet, const nlohmann::json& media,
                                       const std::vector<std::string>& known_ids, const Account& account);

}  // namespace mirvane_lib::social
