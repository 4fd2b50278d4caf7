// The upload job records (one video on its way to one account), their JSON form in uploads.json,
// and the view of a job that the interface receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "social/platform.hpp"

namespace mirvane_lib::social {

// What the user asked for. Every member has a default so that a request written by an older
// interface, or an empty object, reads as a valid request.
struct PostRequest {
    std::string title;
    std::string caption;
    std::vector<std::string> tags;
    std::string privacy;
    std::optional<std::int64_t> publish_at;
    std::optional<std::uint64_t> cover_ms;
    std::optional<std::string> thumbnail;
    std::optional<std::string> category_id;
    bool made_for_kids = false;
    std::optional<std::string> playlist_id;
    bool draft = false;
    bool disable_comment = false;
    bool disable_duet = false;
    bool disable_stitch = false;
    bool brand_content = false;
    bool brand_organic = false;
    std::optional<bool> share_to_feed;
    bool as_reel = false;

    friend bool operator==(const PostRequest&, const PostRequest&) = default;
};

// The published post as the platform answered.
struct PostResult {
    std::string post_id;
    std::optional<std::string> url;

    friend bool operator==(const PostResult&, const PostResult&) = default;
};

// The order is the order of the values; the first five are unfinished.
enum class UploadState : std::uint8_t {
    queued = 0,
    waiting = 1,
    uploading = 2,
    processing = 3,
    paused = 4,
    done = 5,
    failed = 6,
    cancelled = 7,
};

std::string_view upload_state_text(UploadState state);
std::optional<UploadState> parse_upload_state(std::string_view text);
bool is_unfinished(UploadState state);

struct Job {
    std::string id;
    std::string account;
    Platform platform = Platform::youtube;
    std::string file;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    PostRequest request;
    UploadState state = UploadState::queued;
    std::uint64_t sent = 0;
    // The platform routine's resumption data; a new job's is an empty object.
    nlohmann::json session = nlohmann::json::object();
    std::optional<PostResult> result;
    std::optional<std::string> error;
    std::vector<std::string> notes;
    std::int64_t created = 0;
    std::int64_t updated = 0;

    friend bool operator==(const Job&, const Job&) = default;
};

// The job as the interface sees it; "modified", "session" and most of the request stay here.
struct JobView {
    std::string id;
    std::string account;
    Platform platform = Platform::youtube;
    std::string file;
    std::string title;
    std::uint64_t size = 0;
    std::uint64_t sent = 0;
    UploadState state = UploadState::queued;
    std::optional<std::int64_t> publish_at;
    std::optional<PostResult> result;
    std::optional<std::string> error;
    std::vector<std::string> notes;
    std::int64_t created = 0;
    std::int64_t updated = 0;

    friend bool operator==(const JobView&, const JobView&) = default;
};

// Writers: members in their fixed order, absent optionals as null (a result's "url" is left out).
nlohmann::ordered_json post_request_to_json(const PostRequest& request);
nlohmann::ordered_json post_result_to_json(const PostResult& result);
nlohmann::ordered_json job_to_json(const Job& job);
nlohmann::ordered_json job_view_to_json(const JobView& view);

// Readers of one value already parsed. They cannot see members given twice; the file reader below
// can. A request reads every missing member as its default; none when a member has the wrong type.
std::optional<PostRequest> post_request_from_json(const nlohmann::json& value);
std::optional<PostResult> post_result_from_json(const nlohmann::json& value);
std::optional<Job> job_from_json(const nlohmann::json& value);

// The whole text of uploads.json: a list, or none when anything in it is invalid.
std::optional<std::vector<Job>> parse_upload_jobs(std::string_view text);
// Compact, no spaces; the members of objects inside "session" in ascending byte order.
std::string write_upload_jobs_json(const std::vector<Job>& jobs);

JobView upload_job_view(const Job& job);
void write_upload_job_view_json(const JobView& view, std::string& out);

// The file's modification time in whole Unix seconds; 0 when it cannot be read or lies before 1970.
std::uint64_t file_mtime_secs(const std::string& path);

}  // namespace mirvane_lib::social
