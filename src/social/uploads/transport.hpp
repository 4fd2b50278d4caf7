// What every platform's upload routine shares: one byte range of the video, the check of an upload
// address that a platform hands out, the video's content type, the writers of the job's session
// and the platform's identifier of the account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/uploads/job.hpp"

namespace mirvane_lib::social {

// The bytes [start, end) of the job's file, opened anew for this call. A file shorter than the
// range gives the io error "unexpected end of file". Blocking.
Result<std::string> read_file_chunk(const Job& job, std::uint64_t start, std::uint64_t end);

// An upload address that may receive the video: its normalised text and its lower-case host.
struct UploadAddress {
    std::string url;
    std::string host;
};
// https, no user name, port 443 or none, and a host that is one of `allowed_hosts` or a subdomain
// of one. Anything else is the platform error "The network sent an upload address Mirvane doesn't
// trust".
Result<UploadAddress> check_upload_address(std::string_view address, const std::vector<std::string>& allowed_hosts);
AppError untrusted_upload_address_error();

// "video/webm" for .webm, "video/quicktime" for .mov (any case), "video/mp4" for everything else.
std::string video_content_type(std::string_view path);

// Session writers: a session that is not an object is first replaced by an empty one; the member
// is then set whatever it held before. The caller saves the job.
void set_session_text(Job& job, std::string_view name, std::string text);
void set_session_number(Job& job, std::string_view name, std::uint64_t number);
void set_session_integer(Job& job, std::string_view name, std::int64_t number);
void set_session_zero(Job& job, std::string_view name);
void set_session_value(Job& job, std::string_view name, nlohmann::json value);

// The part of an account key after its first ":"; empty when there is none.
std::string account_remote_id(std::string_view key);

}  // namespace mirvane_lib::social
