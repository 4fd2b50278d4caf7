// One Graph API request of an upload job, and the readers its routines share.
#include "social/providers/graph_calls.hpp"

#include <algorithm>

#include "social/store.hpp"
#include "social/tokens.hpp"

namespace mirvane_lib::social::graph {

// Builds Graph requests, sends them under the upload job's control and reads the answers for the
// upload routines. An HTTP refusal comes back from send as an ordinary Reply, so callers must
// check ok() before using the body. The finish step rests on two of these functions, handed to
// create_once: facebook_finish_answer reads an answer that arrived, and
// facebook_video_if_published asks about the video when none did.
PlatformRequest post_form(std::string url, const Pairs& fields) {
    return PlatformRequest{.method = "POST", .url = std::move(url),
                           .headers = {{"content-type", "application/x-www-form-urlencoded"}},
                           .body = form_encode(fields)};
}

PlatformRequest get(std::string url, const Pairs& query) {
    return PlatformRequest{.method = "GET", .url = with_query(std::move(url), query),
                           .headers = {{"accept", "application/json"}}};
}

Result<Reply> send(UploadContext& context, const PlatformRequest& request) {
    // Capturing by reference is enough, as the step is used only during this call; each run
    // returns a fresh copy of the request.
    auto step = [&request] { return request; };
    PlatformAnswer answer = TRY(send_upload_request(context, step));
    return Reply{.status = answer.status, .body = parse_json_body(answer.body)};
}

Result<bool> facebook_video_published(UploadContext& context, const std::string& video_id) {
    std::string token = TRY(authorized_request(context.social, context.job.account));
    Reply reply = TRY(send(context, get(context.social.net.facebook_graph + "/" + path_segment(video_id),
                                        {{"fields", "status"}, {"access_token", token}})));
    if (!reply.ok()) return platform_error(Platform::facebook, reply.status, reply.body);
    const nlohmann::json* status = reply.body.is_object() && reply.body.contains("status") ? &reply.body["status"] : nullptr;
    // An unclear answer must be an error and not false: false tells create_once that nothing was
    // published, which lets the finish go out again.
    if (status == nullptr) return AppError::platform("Facebook didn't say how far the video is.");
    const nlohmann::json* phase =
        status->is_object() && status->contains("publishing_phase") ? &(*status)["publishing_phase"] : nullptr;
    if (phase == nullptr) return AppError::platform("Facebook didn't say how far the video is.");
    auto state = text(*phase, "status");
    auto publish = text(*phase, "publish_status");
    // Either member is enough, and an absent one compares unequal to every text. A phase with none
    // of these four values counts as not published.
    return state == "complete" || state == "in_progress" || publish == "published" || publish == "scheduled";
}

Result<std::optional<std::string>> facebook_video_if_published(UploadContext& context, const std::string& video_id) {
    if (TRY(facebook_video_published(context, video_id))) return std::optional<std::string>(video_id);
    return std::optional<std::string>();
}

Result<std::string> facebook_finish_answer(const PlatformAnswer& answer, const std::string& video_id) {
    if (answer.status < 200 || answer.status > 299)
        return platform_error(Platform::facebook, answer.status, parse_json_body(answer.body));
    // The body of a successful finish isn't read; the id is the one stored since the start phase.
    return video_id;
}

std::optional<std::string> text(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return std::nullopt;
    // A member of another type counts as absent: a video_id sent as the number 123 gives none.
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool session_flag(const Job& job, std::string_view name) {
    if (!job.session.is_object()) return false;
    auto it = job.session.find(name);
    return it != job.session.end() && it->is_boolean() && it->get<bool>();
}

// Grows by 2 s a poll up to a cap: 3 s for n = 0, 13 s for n = 5, 30 s from n = 14 on. The 60
// polls of a Reel thus pause for about 27 minutes in total.
std::chrono::seconds poll_pause(int n) { return std::chrono::seconds(3 + std::min(2 * n, 27)); }

}  // namespace mirvane_lib::social::graph
