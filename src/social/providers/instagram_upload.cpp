// Instagram Reels: a resumable media container, its bytes through the Graph byte-upload host, the
// wait until Instagram has processed it, publishing, and the post's address. Each step reached is
// kept in the job's session, so a stopped job picks up after the last one it finished.
#include <string>

#include "social/providers/graph_calls.hpp"
#include "social/providers/meta_byte_upload.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/store.hpp"
#include "social/tokens.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

namespace {

constexpr Platform kInstagram = Platform::instagram;
constexpr int kStatusPolls = 120;

// The last step, alone when the session already holds the published media's id. The address is
// a nicety: any failure of its request leaves the result without one.
Result<PostResult> instagram_permalink_result(UploadContext& context, const std::string& media_id) {
    const SocialNet& net = context.social.net;
    std::string token = TRY(authorized_request(context.social, context.job.account));
    PostResult result{.post_id = media_id, .url = std::nullopt};
    auto reply = graph::send(context, graph::get(net.instagram_graph + "/" + path_segment(media_id),
                                                 {{"fields", "permalink"}, {"access_token", token}}));
    if (reply.ok() && reply->ok()) result.url = graph::text(reply->body, "permalink");
    return result;
}

}  // namespace

// Why no step here can publish twice. A container is not a post; one repeated after a lost answer
// is never published and lapses. media_publish names the stored container, and Instagram
// publishes a container once: a repeat of it is refused, never a second post.
// FIXME: a refusal after a lost media_publish answer fails a job whose post exists; the container's
// "PUBLISHED" status would show it, but not the new media's id.
Result<PostResult> upload_instagram(UploadContext& context) {
    Job& job = context.job;
    const SocialNet& net = context.social.net;
    if (auto media = session_text(job, "mediaId")) return instagram_permalink_result(context, *media);
    std::string user = path_segment(account_remote_id(job.account));

    if (!session_text(job, "container")) {
        std::string token = TRY(authorized_request(context.social, job.account));
        Pairs form = {{"media_type", "REELS"},
                      {"upload_type", "resumable"},
                      {"caption", job.request.caption},
                      {"share_to_feed", job.request.share_to_feed == false ? "false" : "true"},
                      {"access_token", token}};
        if (job.request.cover_ms) form.emplace_back("thumb_offset", std::to_string(*job.request.cover_ms));
        graph::Reply reply = TRY(graph::send(context, graph::post_form(net.instagram_graph + "/" + user + "/media", form)));
        if (!reply.ok()) return platform_error(kInstagram, reply.status, reply.body);
        auto id = graph::text(reply.body, "id");
        if (!id) return AppError::platform("Instagram didn't start the upload.");
        std::string address = graph::text(reply.body, "uri")
                                  .value_or(std::string("https://") + kGraphByteUploadHost + "/ig-api-upload/" +
                                            net.graph_version + "/" + path_segment(*id));
        UploadAddress checked = TRY(check_upload_address(address, {kGraphByteUploadHost}));
        // Saved before any byte goes out, so a restart continues this container.
        set_session_text(job, "container", *id);
        set_session_text(job, "uri", checked.url);
        set_session_zero(job, "offset");
        set_session_integer(job, "createdAt", net.waits.now());
        report_upload_progress(context);
    }

    std::string container = session_text(job, "container").value_or("");
    if (!graph::session_flag(job, "uploaded")) {
        TRY(upload_meta_bytes(context, session_text(job, "uri").value_or(""), kInstagram));
        set_session_flag(job, "uploaded");
        report_upload_progress(context);
    }

    job.state = UploadState::processing;
    report_upload_progress(context);

    bool ready = false;
    for (int n = 0; n < kStatusPolls && !ready; ++n) {
        std::string token = TRY(authorized_request(context.social, job.account));
        graph::Reply reply = TRY(graph::send(context, graph::get(net.instagram_graph + "/" + path_segment(container),
                                                                 {{"fields", "status_code,status"}, {"access_token", token}})));
        if (!reply.ok()) return platform_error(kInstagram, reply.status, reply.body);
        auto code = graph::text(reply.body, "status_code");
        if (code == "FINISHED" || code == "PUBLISHED") {
            ready = true;
        } else if (code == "ERROR" || code == "EXPIRED") {
            return AppError::platform("Instagram couldn't use the video: " +
                                      graph::text(reply.body, "status").value_or("it couldn't be processed") + ".");
        } else {
            TRY(net.waits.sleep(graph::poll_pause(n), context.control_channel()));
        }
    }
    if (!ready) return AppError::platform("Instagram took too long to get the video ready. Try again later.");

    std::string token = TRY(authorized_request(context.social, job.account));
    graph::Reply reply = TRY(graph::send(context, graph::post_form(net.instagram_graph + "/" + user + "/media_publish",
                                                                   {{"creation_id", container}, {"access_token", token}})));
    if (!reply.ok()) return platform_error(kInstagram, reply.status, reply.body);
    auto media = graph::text(reply.body, "id");
    if (!media) return AppError::platform("Instagram didn't say where the post is.");
    set_session_text(job, "mediaId", *media);
    report_upload_progress(context);
    return instagram_permalink_result(context, *media);
}

}  // namespace mirvane_lib::social
