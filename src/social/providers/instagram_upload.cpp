// Instagram Reels: a resumable media container, its bytes through the Graph byte-upload host, the
// wait until Instagram has processed it, publishing, and the post's address. Each step reached is
// kept in the job's session, so a stopped job picks up after the last one it finished.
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

constexpr Platform kInstagram = Platform::instagram;
constexpr int kStatusPolls = 120;
// How far the user's media list is read back for the post a lost media_publish answer made, and
// how much earlier than the container a media's timestamp may be (the two clocks differ).
constexpr int kMediaLooked = 25;
constexpr std::int64_t kClockSlack = 300;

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


// The Reel a published container became, from the user's latest media: a Reel with the job's
// caption posted no earlier than the container was made. Instagram names no media from its
// container, so this is the closest reading there is; none when nothing fits.
Result<std::optional<std::string>> find_published_reel(UploadContext& context, const std::string& user) {
    const Job& job = context.job;
    std::string token = TRY(authorized_request(context.social, job.account));
    graph::Reply reply = TRY(graph::send(
        context, graph::get(context.social.net.instagram_graph + "/" + user + "/media",
                            {{"fields", "id,caption,media_product_type,timestamp"},
                             {"limit", std::to_string(kMediaLooked)},
                             {"access_token", token}})));
    if (!reply.ok()) return platform_error(kInstagram, reply.status, reply.body);
    const nlohmann::json* media = reply.body.is_object() && reply.body.contains("data") ? &reply.body["data"] : nullptr;
    if (media == nullptr || !media->is_array()) return std::optional<std::string>();
    std::int64_t made = 0;
    if (auto it = job.session.find("createdAt"); it != job.session.end() && it->is_number_integer()) made = it->get<std::int64_t>();
    for (const nlohmann::json& item : *media) {
        if (graph::text(item, "media_product_type") != "REELS") continue;
        if (graph::text(item, "caption").value_or("") != job.request.caption) continue;
        auto posted = parse_rfc3339(graph::text(item, "timestamp").value_or(""));
        if (!posted || *posted < made - kClockSlack) continue;
        if (auto id = graph::text(item, "id")) return std::optional<std::string>(*id);
    }
    return std::optional<std::string>();
}

// What Instagram holds of a container after a media_publish whose answer was lost: the media's id
// when it was published, none when it was not. A container published as a media the list does not
// show is answered with the container's own id and `unnamed` set: there is one post, only its id
// is unknown.
Result<std::optional<std::string>> find_instagram_post(UploadContext& context, const std::string& user,
                                                       const std::string& container, bool& unnamed) {
    std::string token = TRY(authorized_request(context.social, context.job.account));
    graph::Reply reply = TRY(graph::send(context, graph::get(context.social.net.instagram_graph + "/" + path_segment(container),
                                                             {{"fields", "status_code,status"}, {"access_token", token}})));
    if (!reply.ok()) return platform_error(kInstagram, reply.status, reply.body);
    if (graph::text(reply.body, "status_code") != "PUBLISHED") return std::optional<std::string>();
    auto found = TRY(find_published_reel(context, user));
    if (found) return found;
    unnamed = true;
    return std::optional<std::string>(container);
}
}  // namespace

// Why no step here can publish twice. A container is not a post; one repeated after a lost answer
// is never published and lapses. media_publish names the stored container, and Instagram
// publishes a container once: a repeat is refused, never a second post. That refusal would fail a
// job whose post exists, so media_publish goes through create_once: after a lost answer (or a run
// that ended while it was out) the container's own status says whether it was published, and the
// user's media list, which is the only place that names the new media, gives its id.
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
            // Published by a run whose end came before it could save the media: look, don't ask.
            if (code == "PUBLISHED") set_session_flag(job, "posting");
        } else if (code == "ERROR" || code == "EXPIRED") {
            return AppError::platform("Instagram couldn't use the video: " +
                                      graph::text(reply.body, "status").value_or("it couldn't be processed") + ".");
        } else {
            TRY(net.waits.sleep(graph::poll_pause(n), context.control_channel()));
        }
    }
    if (!ready) return AppError::platform("Instagram took too long to get the video ready. Try again later.");

    bool unnamed = false;
    std::string media = TRY(create_once(context, {
        .request = [&]() -> Result<PlatformRequest> {
            std::string token = TRY(authorized_request(context.social, job.account));
            return graph::post_form(net.instagram_graph + "/" + user + "/media_publish",
                                    {{"creation_id", container}, {"access_token", token}});
        },
        .find = [&]() { return find_instagram_post(context, user, container, unnamed); },
        .read = [](const PlatformAnswer& answer) -> Result<std::string> {
            nlohmann::json body = parse_json_body(answer.body);
            if (answer.status < 200 || answer.status > 299) return platform_error(kInstagram, answer.status, body);
            auto id = graph::text(body, "id");
            if (!id) return AppError::platform("Instagram didn't say where the post is.");
            return *id;
        },
        .check_first = "Instagram may have posted the Reel already. Look at your Instagram profile before you try again.",
    }));
    // Kept before anything else can fail, so that a run that ends here never publishes again.
    set_session_text(job, "mediaId", media);
    if (unnamed) {
        add_job_note(job, "It is on Instagram. Look at your profile for it.");
        report_upload_progress(context);
        return PostResult{.post_id = media, .url = std::nullopt};
    }
    report_upload_progress(context);
    return instagram_permalink_result(context, media);
}

}  // namespace mirvane_lib::social
