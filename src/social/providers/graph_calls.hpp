// The small pieces the Instagram and Facebook upload routines share: one Graph API request sent
// with retries under the job's control, its answer as JSON, readers of the session and of answer
// members, and the pause between processing polls. Blocking.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/request.hpp"
#include "social/uploads/context.hpp"

namespace mirvane_lib::social::graph {

// The Facebook web site, where a published Reel or Page video can be seen.
inline constexpr const char* kFacebookWeb = "https://www.facebook.com";

struct Reply {
    long status = 0;
    nlohmann::json body;  // null when the body is not JSON
    bool ok() const { return status >= 200 && status <= 299; }
};

// A URL-encoded form, fields in the given order, 30 s.
PlatformRequest post_form(std::string url, const Pairs& fields);
// A GET with the pairs as its query, 30 s.
PlatformRequest get(std::string url, const Pairs& query);
// The same request for every attempt, raced against the job's control.
Result<Reply> send(UploadContext& context, const PlatformRequest& request);

// Whether Facebook has published (or scheduled) the Reel or Page video: its status's publishing
// phase has begun or ended. What a finish whose answer was lost is checked against.
Result<bool> facebook_video_published(UploadContext& context, const std::string& video_id);

// The two ends of a Reel's or Page video's finish as the post-once road reads them: the video
// itself once Facebook has published it, and the video once a finish was answered with success.
Result<std::optional<std::string>> facebook_video_if_published(UploadContext& context, const std::string& video_id);
Result<std::string> facebook_finish_answer(const PlatformAnswer& answer, const std::string& video_id);

// The member as text; none when the value is not an object, lacks it or holds no text there.
std::optional<std::string> text(const nlohmann::json& value, std::string_view name);
// True only when the session holds the member as the JSON value true.
bool session_flag(const Job& job, std::string_view name);
// The pause after processing poll n, counted from 0: 3 + min(2n, 27) seconds.
std::chrono::seconds poll_pause(int n);

}  // namespace mirvane_lib::social::graph
