// Facebook Page Reels: start (Facebook names the video and its upload address), the bytes through
// the Graph byte-upload host, finish (published at once or scheduled), then the wait while
// Facebook processes it. Each phase reached is kept in the job's session.
#include <string>

#include "social/providers/create_once.hpp"
#include "social/providers/graph_calls.hpp"
#include "social/providers/meta_byte_upload.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/store.hpp"
#include "social/tokens.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

namespace {

constexpr Platform kFacebook = Platform::facebook;
constexpr int kReadyPolls = 60;

const nlohmann::json& member(const nlohmann::json& value, const char* name) {
    static const nlohmann::json none;
    if (!value.is_object()) return none;
    auto it = value.find(name);
    return it == value.end() ? none : *it;
}

// What Facebook says it holds of a resumed upload; a failed question changes nothing.
void correct_offset(UploadContext& context, const std::string& video_id, const std::string& token) {
    Job& job = context.job;
    auto reply = graph::send(context, graph::get(context.social.net.facebook_graph + "/" + path_segment(video_id),
                                                 {{"fields", "status"}, {"access_token", token}}));
    if (!reply.ok() || !reply->ok()) return;
    const nlohmann::json& held = member(member(member(reply->body, "status"), "uploading_phase"), "bytes_transferred");
    std::optional<std::uint64_t> bytes;
    if (held.is_number_unsigned()) bytes = held.get<std::uint64_t>();
    else if (held.is_number_integer() && held.get<std::int64_t>() >= 0) bytes = held.get<std::int64_t>();
    // The platform's count wins over ours, also when it is smaller.
    if (bytes) set_session_number(job, "offset", std::min(*bytes, job.size));
}

Result<void> wait_for_reel_ready(UploadContext& context, const std::string& video_id) {
    const SocialNet& net = context.social.net;
    for (int n = 0; n < kReadyPolls; ++n) {
        std::string token = TRY(authorized_request(context.social, context.job.account));
        graph::Reply reply = TRY(graph::send(context, graph::get(net.facebook_graph + "/" + path_segment(video_id),
                                                                 {{"fields", "status"}, {"access_token", token}})));
        if (!reply.ok()) return platform_error(kFacebook, reply.status, reply.body);
        const nlohmann::json& status = member(reply.body, "status");
        auto state = graph::text(status, "video_status");
        if (!state || state == "ready" || state == "published" || state == "scheduled") return {};
        if (state == "error") {
            const nlohmann::json& errors = member(member(status, "processing_phase"), "errors");
            std::optional<std::string> reason;
            if (errors.is_array() && !errors.empty()) reason = graph::text(errors.front(), "message");
            return AppError::platform("Facebook couldn't post it: " + reason.value_or("it couldn't be processed") + ".");
        }
        TRY(net.waits.sleep(graph::poll_pause(n), context.control_channel()));
    }
    add_job_note(context.job, "Facebook is still getting it ready. It will appear on the Page when it's done.");
    return {};
}

}  // namespace

// Why no step here can publish twice. The post is the video id handed out by the start and stored
// before any byte goes up; a start repeated after a lost answer gives an id that never gets a byte.
// Finish names the stored id, so it can make no second Reel, but Facebook may refuse to finish a
// published one, which would fail a job whose Reel is out: finish goes through create_once, and
// after a lost answer the video's publishing phase says whether it was published.
Result<PostResult> upload_facebook_reel(UploadContext& context) {
    Job& job = context.job;
    const SocialNet& net = context.social.net;
    std::string reels = net.facebook_graph + "/" + path_segment(account_remote_id(job.account)) + "/video_reels";

    if (auto video = session_text(job, "videoId")) {
        if (!graph::session_flag(job, "uploaded")) {
            std::string token = TRY(authorized_request(context.social, job.account));
            correct_offset(context, *video, token);
        }
    } else {
        std::string token = TRY(authorized_request(context.social, job.account));
        graph::Reply reply =
            TRY(graph::send(context, graph::post_form(reels, {{"upload_phase", "start"}, {"access_token", token}})));
        if (!reply.ok()) return platform_error(kFacebook, reply.status, reply.body);
        auto id = graph::text(reply.body, "video_id");
        if (!id) return AppError::platform("Facebook didn't start the upload.");
        std::string address = graph::text(reply.body, "upload_url")
                                  .value_or(std::string("https://") + kGraphByteUploadHost + "/video-upload/" +
                                            net.graph_version + "/" + path_segment(*id));
        UploadAddress checked = TRY(check_upload_address(address, {kGraphByteUploadHost}));
        // Saved before any byte goes out, so a restart continues this upload.
        set_session_text(job, "videoId", *id);
        set_session_text(job, "uploadUrl", checked.url);
        set_session_zero(job, "offset");
        report_upload_progress(context);
    }

    std::string video = session_text(job, "videoId").value_or("");
    if (!graph::session_flag(job, "uploaded")) {
        TRY(upload_meta_bytes(context, session_text(job, "uploadUrl").value_or(""), kFacebook));
        set_session_flag(job, "uploaded");
        report_upload_progress(context);
    }

    job.state = UploadState::processing;
    report_upload_progress(context);

    if (!graph::session_flag(job, "finished")) {
        TRY(create_once(context, {
            .request = [&]() -> Result<PlatformRequest> {
                std::string token = TRY(authorized_request(context.social, job.account));
                Pairs form = {{"upload_phase", "finish"},
                              {"video_id", video},
                              {"description", job.request.caption},
                              {"access_token", token}};
                if (!job.request.title.empty()) form.emplace_back("title", job.request.title);
                if (job.request.publish_at) {
                    form.emplace_back("video_state", "SCHEDULED");
                    form.emplace_back("scheduled_publish_time", std::to_string(*job.request.publish_at));
                } else {
                    form.emplace_back("video_state", "PUBLISHED");
                }
                return graph::post_form(reels, form);
            },
            .find = [&] { return graph::facebook_video_if_published(context, video); },
            .read = [&](const PlatformAnswer& answer) { return graph::facebook_finish_answer(answer, video); },
            .check_first = "Facebook may have posted the Reel already. Look at your Page before you try again.",
        }));
        set_session_flag(job, "finished");
        report_upload_progress(context);
    }

    TRY(wait_for_reel_ready(context, video));
    // Appended piece by piece: g++ 12 takes `std::string(constant) + "..."` for a write past the
    // string (-Warray-bounds) when optimising.
    std::string url = graph::kFacebookWeb;
    url.append("/reel/").append(path_segment(video));
    return PostResult{.post_id = video, .url = std::move(url)};
}

}  // namespace mirvane_lib::social
