// The pieces of YouTube's resumable upload that stand on their own: reading YouTube's answer to a
// byte request or status query, and the UTC time text YouTube takes for a scheduled video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib::social {

// What YouTube's answer says about the upload session.
struct UploadComplete {
    nlohmann::json video;  // the video resource
};
struct ResumeAt {
    std::uint64_t offset = 0;  // the next byte YouTube expects
};
struct SessionGone {};
using ResumeAnswer = std::variant<UploadComplete, ResumeAt, SessionGone>;

Result<ResumeAnswer> parse_youtube_upload_status(long status, const std::optional<std::string>& range,
                                                 const nlohmann::json& body);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; times before 1970 count back from the epoch.
std::string format_rfc3339(std::int64_t seconds);

}  // namespace mirvane_lib::social
