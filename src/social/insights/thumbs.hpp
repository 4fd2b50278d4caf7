// Pictures kept in the social-thumbs cache folder: post thumbnails and account avatars, one file
// per picture address. Blocking.
#pragma once

#include <optional>
#include <string>

#include "social/store.hpp"

namespace mirvane_lib::social {

inline constexpr std::uint64_t kPictureLimit = 8ull * 1024 * 1024;

// The full path of the local copy of the picture at `address`, fetched when there is none yet; none
// when it could not be had. Nothing is kept that is not a JPEG, PNG, GIF or WebP picture of at most
// kPictureLimit bytes, and no half-written file is ever left under the final name.
std::optional<std::string> cache_social_image(SocialState& state, const std::string& address);

// Fetches the missing thumbnails of every cached post, one after another, and stores their paths.
void cache_post_thumbnails(SocialState& state);

}  // namespace mirvane_lib::social
