// The pieces of the LinkedIn upload that need no network: the commentary's escaping, the post's
// URN and address, and the video URN as one path segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "social/request.hpp"
#include "social/uploads/job.hpp"

namespace mirvane_lib::social {

// LinkedIn's little commentary language: hashtags become hashtag templates, every other reserved
// character is escaped, so a caption is shown as the user wrote it.
std::string escape_linkedin_commentary(std::string_view caption);
// The post's URN from the "x-restli-id" header, else from the body's "id".
std::optional<std::string> linkedin_post_id(const PlatformAnswer& answer);
PostResult linkedin_post_result(const std::string& urn);
// Form encoding: letters, digits and "*-._" kept, a space as "+", every other byte as %XX.
std::string linkedin_urn_segment(std::string_view urn);

}  // namespace mirvane_lib::social
