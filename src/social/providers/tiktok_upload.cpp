// TikTok's Content Posting API for one job: the init that gives a publish id and an upload
// address, the chunks in TikTok's plan, then the status polls until the post is out, in the inbox
// or refused. The session keeps the publish id, the address with its age and the chunks taken, all
// saved before the bytes they describe go out, so a resumed run sends only what TikTok lacks.
#include "social/providers/tiktok_upload.hpp"

#include <algorithm>
#include <limits>

#include "social/providers/providers.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/request.hpp"
#include "social/store.hpp"
#include "social/tokens.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

namespace {

// Carries one video from the init through its chunks to a final status, with the job's session as
// the memory between runs. The entry routine starts a new upload when there is no publish id or
// its address is too old, sends the chunks still missing, and marks the bytes as uploaded before
// it polls. A refused address leads to one new start in the same run. Chunk sizes and ranges are
// worked out from the file size, so a resumed run needs just the count of chunks taken. That count
// belongs to the stored address, and the two must be replaced together.
constexpr std::uint64_t kMiB = 1024 * 1024;
// TikTok's upload hosts (open-upload.tiktokapis.com and its regional siblings).
const std::vector<std::string> kUploadHosts = {"tiktokapis.com"};
constexpr const char* kWebHost = "https://www.tiktok.com";
// TikTok keeps an upload address for an hour; a little less leaves room for the last chunk.
constexpr std::int64_t kAddressLife = 3300;
// With the waits between them, the polls span about 37 minutes.
constexpr int kPolls = 80;

// Refused means that the stored address can't be used any more and a new init may help. Other
// failures travel as errors in the Result and end the run.
enum class ChunkRun { complete, refused };

// A missing or non-boolean value reads as false, so the step it guards is done again.
bool session_flag(const Job& job, const char* name) {
    if (!job.session.is_object()) return false;
    auto it = job.session.find(name);
    return it != job.session.end() && it->is_boolean() && it->get<bool>();
}

// The pointer leads into the job's session: use it before the session is changed. Null means that
// there is no such member.
const nlohmann::json* session_member(const Job& job, const char* name) {
    if (!job.session.is_object()) return nullptr;
    auto it = job.session.find(name);
    return it == job.session.end() ? nullptr : &*it;
}

// A time that is missing, of another type or too large for 64 signed bits becomes 0, which makes
// the address look long expired and leads to a new init. The unsigned test comes first because the
// JSON library counts unsigned numbers as integers too.
std::int64_t address_time(const Job& job) {
    const nlohmann::json* at = session_member(job, "urlAt");
    if (at == nullptr) return 0;
    if (at->is_number_unsigned())
        return at->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(at->get<std::uint64_t>());
    if (at->is_number_integer()) return at->get<std::int64_t>();
    return 0;
}

// Number of chunks TikTok has accepted, which is also the index of the next one to send. An
// unusable value gives 0, the first chunk.
std::uint64_t chunks_taken(const Job& job) {
    const nlohmann::json* chunk = session_member(job, "chunk");
    if (chunk == nullptr) return 0;
    if (chunk->is_number_unsigned()) return chunk->get<std::uint64_t>();
    if (chunk->is_number_integer() && chunk->get<std::int64_t>() >= 0) return chunk->get<std::uint64_t>();
    return 0;
}

// The session is written only after the answer has both values and the address has passed its
// check, so a failed init leaves the earlier session as it was.
Result<void> start_tiktok_upload(UploadContext& context) {
    Job& job = context.job;
    // The announced plan must be the one the chunk loop follows; both get it from the same
    // function and the same size.
    const TikTokChunkPlan plan = tiktok_chunk_plan(job.size);
    nlohmann::json body = {{"source_info",
                            {{"source", "FILE_UPLOAD"},
                             {"video_size", job.size},
                             {"chunk_size", plan.chunk_size},
                             {"total_chunk_count", plan.count}}}};
    std::string path = "/v2/post/publish/inbox/video/init/";
    // A draft goes to the inbox endpoint without post details. A direct post adds them and changes
    // the path.
    if (!job.request.draft) {
        const PostRequest& r = job.request;
        nlohmann::json post = {{"title", r.caption},
                               {"privacy_level", r.privacy},
                               {"disable_comment", r.disable_comment},
                               {"disable_duet", r.disable_duet},
                               {"disable_stitch", r.disable_stitch},
                               {"brand_content_toggle", r.brand_content},
                               {"brand_organic_toggle", r.brand_organic}};
        if (r.cover_ms) post["video_cover_timestamp_ms"] = *r.cover_ms;
        body["post_info"] = std::move(post);
        path = "/v2/post/publish/video/init/";
    }
    std::string token = TRY(authorized_request(context.social, job.account));
    nlohmann::json answer = TRY(tiktok_call(context.social, token, path, body, context.control_channel()));
    const nlohmann::json& data = providers::at(answer, "data");
    auto publish_id = providers::text(providers::at(data, "publish_id"));
    auto upload_url = providers::text(providers::at(data, "upload_url"));
    if (!publish_id || !upload_url) return AppError::platform("TikTok didn't start the upload.");
    UploadAddress address = TRY(check_upload_address(*upload_url, kUploadHosts));
    set_session_text(job, "publishId", *publish_id);
    set_session_text(job, "uploadUrl", address.url);
    set_session_integer(job, "urlAt", context.social.net.waits.now());
    // Chunks sent to an earlier address don't count for this one, so the count goes back to zero
    // along with the new id and address.
    set_session_number(job, "chunk", 0);
    job.sent = 0;
    report_upload_progress(context);
    return {};
}

Result<ChunkRun> upload_tiktok_chunks(UploadContext& context) {
    Job& job = context.job;
    auto stored = session_text(job, "uploadUrl");
    // Without an address the caller is told "refused", which makes it run the init.
    if (!stored) return ChunkRun::refused;
    // The stored address is checked again: uploads.json is only a file.
    const std::string url = TRY(check_upload_address(*stored, kUploadHosts)).url;
    const std::string type = video_content_type(job.file);
    const TikTokChunkPlan plan = tiktok_chunk_plan(job.size);
    // If the count already equals the plan's, as when a run ended after the last chunk but before
    // the "uploaded" flag was saved, the loop is skipped and nothing is sent twice.
    for (std::uint64_t next = chunks_taken(job); next < plan.count;) {
        // A stop is looked for between chunks, when the count in the session matches what TikTok
        // has accepted.
        if (auto stop = stop_requested(*context.control)) return *stop;
        auto [start, end] = tiktok_chunk_range(plan, job.size, next);
        job.sent = std::min(start, job.size);
        report_upload_progress(context);
        RequestBody bytes = TRY(read_file_chunk(job, start, end));
        // The header's end is inclusive while the range's end is not: the first 10 MiB of a 25 MiB
        // file are "bytes 0-10485759/26214400". The test for zero keeps the unsigned subtraction
        // from wrapping.
        std::string range =
            "bytes " + std::to_string(start) + "-" + std::to_string(end == 0 ? 0 : end - 1) + "/" + std::to_string(job.size);
        // No token goes with the bytes: the upload host is not the API host.
        auto step = [&url, &type, range, bytes] {
            return PlatformRequest{.method = "PUT",
                                   .url = url,
                                   .headers = {{"content-type", type}, {"content-range", range}},
                                   .body = bytes,
                                   .timeout = std::chrono::seconds(300)};
        };
        PlatformAnswer answer = TRY(send_upload_request(context, step));
        if (answer.status >= 200 && answer.status <= 299) {
            // The count moves on only after a 2xx answer, so a chunk whose answer was lost is sent
            // again at the next run.
            ++next;
            set_session_number(job, "chunk", next);
            job.sent = std::min(end, job.size);
            report_upload_progress(context);
            continue;
        }
        // These statuses are taken to mean that the address is gone, which a new init can mend.
        // Any other status is reported as a platform error.
        if (answer.status == 403 || answer.status == 404 || answer.status == 410) return ChunkRun::refused;
        return platform_error(Platform::tiktok, answer.status, parse_json_body(answer.body));
    }
    return ChunkRun::complete;
}

// Builds the result of a finished post. The link needs both a post id and the account's handle;
// without a post id the publish id stands in and there is no link.
Result<PostResult> published(UploadContext& context, const nlohmann::json& data, const std::string& publish_id) {
    Job& job = context.job;
    std::optional<std::string> post_id;
    // The odd spelling is TikTok's own, and a corrected key would find nothing.
    const nlohmann::json& ids = providers::at(data, "publicaly_available_post_id");
    if (ids.is_array() && !ids.empty()) {
        const nlohmann::json& first = ids.front();
        // The id may come as a number or as text. Numbers are read as 64-bit integers, so long ids
        // keep all their digits.
        if (first.is_number_unsigned()) post_id = std::to_string(first.get<std::uint64_t>());
        else if (first.is_number_integer() && first.get<std::int64_t>() >= 0) post_id = std::to_string(first.get<std::int64_t>());
        else if (first.is_string()) post_id = first.get<std::string>();
    }
    Account account = TRY(find_account(context.social, job.account));
    std::optional<std::string> url;
    if (post_id && account.handle) {
        std::string_view handle = *account.handle;
        std::string at;
        // The "@" is taken off before the handle is passed to path_segment and put back in front,
        // so it stays a plain character: "@ana" and 123 give "/@ana/video/123".
        if (!handle.empty() && handle.front() == '@') {
            at = "@";
            handle.remove_prefix(1);
        }
        // Appended piece by piece: g++ 12 takes `std::string(constant) + "..."` for a write past the
        // string (-Warray-bounds) when optimising.
        std::string address = kWebHost;
        address.append("/").append(at).append(path_segment(handle)).append("/video/").append(path_segment(*post_id));
        url = std::move(address);
    }
    if (!post_id || job.request.privacy == "SELF_ONLY") add_job_note(job, "It is on TikTok, visible only to you.");
    return PostResult{.post_id = post_id.value_or(publish_id), .url = url};
}

}  // namespace

TikTokChunkPlan tiktok_chunk_plan(std::uint64_t size) {
    if (size <= 5 * kMiB) return {.chunk_size = size, .count = 1};
    // Chunks start at 10 MiB and double, up to 64 MiB, while the file would need more than 1000.
    // 12,000 MiB would make 1200 chunks of 10 MiB, so it gets 600 of 20 MiB. The count is rounded
    // down: 25 MiB makes two chunks, not three.
    std::uint64_t chunk = 10 * kMiB;
    while (size / chunk > 1000 && chunk < 64 * kMiB) chunk = std::min(chunk * 2, 64 * kMiB);
    return {.chunk_size = chunk, .count = std::max<std::uint64_t>(1, size / chunk)};
}

std::pair<std::uint64_t, std::uint64_t> tiktok_chunk_range(const TikTokChunkPlan& plan, std::uint64_t size,
                                                           std::uint64_t index) {
    std::uint64_t start = std::min(size, index * plan.chunk_size);
    // The last chunk runs to the end of the file and takes in what the rounding left over. For 25
    // MiB in two chunks the ranges are 0 to 10 MiB and 10 to 25 MiB.
    std::uint64_t end = index + 1 >= plan.count ? size : std::min(size, start + plan.chunk_size);
    return {start, end};
}

// Why no step here can publish twice. TikTok posts what arrives under one publish id once its
// last chunk is there; an init repeated after a lost answer gives a second publish id that never
// gets a byte and lapses, and the chunks go only to the stored id's address. After the chunks the
// routine only reads (the status fetch), which cannot post.
Result<PostResult> upload_tiktok(UploadContext& context) {
    Job& job = context.job;
    const std::int64_t now = context.social.net.waits.now();
    if (!session_flag(job, "uploaded")) {
        // At now = 10000 an address saved at 6700 is still used and one saved at 6699 is not.
        const bool fresh = session_text(job, "publishId") && address_time(job) >= now - kAddressLife;
        if (!fresh) TRY(start_tiktok_upload(context));
        ChunkRun run = TRY(upload_tiktok_chunks(context));
        if (run == ChunkRun::refused) {
            // The new start puts the chunk count back to zero, so the second pass sends the whole
            // file. A second refusal ends the run rather than looping.
            TRY(start_tiktok_upload(context));
            run = TRY(upload_tiktok_chunks(context));
            if (run == ChunkRun::refused) return AppError::platform("TikTok stopped taking the upload. Try again.");
        }
        // Saved before the polling, so that a run stopped while TikTok is processing comes back to
        // the status checks and sends no bytes.
        set_session_flag(job, "uploaded");
        report_upload_progress(context);
    }
    job.state = UploadState::processing;
    report_upload_progress(context);

    auto publish_id = session_text(job, "publishId");
    if (!publish_id) return AppError::platform("TikTok lost the upload.");
    for (int n = 0; n < kPolls; ++n) {
        // The token is asked for at each poll, since one taken before the loop could expire during
        // the wait.
        std::string token = TRY(authorized_request(context.social, job.account));
        nlohmann::json answer = TRY(tiktok_call(context.social, token, "/v2/post/publish/status/fetch/",
                                                nlohmann::json{{"publish_id", *publish_id}}, context.control_channel()));
        const nlohmann::json& data = providers::at(answer, "data");
        // A missing or unfamiliar status matches none of the cases below and simply leads to
        // another poll.
        const std::string status = providers::text(providers::at(data, "status")).value_or("");
        if (status == "PUBLISH_COMPLETE") return published(context, data, *publish_id);
        if (status == "SEND_TO_USER_INBOX") {
            add_job_note(job, "It is in your TikTok inbox. Open TikTok to finish and post it.");
            // The user has yet to finish this post in TikTok, so the publish id is returned and
            // there is no link.
            return PostResult{.post_id = *publish_id};
        }
        if (status == "FAILED") {
            std::string reason = providers::text(providers::at(data, "fail_reason")).value_or("no reason given");
            std::replace(reason.begin(), reason.end(), '_', ' ');
            return AppError::platform("TikTok couldn't post it: " + reason + ".");
        }
        // The waits grow from 3 seconds by 2 each time, 3, 5, 7 and so on, and stay at 30 from the
        // fifteenth poll.
        TRY(context.social.net.waits.sleep(std::chrono::seconds(std::min(2 * n, 27) + 3), context.control_channel()));
    }
    // Running out of polls is not a failure: the upload is complete, so the job ends with a note
    // and the publish id.
    add_job_note(job, "TikTok is still working on it. It will appear on your profile when it's ready.");
    return PostResult{.post_id = *publish_id};
}

}  // namespace mirvane_lib::social
