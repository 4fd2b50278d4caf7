// The Graph byte-upload host: one piece at a time, each saved as accepted before the next is read.
#include "social/providers/meta_byte_upload.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "social/request.hpp"
#include "social/store.hpp"
#include "social/tokens.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

// Reads the resume point without failing: a session that is not an object, lacks the field or
// holds a negative, fractional or text value restarts the upload from byte 0.
std::uint64_t meta_session_offset(const Job& job) {
    if (!job.session.is_object()) return 0;
    auto it = job.session.find("offset");
    if (it == job.session.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A non-negative number can also be stored as signed, for example when it was assigned from a
    // signed variable, so that form is accepted too.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

Result<void> upload_meta_bytes(UploadContext& context, const std::string& address, Platform platform) {
    Job& job = context.job;
    std::uint64_t offset = meta_session_offset(job);
    // An offset at or past the end means that nothing is left to send, so a finished job or an
    // empty file returns before the address is looked at.
    if (offset >= job.size) return {};
    // The address comes back from the session, which was read from a file: it is checked again
    // here so that neither the bytes nor the token can go to another host.
    UploadAddress target = TRY(check_upload_address(address, {kGraphByteUploadHost}));
    const ControlChannel* control = context.control_channel();
    while (offset < job.size) {
        // Stopping here falls between pieces, so the saved offset still marks the end of the last
        // accepted one.
        if (control != nullptr)
            if (auto stop = stop_requested(*control)) return *stop;
        job.sent = std::min(offset, job.size);
        report_upload_progress(context);

        std::uint64_t start = std::min(offset, job.size);
        // The room left above offset is measured first because offset + kMetaPieceSize could wrap
        // around. A 20 MiB file gives the ranges 0-8, 8-16 and 16-20 MiB, the last one cut by
        // job.size.
        std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
        std::uint64_t end = std::min(room < kMetaPieceSize ? std::numeric_limits<std::uint64_t>::max()
                                                           : offset + kMetaPieceSize,
                                     job.size);
        RequestBody bytes = TRY(read_file_chunk(job, start, end));
        // The token is requested anew for every piece rather than once before the loop.
        std::string token = TRY(authorized_request(context.social, job.account));

        Pairs headers = {{"authorization", "OAuth " + token},
                         {"offset", std::to_string(start)},
                         {"file_size", std::to_string(job.size)},
                         {"content-type", "application/octet-stream"}};
        // The step captures by reference, so it must not outlive this pass of the loop.
        auto step = [&] {
            return PlatformRequest{.method = "POST", .url = target.url, .headers = headers, .body = bytes,
                                   .timeout = std::chrono::seconds(300)};
        };
        PlatformAnswer answer = TRY(send_upload_request(context, step));
        // A refusal returns before the offset moves, so a later run begins with this same piece.
        if (answer.status < 200 || answer.status > 299)
            return platform_error(platform, answer.status, parse_json_body(answer.body));

        // Since offset was below job.size, end is larger than the old offset and the loop always
        // advances.
        offset = end;
        set_session_number(job, "offset", end);
        job.sent = std::min(end, job.size);
        report_upload_progress(context);
    }
    return {};
}

}  // namespace mirvane_lib::social
