// Facebook Page videos through the Graph video host's resumable upload: start (Facebook opens a
// session and names the first range it wants), transfer (exactly the range its latest answer
// names, until it wants nothing more), finish (published at once or scheduled). Facebook's answer
// decides every range, and each answer is saved before the range it names is sent, so a resumed
// job sends what Facebook last asked for.
#include "social/providers/facebook_video_upload.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "social/providers/create_once.hpp"
#include "social/providers/graph_calls.hpp"
#include "social/providers/multipart.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/store.hpp"
#include "social/tokens.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

namespace {

constexpr Platform kFacebook = Platform::facebook;

std::uint64_t session_unsigned(const Job& job, const char* name) {
    if (!job.session.is_object()) return 0;
    auto it = job.session.find(name);
    if (it == job.session.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

// Facebook's refusal of any phase.
Result<graph::Reply> accepted(Result<graph::Reply> sent) {
    if (!sent.ok()) return sent;
    if (!sent->ok()) return platform_error(kFacebook, sent->status, sent->body);
    return sent;
}

}  // namespace

std::optional<std::uint64_t> read_offset_member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        std::string_view digits = text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    }
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

Result<void> read_facebook_offsets(const nlohmann::json& answer, Job& job) {
    auto start = read_offset_member(answer, "start_offset");
    auto end = read_offset_member(answer, "end_offset");
    if (!start || !end) return AppError::platform("Facebook lost track of the upload.");
    set_session_number(job, "start", *start);
    set_session_number(job, "end", *end);
    return {};
}

std::string decimal_text(std::int64_t number) { return std::to_string(number); }

// Why no step here can publish twice. The start hands out the video id and the upload session,
// stored before any byte goes up; a start repeated after a lost answer gives a session that never
// gets a byte. Finish names the stored session, so it can make no second video, but Facebook may
// refuse to finish a published one, which would fail a job whose video is out: finish goes
// through create_once, and after a lost answer the video's publishing phase says whether it was
// published.
Result<PostResult> upload_facebook_video(UploadContext& context) {
    Job& job = context.job;
    const std::string page = account_remote_id(job.account);
    const std::string videos = context.social.net.facebook_video + "/" + path_segment(page) + "/videos";
    const std::uint64_t size = job.size;

    if (!session_text(job, "sessionId")) {
        std::string token = TRY(authorized_request(context.social, job.account));
        graph::Reply reply = TRY(accepted(graph::send(
            context, graph::post_form(videos, {{"upload_phase", "start"},
                                               {"file_size", std::to_string(size)},
                                               {"access_token", token}}))));
        TRY(read_facebook_offsets(reply.body, job));
        set_session_text(job, "sessionId", graph::text(reply.body, "upload_session_id").value_or(""));
        set_session_text(job, "videoId", graph::text(reply.body, "video_id").value_or(""));
        report_upload_progress(context);
    }

    const std::string session_id = session_text(job, "sessionId").value_or("");
    for (;;) {
        std::uint64_t start = session_unsigned(job, "start");
        std::uint64_t end = session_unsigned(job, "end");
        if (start >= end || start >= size) break;
        if (const ControlChannel* control = context.control_channel())
            if (auto stop = stop_requested(*control)) return *stop;
        job.sent = std::min(start, size);
        report_upload_progress(context);

        std::string bytes = TRY(read_file_chunk(job, start, std::min(end, size)));
        std::string token = TRY(authorized_request(context.social, job.account));
        MultipartBody body = multipart_new();
        multipart_add_text(body, "upload_phase", "transfer");
        multipart_add_text(body, "upload_session_id", session_id);
        multipart_add_text(body, "start_offset", std::to_string(start));
        multipart_add_text(body, "access_token", token);
        multipart_add_file(body, "video_file_chunk", "chunk.bin", bytes);
        bytes.clear();
        bytes.shrink_to_fit();
        MultipartForm form = multipart_finish(std::move(body));
        PlatformRequest request{.method = "POST", .url = videos, .headers = {{"content-type", form.content_type}},
                                .body = std::move(form.body), .timeout = std::chrono::seconds(300)};
        graph::Reply reply = TRY(accepted(graph::send(context, request)));
        TRY(read_facebook_offsets(reply.body, job));
        job.sent = std::min(session_unsigned(job, "start"), size);
        report_upload_progress(context);
    }

    job.state = UploadState::processing;
    report_upload_progress(context);

    const std::string video = session_text(job, "videoId").value_or("");
    if (!graph::session_flag(job, "finished")) {
        TRY(create_once(context, {
            .request = [&]() -> Result<PlatformRequest> {
                std::string token = TRY(authorized_request(context.social, job.account));
                Pairs fields = {{"upload_phase", "finish"},
                                {"upload_session_id", session_id},
                                {"description", job.request.caption},
                                {"access_token", token}};
                if (!job.request.title.empty()) fields.emplace_back("title", job.request.title);
                if (job.request.publish_at) {
                    fields.emplace_back("published", "false");
                    fields.emplace_back("scheduled_publish_time", decimal_text(*job.request.publish_at));
                }
                return graph::post_form(videos, fields);
            },
            .find = [&] { return graph::facebook_video_if_published(context, video); },
            .read = [&](const PlatformAnswer& answer) { return graph::facebook_finish_answer(answer, video); },
            .check_first = "Facebook may have posted the video already. Look at your Page before you try again.",
        }));
        set_session_flag(job, "finished");
        report_upload_progress(context);
    }

    return PostResult{.post_id = video, .url = std::string(graph::kFacebookWeb) + "/" + path_segment(page) +
                                                   "/videos/" + path_segment(video)};
}

}  // namespace mirvane_lib::social
