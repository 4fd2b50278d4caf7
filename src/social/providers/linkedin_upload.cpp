// Publishing a video to a LinkedIn member or organisation: initializeUpload, the parts with their
// ETags, finalizeUpload, the wait for processing and the post, each stage kept in the job's
// session so that a stopped job goes on where it stood.
#include "social/providers/linkedin_upload.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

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

// Where LinkedIn's upload instructions may send the bytes (and the bearer token with them).
const std::vector<std::string> kLinkedInUploadHosts = {"www.linkedin.com", "api.linkedin.com"};
constexpr const char* kLinkedInWeb = "https://www.linkedin.com";
// The pauses between polls grow from 3 to 30 seconds, so 120 of them add up to about 57 minutes,
// not counting the requests themselves.
constexpr int kStatusPolls = 120;

// Letters and all three Unicode number classes count, so "²" and "Ⅳ" can stand in a hashtag as
// well as 0 to 9. Combining marks and emoji don't count, and end it.
bool is_alphanumeric(char32_t c) {
    if (g_unichar_isalpha(c)) return true;
    GUnicodeType t = g_unichar_type(c);
    return t == G_UNICODE_DECIMAL_NUMBER || t == G_UNICODE_LETTER_NUMBER || t == G_UNICODE_OTHER_NUMBER;
}

// The range test has to come first, because the cast keeps only the low byte: U+0140 would
// otherwise turn into 0x40 and be escaped as "@".
bool is_reserved(char32_t c) {
    return c < 0x80 && std::string_view("|{}@[]()<>#\\*_~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Rewrites a caption in LinkedIn's markup, where some characters have a meaning and need a
// backslash. A # at a word start followed by a letter or digit becomes a hashtag element: "#go_1
// (x)" gives "{hashtag|\#|go\_1} \(x\)". Elsewhere # is only escaped, so "a#b" gives "a\#b". The
// loop moves by whole characters, n being the byte length that char_at reports.
std::string escape_linkedin_commentary(std::string_view caption) {
    std::string out;
    bool after_space = true;  // the start of the text counts as a word boundary
    std::size_t i = 0;
    while (i < caption.size()) {
        std::size_t n = 0;
        char32_t c = char_at(caption, i, n);
        // The length test keeps a # at the very end of the caption from reading past it; that one
        // falls through to plain escaping.
        if (c == U'#' && after_space && i + n < caption.size()) {
            std::size_t m = 0;
            char32_t next = char_at(caption, i + n, m);
            if (is_alphanumeric(next)) {
                out += "{hashtag|\\#|";
                std::size_t j = i + n;
                while (j < caption.size()) {
                    std::size_t k = 0;
                    char32_t t = char_at(caption, j, k);
                    // An underscore may continue a tag but not begin one: "#_x" fails the test
                    // above and comes out as "\#\_x".
                    if (!is_alphanumeric(t) && t != U'_') break;
                    if (t == U'_') out += "\\_";
                    else out.append(caption.substr(j, k));
                    j += k;
                }
                out += "}";
                after_space = false;
                // Resumes at the character that ended the tag, which is then handled as ordinary
                // text. With after_space false, a # right behind the tag, as in "#a#b", starts no
                // second one.
                i = j;
                continue;
            }
        }
        if (is_reserved(c)) out += '\\';
        out.append(caption.substr(i, n));
        after_space = is_white_space(c);
        i += n;
    }
    return out;
}

// The header is asked first, and the body's id is read only when the header is missing, so an
// empty body does no harm if the header is there.
std::optional<std::string> linkedin_post_id(const PlatformAnswer& answer) {
    if (auto id = header_text(answer, "x-restli-id")) return id;
    return providers::text(providers::at(parse_json_body(answer.body), "id"));
}

PostResult linkedin_post_result(const std::string& urn) {
    return PostResult{.post_id = urn, .url = std::string(kLinkedInWeb) + "/feed/update/" + urn};
}

// Makes a URN usable as one path segment: "urn:li:video:C5" becomes "urn%3Ali%3Avideo%3AC5".
std::string linkedin_urn_segment(std::string_view urn) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : urn) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}


namespace {

using Json = nlohmann::json;

const Json& member(const Json& value, const char* name) { return providers::at(value, name); }

// Gives none for negative numbers, fractions and text, so a caller can tell a missing offset from
// a real 0.
std::optional<std::uint64_t> as_uint64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}
// Returns a copy, so callers can loop over the result directly or append to it without touching
// the session. Anything that isn't an array becomes an empty one, which makes a missing key mean
// "no entries".
Json as_array(const Json& value) { return value.is_array() ? value : Json::array(); }

// The request with a fresh token: LinkedIn's version headers for its REST API, the bare bearer
// token for an upload address.
Result<PlatformRequest> with_token(UploadContext& context, PlatformRequest request, bool versioned) {
    std::string token = TRY(authorized_request(context.social, context.job.account));
    if (versioned) {
        for (auto& header : linkedin_headers(token)) request.headers.push_back(std::move(header));
        // Set only for REST calls; a part's PUT takes the other branch and keeps its own 300
        // seconds.
        request.timeout = std::chrono::seconds(30);
    } else {
        request.headers.emplace_back("authorization", "Bearer " + token);
    }
    return request;
}
// One request to LinkedIn's REST API or to an upload address, with retries raced against the
// job's control. The caller reads the final answer.
Result<PlatformAnswer> send_linkedin(UploadContext& context, PlatformRequest request, bool versioned) {
    // The token is fetched once per call, so retries inside send_upload_request reuse it, while
    // the next part or poll asks again. That matters for uploads that outlast one token.
    request = TRY(with_token(context, std::move(request), versioned));
    // The reference is fine because the step is used only during this call. It returns a copy, so
    // the body is still whole for a second attempt.
    RequestStep step = [&request] { return request; };
    return send_upload_request(context, step);
}

Result<Json> json_of(const PlatformAnswer& answer) {
    Json body = parse_json_body(answer.body);
    if (answer.status < 200 || answer.status > 299) return platform_error(Platform::linkedin, answer.status, body);
    return body;
}

PlatformRequest json_request(std::string method, std::string url, const Json& body) {
    return PlatformRequest{.method = std::move(method), .url = std::move(url),
                           .headers = {{"content-type", "application/json"}}, .body = body.dump()};
}

// Asks for a new video and replaces the session's upload state with it. It serves both the first
// start and the restart after refused addresses, so it must reset whatever the parts loop resumes
// from.
Result<void> start_linkedin_upload(UploadContext& context, const std::string& author) {
    Job& job = context.job;
    Json request = {{"initializeUploadRequest",
                     {{"owner", author}, {"fileSizeBytes", job.size}, {"uploadCaptions", false}, {"uploadThumbnail", false}}}};
    PlatformAnswer answer = TRY(send_linkedin(
        context, json_request("POST", with_query(context.social.net.linkedin_api + "/rest/videos", {{"action", "initializeUpload"}}), request),
        true));
    Json body = TRY(json_of(answer));
    const Json& value = member(body, "value");
    auto video = providers::text(member(value, "video"));
    if (!video) return AppError::platform("LinkedIn didn't start the upload.");
    Json parts = Json::array();
    // Each address must be on an allowed host before it is stored, since the parts are later sent
    // there with the bearer token.
    for (const Json& instruction : as_array(member(value, "uploadInstructions"))) {
        UploadAddress address = TRY(check_upload_address(providers::text(member(instruction, "uploadUrl")).value_or(""),
                                                         kLinkedInUploadHosts));
        auto first = as_uint64(member(instruction, "firstByte"));
        auto last = as_uint64(member(instruction, "lastByte"));
        // Both ends are inclusive, so for a file of 10 bytes 0 to 9 is accepted and a last byte of
        // 10 is refused. The check also means last + 1 can't overflow when the part is read.
        if (!first || !last || *first > *last || *last >= job.size)
            return AppError::platform("LinkedIn sent upload steps Mirvane doesn't understand.");
        parts.push_back({{"first", *first}, {"last", *last}, {"url", address.url}});
    }
    if (parts.empty()) return AppError::platform("LinkedIn didn't start the upload.");
    // Written only after all instructions have passed, so a failure above leaves the session as it
    // was.
    set_session_text(job, "video", *video);
    set_session_text(job, "uploadToken", providers::text(member(value, "uploadToken")).value_or(""));
    set_session_value(job, "parts", parts);
    // The number of ETags is the index of the next part. Old ones left here would make the loop
    // skip parts of the new video.
    set_session_value(job, "etags", Json::array());
    job.sent = 0;
    report_upload_progress(context);
    return {};
}

// Refused means the stored addresses no longer work and a fresh start may help; other failures
// travel as errors.
enum class PartsOutcome : std::uint8_t { complete, refused };

// Sends the parts in order, one at a time, and stores an ETag after each. A stopped job repeats at
// most the part that was under way.
Result<PartsOutcome> upload_linkedin_parts(UploadContext& context) {
    Job& job = context.job;
    Json parts = as_array(member(job.session, "parts"));
    Json etags = as_array(member(job.session, "etags"));
    // Four parts with two stored ETags start at i = 2. This holds only because parts go out
    // strictly in order and each success adds exactly one ETag.
    for (std::size_t i = etags.size(); i < parts.size(); ++i) {
        // Checked before each part, so a stop takes effect before the next chunk is read from
        // disk.
        if (context.control)
            if (auto stop = stop_requested(*context.control)) return *stop;
        const Json& part = parts[i];
        std::uint64_t first = as_uint64(member(part, "first")).value_or(0);
        std::uint64_t last = as_uint64(member(part, "last")).value_or(0);
        // Progress goes back to the start of this part, because bytes of an unfinished earlier
        // attempt don't count.
        job.sent = std::min(first, job.size);
        report_upload_progress(context);
        // The stored address is checked again before the token goes with it: uploads.json is only a
        // file.
        UploadAddress address = TRY(check_upload_address(providers::text(member(part, "url")).value_or(""),
                                                         kLinkedInUploadHosts));
        // The stored last byte is inclusive and the chunk's end is not, hence the + 1: first 0 and
        // last 4194303 read 4194304 bytes.
        std::string bytes = TRY(read_file_chunk(job, first, last + 1));
        PlatformRequest request{.method = "PUT", .url = address.url,
                                .headers = {{"content-type", "application/octet-stream"}}, .body = std::move(bytes),
                                .timeout = std::chrono::seconds(300)};
        PlatformAnswer answer = TRY(send_linkedin(context, std::move(request), false));
        // These three are answered with an outcome instead of an error, so that upload_linkedin
        // can ask for new addresses once.
        if (answer.status == 403 || answer.status == 404 || answer.status == 410) return PartsOutcome::refused;
        if (answer.status < 200 || answer.status > 299)
            return platform_error(Platform::linkedin, answer.status, parse_json_body(answer.body));
        auto etag = header_text(answer, "etag");
        // finalizeUpload has to list an ETag for each part, so a part without one can't be counted
        // as sent.
        if (!etag) return AppError::platform("LinkedIn didn't confirm a part of the upload.");
        etags.push_back(*etag);
        // Saved before the next part begins; this is the record a restart continues from.
        set_session_value(job, "etags", etags);
        job.sent = std::min(last + 1, job.size);
        report_upload_progress(context);
    }
    return PartsOutcome::complete;
}

// The URN of the author's post that shows the video, among the author's latest posts; none when
// LinkedIn lists none.
Result<std::optional<std::string>> find_linkedin_post(UploadContext& context, const std::string& author,
                                                      const std::string& video) {
    // Looks through the 20 latest posts only, comparing the media id with this job's video, which
    // a post made by an earlier job wouldn't carry.
    PlatformRequest request{
        .method = "GET",
        .url = with_query(context.social.net.linkedin_api + "/rest/posts", {{"author", author}, {"q", "author"}, {"count", "20"}})};
    Json body = TRY(json_of(TRY(send_linkedin(context, std::move(request), true))));
    for (const Json& post : as_array(member(body, "elements")))
        if (providers::text(member(member(member(post, "content"), "media"), "id")) == video)
            if (auto urn = providers::text(member(post, "id"))) return urn;
    return std::optional<std::string>();
}

}  // namespace

// Why no step here can publish twice. initializeUpload, the parts and finalizeUpload make no post:
// a video from a repeated initializeUpload never gets a byte, and the rest names the stored
// video. The post request is the one that publishes, and LinkedIn takes a repeat as a second
// post, so it goes through create_once: after a lost answer the author's post list decides.
Result<PostResult> upload_linkedin(UploadContext& context) {
    // The session keys mark how far the job has come: video once the upload was started, finalized
    // once LinkedIn accepted the parts, post once it is published. Each stage below looks at its
    // key first, so running the function again skips what is done.
    Job& job = context.job;
    const std::string& api = context.social.net.linkedin_api;
    const std::string author = account_remote_id(job.account);

    // A job that already has its post returns the result without sending a request.
    if (auto post = session_text(job, "post")) return linkedin_post_result(*post);

    if (!session_text(job, "video")) TRY(start_linkedin_upload(context, author));
    // A missing key compares unequal to true, so a new job and one stopped midway both enter here.
    // With all ETags stored, the parts loop ends at once and only the finalize request is
    // repeated.
    if (member(job.session, "finalized") != Json(true)) {
        PartsOutcome outcome = TRY(upload_linkedin_parts(context));
        if (outcome == PartsOutcome::refused) {
            // The stored addresses have run out (a long pause or a restart): one fresh start.
            TRY(start_linkedin_upload(context, author));
            // The restart emptied the ETags, so this sends the file from its first byte. A second
            // refusal is final, which keeps the job from restarting without end.
            outcome = TRY(upload_linkedin_parts(context));
            if (outcome == PartsOutcome::refused) return AppError::platform("LinkedIn stopped taking the upload. Try again.");
        }
        // The token and ETags must belong to the same initializeUpload answer as the video, which
        // is why they are read from the session only now, after a possible restart. The ETags
        // stand in part order.
        Json finalize = {{"finalizeUploadRequest",
                          {{"video", session_text(job, "video").value_or("")},
                           {"uploadToken", session_text(job, "uploadToken").value_or("")},
                           {"uploadedPartIds", as_array(member(job.session, "etags"))}}}};
        PlatformAnswer answer = TRY(send_linkedin(
            context, json_request("POST", with_query(api + "/rest/videos", {{"action", "finalizeUpload"}}), finalize), true));
        TRY(json_of(answer));
        // Set only after a successful answer; from then on a resumed job goes straight to the
        // status polls.
        set_session_flag(job, "finalized");
        report_upload_progress(context);
    }

    job.state = UploadState::processing;
    report_upload_progress(context);

    const std::string video = session_text(job, "video").value_or("");
    for (int n = 0; n < kStatusPolls; ++n) {
        PlatformRequest request{.method = "GET", .url = api + "/rest/videos/" + linkedin_urn_segment(video)};
        PlatformAnswer answer = TRY(send_linkedin(context, std::move(request), true));
        Json body = TRY(json_of(answer));
        // An answer that carries no status counts as ready, so the loop ends and the post is made.
        std::string status = providers::text(member(body, "status")).value_or("AVAILABLE");
        if (status == "AVAILABLE") break;
        if (status == "PROCESSING_FAILED") {
            std::string reason = providers::text(member(body, "processingFailureReason")).value_or("it couldn't be processed");
            return AppError::platform("LinkedIn couldn't use the video: " + reason + ".");
        }
        // The pause grows by 2 seconds a round up to a cap: 3 for n = 0, 5 for n = 1, 29 for n =
        // 13 and 30 from n = 14. The control channel is passed in so that a pause or stop needn't
        // wait for the sleep to end.
        TRY(context.social.net.waits.sleep(std::chrono::seconds(3 + std::min(2 * n, 27)), context.control_channel()));
    }

    Json media = {{"id", video}};
    // A title of nothing but white space is left out of the request instead of being sent empty.
    std::string title = trim_white_space(job.request.title);
    if (!title.empty()) media["title"] = title;
    // Restricting a post to connections applies to members only; for an organisation the same
    // setting is ignored and the post is public.
    bool member_author = author.rfind("urn:li:person:", 0) == 0;
    Json post = {{"author", author},
                 {"commentary", escape_linkedin_commentary(job.request.caption)},
                 {"visibility", member_author && job.request.privacy == "CONNECTIONS" ? "CONNECTIONS" : "PUBLIC"},
                 {"distribution",
                  {{"feedDistribution", "MAIN_FEED"}, {"targetEntities", Json::array()},
                   {"thirdPartyDistributionChannels", Json::array()}}},
                 {"content", {{"media", media}}},
                 {"lifecycleState", "PUBLISHED"},
                 {"isReshareDisabledByAuthor", false}};
    // LinkedIn makes a second post from a repeated request, so the request goes out again only
    // after the author's latest posts show none with this video (a video belongs to one post).
    const PlatformRequest create = json_request("POST", api + "/rest/posts", post);
    // request fetches a new token each time it is called, while the post itself stays the same.
    // find looks for the post by its video, which is how an answer that never arrived is settled
    // without publishing again.
    std::string urn = TRY(create_once(context, {
        .request = [&]() { return with_token(context, create, true); },
        .find = [&]() { return find_linkedin_post(context, author, video); },
        .read = [](const PlatformAnswer& answer) -> Result<std::string> {
            // A status outside 200 to 299 becomes an error here, before the id is looked for, so a
            // refusal isn't reported as a post without an address.
            TRY(json_of(answer));
            auto found = linkedin_post_id(answer);
            if (!found) return AppError::platform("LinkedIn didn't say where the post is.");
            return *found;
        },
        .check_first = "LinkedIn may have made the post already. Look at your LinkedIn feed before you try again.",
    }));
    // Saved as soon as the URN is known, so that a later run returns at the top instead of
    // reaching the post request.
    set_session_text(job, "post", urn);
    report_upload_progress(context);
    return linkedin_post_result(urn);
}

}  // namespace mirvane_lib::social
