// Publishing a video to X: the chunked media upload (initialize, 4 MiB appends, finalize), the
// wait while X processes it, and the post. Every step is kept in the job's session before the
// bytes it describes go out, so a stopped job continues with the same media id.
#include "social/providers/x_upload.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/pkce.hpp"
#include "social/providers/create_once.hpp"
#include "social/providers/providers.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/providers/white_space.hpp"
#include "social/request.hpp"
#include "social/tokens.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

namespace {

constexpr std::uint64_t kSegment = 4'194'304;
constexpr int kStatusQueries = 120;
constexpr std::int64_t kDefaultLife = 86'340;  // a day less the margin
constexpr const char* kXWeb = "https://x.com";

using Json = nlohmann::json;

const Json& member(const Json& value, const char* name) { return providers::at(value, name); }

std::optional<std::int64_t> as_int64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}
std::optional<std::uint64_t> as_uint64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// The multipart form body of an append: one text part and one file part.
struct Multipart {
    std::string content_type;
    std::string body;
};
Multipart append_body(std::uint64_t index, const std::string& bytes) {
    std::string boundary = "mirvane-" + random_url_token(12);
    std::string body;
    body.reserve(bytes.size() + 256);
    body += "--" + boundary + "\r\ncontent-disposition: form-data; name=\"segment_index\"\r\n\r\n" +
            std::to_string(index) + "\r\n";
    body += "--" + boundary +
            "\r\ncontent-disposition: form-data; name=\"media\"; filename=\"segment.bin\"\r\n"
            "content-type: application/octet-stream\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "--\r\n";
    return {.content_type = "multipart/form-data; boundary=" + boundary, .body = std::move(body)};
}

// One X request: a fresh token, then the request with retries raced against the job's control.
// Anything but a 2xx final answer is X's refusal.
Result<PlatformAnswer> send_x(UploadContext& context, std::string method, std::string url, std::string content_type,
                              RequestBody body, std::chrono::seconds timeout) {
    std::string token = TRY(authorized_request(context.social, context.job.account));
    RequestStep step = [&] {
        PlatformRequest request{.method = method, .url = url, .headers = {{"authorization", "Bearer " + token}},
                                .body = body, .timeout = timeout};
        if (!content_type.empty()) request.headers.emplace_back("content-type", content_type);
        return request;
    };
    PlatformAnswer answer = TRY(send_upload_request(context, step));
    if (answer.status < 200 || answer.status > 299)
        return platform_error(Platform::x, answer.status, parse_json_body(answer.body));
    return answer;
}

// The post request with a fresh token.
Result<PlatformRequest> x_post_request(UploadContext& context, const std::string& url, const std::string& body) {
    std::string token = TRY(authorized_request(context.social, context.job.account));
    return PlatformRequest{.method = "POST", .url = url,
                           .headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}},
                           .body = body, .timeout = std::chrono::seconds(30)};
}

// The id of the account's post that carries the media, among its latest posts; none when X shows
// none. X names a media in a post by its media key, the media's kind, "_" and its id.
Result<std::optional<std::string>> find_x_post(UploadContext& context, const std::string& api, const std::string& media_id) {
    std::string url = with_query(api + "/2/users/" + path_segment(account_remote_id(context.job.account)) + "/tweets",
                                 {{"max_results", "20"}, {"tweet.fields", "attachments"}});
    PlatformAnswer answer = TRY(send_x(context, "GET", url, "", "", std::chrono::seconds(30)));
    const Json body = parse_json_body(answer.body);
    const Json& posts = member(body, "data");
    if (!posts.is_array()) return std::optional<std::string>();
    for (const Json& post : posts) {
        const Json& keys = member(member(post, "attachments"), "media_keys");
        if (!keys.is_array()) continue;
        for (const Json& key : keys) {
            auto text = providers::text(key);
            auto underscore = text ? text->find('_') : std::string::npos;
            if (underscore != std::string::npos && text->substr(underscore + 1) == media_id)
                if (auto found = providers::text(member(post, "id"))) return found;
        }
    }
    return std::optional<std::string>();
}

}  // namespace

std::string x_post_text(std::string_view caption, std::string_view title) {
    for (std::size_t i = 0, n = 0; i < caption.size(); i += n)
        if (!is_white_space(char_at(caption, i, n))) return std::string(caption);
    return trim_white_space(title);
}

std::string x_post_url(const std::optional<std::string>& handle, const std::string& post_id) {
    std::string name = handle.value_or("");
    name.erase(0, name.find_first_not_of('@'));
    if (!handle) name = "i/web";
    return std::string(kXWeb) + "/" + name + "/status/" + post_id;
}

// Why no step here can publish twice. Initialize, append and finalize make no post: a media id
// from a repeated initialize never gets a byte, and appends and finalize name the stored id. The
// post request is the one that publishes, and X takes a repeat as a second post, so it goes
// through create_once: after a lost answer X's list of the account's posts decides.
Result<PostResult> upload_x(UploadContext& context) {
    Job& job = context.job;
    const std::int64_t now = context.social.net.waits.now();
    const std::string& api = context.social.net.x_api;
    const std::uint64_t size = job.size;
    const std::uint64_t segments = size / kSegment + (size % kSegment != 0 ? 1 : 0);

    // A post made by an earlier run that ended before its final save: X has it already.
    if (auto posted = session_text(job, "post")) {
        Account account = TRY(find_account(context.social, job.account));
        return PostResult{.post_id = *posted, .url = x_post_url(account.handle, *posted)};
    }

    auto media_id = session_text(job, "mediaId");
    bool reuse = media_id.has_value();
    if (reuse) {
        auto expires = as_int64(member(job.session, "expiresAt"));
        bool finalized = member(job.session, "finalized") == Json(true);
        if (expires && *expires < now && !finalized) reuse = false;
    }
    if (!reuse) {
        Json body = {{"media_type", video_content_type(job.file)}, {"total_bytes", size}, {"media_category", "tweet_video"}};
        PlatformAnswer answer = TRY(send_x(context, "POST", api + "/2/media/upload/initialize", "application/json",
                                           body.dump(), std::chrono::seconds(30)));
        Json data = member(parse_json_body(answer.body), "data");
        auto id = providers::text(member(data, "id"));
        if (!id) return AppError::platform("X didn't start the upload.");
        std::int64_t expires = now + kDefaultLife;
        if (auto life = as_int64(member(data, "expires_after_secs"))) expires = now + *life - 60;
        set_session_text(job, "mediaId", *id);
        set_session_integer(job, "expiresAt", expires);
        set_session_zero(job, "segment");
        job.sent = 0;
        report_upload_progress(context);
    }

    const std::string id = session_text(job, "mediaId").value_or("");
    std::uint64_t i = as_uint64(member(job.session, "segment")).value_or(0);
    while (i < segments) {
        if (context.control)
            if (auto stop = stop_requested(*context.control)) return *stop;
        std::uint64_t start = std::min(i * kSegment, size);
        std::uint64_t end = std::min(start + kSegment, size);
        job.sent = start;
        report_upload_progress(context);
        std::string bytes = TRY(read_file_chunk(job, start, end));
        Multipart form = append_body(i, bytes);
        bytes.clear();
        TRY(send_x(context, "POST", api + "/2/media/upload/" + path_segment(id) + "/append", form.content_type,
                   std::move(form.body), std::chrono::seconds(300)));
        ++i;
        set_session_number(job, "segment", i);
        job.sent = end;
        report_upload_progress(context);
    }

    job.state = UploadState::processing;
    report_upload_progress(context);

    if (member(job.session, "finalized") != Json(true)) {
        PlatformAnswer answer = TRY(send_x(context, "POST", api + "/2/media/upload/" + path_segment(id) + "/finalize", "",
                                           "", std::chrono::seconds(30)));
        set_session_flag(job, "finalized");
        auto state = providers::text(member(member(member(parse_json_body(answer.body), "data"), "processing_info"), "state"));
        set_session_text(job, "processing", state.value_or("succeeded"));
        report_upload_progress(context);
    }

    if (session_text(job, "processing") != "succeeded") {
        bool ready = false;
        for (int n = 0; n < kStatusQueries && !ready; ++n) {
            std::string url = with_query(api + "/2/media/upload", {{"media_id", id}, {"command", "STATUS"}});
            PlatformAnswer answer = TRY(send_x(context, "GET", url, "", "", std::chrono::seconds(30)));
            const Json body = parse_json_body(answer.body);
            const Json& info = member(member(body, "data"), "processing_info");
            std::string state = providers::text(member(info, "state")).value_or("succeeded");
            if (state == "succeeded") {
                set_session_text(job, "processing", "succeeded");
                report_upload_progress(context);
                ready = true;
            } else if (state == "failed") {
                std::string reason =
                    providers::text(member(member(info, "error"), "message")).value_or("it couldn't be processed");
                return AppError::platform("X couldn't use the video: " + reason + ".");
            } else {
                std::uint64_t wait = 2;
                if (auto after = as_uint64(member(info, "check_after_secs"))) wait = std::clamp<std::uint64_t>(*after, 1, 30);
                TRY(context.social.net.waits.sleep(std::chrono::seconds(wait), context.control_channel()));
            }
        }
        if (!ready) return AppError::platform("X took too long to get the video ready. Try again later.");
    }

    // X has no way to mark a post request so that a repeat is known for one: a request sent again
    // after its answer was lost makes a second post. A media id can be attached to one post only,
    // so the account's latest posts tell whether X made this one.
    Json post = {{"text", x_post_text(job.request.caption, job.request.title)},
                 {"media", {{"media_ids", Json::array({id})}}}};
    const std::string body = post.dump();
    std::string post_id = TRY(create_once(context, {
        .request = [&]() { return x_post_request(context, api + "/2/tweets", body); },
        .find = [&]() { return find_x_post(context, api, id); },
        .read = [](const PlatformAnswer& answer) -> Result<std::string> {
            if (answer.status < 200 || answer.status > 299)
                return platform_error(Platform::x, answer.status, parse_json_body(answer.body));
            auto found = providers::text(member(member(parse_json_body(answer.body), "data"), "id"));
            if (!found) return AppError::platform("X didn't say where the post is.");
            return *found;
        },
        .check_first = "X may have made the post already. Look at your X profile before you try again.",
    }));
    // Kept before anything else can fail, so that a run that ends here never posts twice.
    set_session_text(job, "post", post_id);
    report_upload_progress(context);
    Account account = TRY(find_account(context.social, job.account));
    return PostResult{.post_id = post_id, .url = x_post_url(account.handle, post_id)};
}

}  // namespace mirvane_lib::social
