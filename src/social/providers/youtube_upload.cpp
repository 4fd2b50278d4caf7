// YouTube's resumable upload of one job: the session, the bytes in 8 MiB chunks from the offset
// YouTube reports, then the optional thumbnail and playlist steps. Every step that must survive an
// interruption is in the job's session and saved before the next request goes out, so a restarted
// run asks YouTube what it holds and never repeats a finished step.
#include "social/providers/youtube_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include "social/providers/upload_routines.hpp"
#include "social/request.hpp"
#include "social/store.hpp"
#include "social/tokens.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

namespace {

constexpr std::uint64_t kChunk = 8 * 1024 * 1024;
constexpr std::uint64_t kThumbnailLimit = 2 * 1024 * 1024;
// Session addresses must be on YouTube's upload host (www.googleapis.com or another host of the
// same domain); anything else could be a redirect towards a host that would get the token.
const std::vector<std::string> kUploadHosts = {"googleapis.com"};
constexpr const char* kWatchPage = "https://www.youtube.com/watch";

bool session_flag(const Job& job, const char* name) {
    if (!job.session.is_object()) return false;
    auto it = job.session.find(name);
    return it != job.session.end() && it->is_boolean() && it->get<bool>();
}

AppError lost_track() { return AppError::platform("YouTube lost track of the upload."); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The body is shared by every attempt of the step; copying the request copies a pointer to it. With
// `later`, only the first attempt sends `request`: a chunk whose answer was lost, or refused with a
// status worth retrying, may be partly held by YouTube already, so later attempts ask where it
// stands (the status query) rather than send the whole chunk again. Both answers read the same.
Result<PlatformAnswer> send(UploadContext& context, PlatformRequest request,
                            std::optional<PlatformRequest> later = std::nullopt) {
    auto first = std::make_shared<const PlatformRequest>(std::move(request));
    auto again = later ? std::make_shared<const PlatformRequest>(std::move(*later)) : first;
    auto attempts = std::make_shared<int>(0);
    RequestStep step = [first, again, attempts] { return (*attempts)++ == 0 ? *first : *again; };
    return send_upload_request(context, step);
}

Result<std::string> bearer(UploadContext& context) {
    return "Bearer " + TRY(authorized_request(context.social, context.job.account));
}

nlohmann::ordered_json session_body(const PostRequest& request) {
    nlohmann::ordered_json snippet = {{"title", std::string(trim(request.title))},
                                      {"description", request.caption},
                                      {"tags", request.tags},
                                      {"categoryId", request.category_id.value_or("22")}};
    nlohmann::ordered_json status = {
        {"privacyStatus", request.publish_at ? std::string("private") : request.privacy},
        {"selfDeclaredMadeForKids", request.made_for_kids},
        {"embeddable", true}};
    if (request.publish_at) status["publishAt"] = format_rfc3339(*request.publish_at);
    return {{"snippet", snippet}, {"status", status}};
}

// Creates the resumable session and stores its address before any byte goes to it.
Result<std::string> start_youtube_session(UploadContext& context) {
    Job& job = context.job;
    std::string authorization = TRY(bearer(context));
    PlatformAnswer answer = TRY(send(
        context, PlatformRequest{.method = "POST",
                                 .url = with_query(context.social.net.youtube_upload + "/youtube/v3/videos",
                                                   {{"uploadType", "resumable"}, {"part", "snippet,status"}}),
                                 .headers = {{"authorization", authorization},
                                             {"content-type", "application/json; charset=UTF-8"},
                                             {"x-upload-content-length", std::to_string(job.size)},
                                             {"x-upload-content-type", video_content_type(job.file)}},
                                 .body = session_body(job.request).dump()}));
    if (answer.status < 200 || answer.status > 299)
        return platform_error(Platform::youtube, answer.status, parse_json_body(answer.body));
    auto location = header_text(answer, "location");
    if (!location) return AppError::platform("YouTube didn't start the upload.");
    UploadAddress address = TRY(check_upload_address(*location, kUploadHosts));
    set_session_text(job, "uri", address.url);
    job.sent = 0;
    report_upload_progress(context);
    return address.url;
}

Result<ResumeAnswer> classify(const PlatformAnswer& answer) {
    return parse_youtube_upload_status(answer.status, header_text(answer, "range"), parse_json_body(answer.body));
}

Result<ResumeAnswer> status_query(UploadContext& context, const std::string& uri) {
    std::string authorization = TRY(bearer(context));
    PlatformAnswer answer = TRY(send(
        context, PlatformRequest{.method = "PUT",
                                 .url = uri,
                                 .headers = {{"authorization", authorization},
                                             {"content-range", "bytes */" + std::to_string(context.job.size)},
                                             {"content-length", "0"}}}));
    return classify(answer);
}

// The picture read through one handle: what was measured is what is sent.
Result<std::string> read_thumbnail(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return io_error(errno);
    if (!S_ISREG(info.st_mode)) return io_error(EINVAL);
    if (static_cast<std::uint64_t>(info.st_size) > kThumbnailLimit)
        return AppError::invalid("YouTube thumbnails must be under 2 MB");
    std::string bytes(kThumbnailLimit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error(errno);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // The file grew after it was measured.
    if (filled > kThumbnailLimit) return AppError::invalid("YouTube thumbnails must be under 2 MB");
    bytes.resize(filled);
    return bytes;
}

Result<void> set_thumbnail(UploadContext& context, const std::string& video_id, const std::string& path) {
    std::string bytes = TRY(read_thumbnail(path));
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool png = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".png") == 0;
    std::string authorization = TRY(bearer(context));
    PlatformAnswer answer = TRY(send(
        context, PlatformRequest{.method = "POST",
                                 .url = with_query(context.social.net.youtube_upload + "/youtube/v3/thumbnails/set",
                                                   {{"videoId", video_id}, {"uploadType", "media"}}),
                                 .headers = {{"authorization", authorization},
                                             {"content-type", png ? "image/png" : "image/jpeg"}},
                                 .body = std::move(bytes)}));
    if (answer.status < 200 || answer.status > 299)
        return platform_error(Platform::youtube, answer.status, parse_json_body(answer.body));
    return {};
}

Result<void> add_to_playlist(UploadContext& context, const std::string& video_id, const std::string& playlist) {
    nlohmann::ordered_json body = {
        {"snippet", {{"playlistId", playlist}, {"resourceId", {{"kind", "youtube#video"}, {"videoId", video_id}}}}}};
    std::string authorization = TRY(bearer(context));
    PlatformAnswer answer = TRY(send(
        context, PlatformRequest{.method = "POST",
                                 .url = with_query(context.social.net.youtube_api + "/youtube/v3/playlistItems",
                                                   {{"part", "snippet"}}),
                                 .headers = {{"authorization", authorization},
                                             {"content-type", "application/json; charset=UTF-8"}},
                                 .body = body.dump()}));
    if (answer.status < 200 || answer.status > 299)
        return platform_error(Platform::youtube, answer.status, parse_json_body(answer.body));
    return {};
}

// Sends the bytes from where YouTube stands until it answers with the video resource.
Result<nlohmann::json> upload_bytes(UploadContext& context) {
    Job& job = context.job;
    std::uint64_t offset = 0;
    bool restarted = false;
    std::string uri;
    if (auto stored = session_text(job, "uri")) {
        // The file may have been edited since: the stored address is checked like a fresh one.
        uri = TRY(check_upload_address(*stored, kUploadHosts)).url;
        ResumeAnswer where = TRY(status_query(context, uri));
        if (auto* done = std::get_if<UploadComplete>(&where)) return done->video;
        if (auto* at = std::get_if<ResumeAt>(&where)) {
            offset = at->offset;
        } else {
            restarted = true;
            uri = TRY(start_youtube_session(context));
        }
    } else {
        uri = TRY(start_youtube_session(context));
    }
    const std::string type = video_content_type(job.file);
    for (;;) {
        job.sent = std::min(offset, job.size);
        report_upload_progress(context);
        if (auto stop = stop_requested(*context.control)) return *stop;
        const std::uint64_t first = std::min(offset, job.size);
        const std::uint64_t end =
            std::min(job.size, offset > std::numeric_limits<std::uint64_t>::max() - kChunk ? job.size : offset + kChunk);
        std::string bytes = TRY(read_file_chunk(job, first, end));
        std::string authorization = TRY(bearer(context));
        const std::uint64_t last = end == 0 ? 0 : end - 1;
        PlatformRequest query{.method = "PUT",
                              .url = uri,
                              .headers = {{"authorization", authorization},
                                          {"content-range", "bytes */" + std::to_string(job.size)},
                                          {"content-length", "0"}}};
        PlatformAnswer answer = TRY(send(
            context,
            PlatformRequest{.method = "PUT",
                            .url = uri,
                            .headers = {{"authorization", authorization},
                                        {"content-type", type},
                                        {"content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                              "/" + std::to_string(job.size)}},
                            .body = std::move(bytes),
                            .timeout = std::chrono::seconds(300)},
            std::move(query)));
        ResumeAnswer where = TRY(classify(answer));
        if (auto* done = std::get_if<UploadComplete>(&where)) return done->video;
        if (auto* at = std::get_if<ResumeAt>(&where)) {
            offset = at->offset;
            continue;
        }
        if (restarted) return AppError::platform("YouTube ended the upload. Try again.");
        restarted = true;
        uri = TRY(start_youtube_session(context));
        offset = 0;
    }
}

}  // namespace

Result<ResumeAnswer> parse_youtube_upload_status(long status, const std::optional<std::string>& range,
                                                 const nlohmann::json& body) {
    if (status == 200 || status == 201) return ResumeAnswer{UploadComplete{body}};
    if (status == 404 || status == 410) return ResumeAnswer{SessionGone{}};
    if (status != 308) return platform_error(Platform::youtube, status, body);
    if (!range) return ResumeAnswer{ResumeAt{0}};
    std::string_view text = trim(*range);
    if (text.rfind("bytes=", 0) != 0) return lost_track();
    text.remove_prefix(6);
    auto dash = text.find('-');
    if (dash == std::string_view::npos || trim(text.substr(0, dash)) != "0") return lost_track();
    std::string_view end = trim(text.substr(dash + 1));
    if (!end.empty() && end.front() == '+') end.remove_prefix(1);
    if (end.empty() || !std::all_of(end.begin(), end.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return lost_track();
    std::uint64_t held = 0;
    auto [stop, ec] = std::from_chars(end.data(), end.data() + end.size(), held);
    if (ec != std::errc() || stop != end.data() + end.size() || held == std::numeric_limits<std::uint64_t>::max())
        return lost_track();
    return ResumeAnswer{ResumeAt{held + 1}};
}

std::string format_rfc3339(std::int64_t seconds) {
    auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    std::int64_t days = floor_div(seconds, 86400);
    std::int64_t of_day = seconds - days * 86400;
    // Civil from days: eras of 400 years (146,097 days), each year starting in March.
    std::int64_t z = days + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                  static_cast<long long>(of_day % 3600 / 60), static_cast<long long>(of_day % 60));
    return text;
}

// Why no step here can publish twice. Creating the resumable session makes no video: a session
// repeated after a lost answer is an address that never gets a byte and lapses. The video comes
// into being with the last chunk, on the one stored session address; a chunk whose answer was lost
// is never sent again blindly but followed by a status query on that address, and YouTube answers
// a finished session with the video it made, so the id is read, not made again.
Result<PostResult> upload_youtube(UploadContext& context) {
    Job& job = context.job;
    std::string video_id;
    if (auto stored = session_text(job, "videoId")) {
        video_id = *stored;
        job.state = UploadState::processing;
        report_upload_progress(context);
    } else {
        nlohmann::json video = TRY(upload_bytes(context));
        const nlohmann::json* id = video.is_object() && video.contains("id") ? &video["id"] : nullptr;
        if (id == nullptr || !id->is_string()) return AppError::platform("YouTube didn't say where the video is.");
        video_id = id->get<std::string>();
        set_session_text(job, "videoId", video_id);
        job.sent = job.size;
        report_upload_progress(context);
        job.state = UploadState::processing;
        report_upload_progress(context);
    }
    if (!session_flag(job, "thumbDone")) {
        if (job.request.thumbnail) {
            auto set = set_thumbnail(context, video_id, *job.request.thumbnail);
            if (!set) add_job_note(job, "The thumbnail didn't go up: " + error_message(set.error()));
        }
        set_session_flag(job, "thumbDone");
        report_upload_progress(context);
    }
    if (!session_flag(job, "playlistDone")) {
        if (job.request.playlist_id && !job.request.playlist_id->empty()) {
            auto added = add_to_playlist(context, video_id, *job.request.playlist_id);
            if (!added) add_job_note(job, "It isn't in the playlist: " + error_message(added.error()));
        }
        set_session_flag(job, "playlistDone");
        report_upload_progress(context);
    }
    return PostResult{.post_id = video_id, .url = with_query(kWatchPage, {{"v", video_id}})};
}

}  // namespace mirvane_lib::social
