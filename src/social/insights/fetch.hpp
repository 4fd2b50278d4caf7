// Fetching the recent posts of one connected account with their numbers: the dispatch by
// platform, what every fetcher gives back, and the readers all of them share for platform answers.
// Blocking: the refresh runs on the network pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/insights/cache.hpp"
#include "social/store.hpp"

namespace mirvane_lib::social {

// What a fetch found: the posts in the platform's order and at most one note about the account.
struct FetchedPosts {
    std::vector<FetchedPost> posts;
    std::optional<std::string> note;

    friend bool operator==(const FetchedPosts&, const FetchedPosts&) = default;
};
using FetchOutcome = Result<FetchedPosts>;

// `known_ids`: the remote ids of the cached posts of this account, in cache order. The fetchers
// that cannot list an account's posts ask about these instead, and keep them where they would
// skip other posts.
FetchOutcome fetch_platform_posts(SocialState& state, const Account& account,
                                  const std::vector<std::string>& known_ids);

// One per platform, each in src/social/providers/<platform>_posts.cpp. Each asks
// authorized_request once at its start and sends every request through send_with_retries with no
// control, so a fetch cannot be paused; a 401 comes back to the fetcher, which decides.
FetchOutcome fetch_youtube_posts(SocialState& state, const Account& account);
FetchOutcome fetch_tiktok_posts(SocialState& state, const Account& account, const std::vector<std::string>& known_ids);
FetchOutcome fetch_instagram_posts(SocialState& state, const Account& account,
                                   const std::vector<std::string>& known_ids);
FetchOutcome fetch_facebook_posts(SocialState& state, const Account& account,
                                  const std::vector<std::string>& known_ids);
FetchOutcome fetch_x_posts(SocialState& state, const Account& account, const std::vector<std::string>& known_ids);
FetchOutcome fetch_linkedin_posts(SocialState& state, const Account& account,
                                  const std::vector<std::string>& known_ids);

// Readers of platform answers. Numbers from outside are taken only when they are what they claim
// to be; anything else is absent, so no snapshot ever stores a negative count or a NaN.

// A count: a JSON integer from 0 to 2^64 - 1 written without fraction or exponent.
std::optional<std::uint64_t> read_count(const nlohmann::json& value);
// A finite, non-negative JSON number (watch minutes, lengths in seconds).
std::optional<double> read_amount(const nlohmann::json& value);
// The text of a JSON string.
std::optional<std::string> read_text(const nlohmann::json& value);
// A time text in RFC 3339; 0 when missing or unreadable.
std::int64_t read_time(const nlohmann::json& value);
// The first `count` characters (Unicode scalar values) of a text; a shorter text whole.
std::string first_characters(std::string_view text, std::size_t count = 120);
// The member of an object, null when the value is not an object or has no such member.
const nlohmann::json& member_of(const nlohmann::json& value, const char* name);

}  // namespace mirvane_lib::social
