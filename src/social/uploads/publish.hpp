// Publishing one finished video to connected accounts: every target is checked against its
// platform's rules before anything is stored, then each becomes a queued job with a runner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/scope.hpp"
#include "social/platform.hpp"
#include "social/uploads/job.hpp"
#include "social/uploads/running.hpp"

namespace mirvane_lib::social {

struct SocialState;

inline constexpr std::size_t kMostTargets = 24;

struct PublishTarget {
    std::string account;
    PostRequest request;
    std::optional<std::string> file;  // none: the command's own file
};

// One platform's fixed limits.
struct PlatformLimits {
    std::uint64_t caption_chars;
    const char* caption_called;
    std::uint64_t file_bytes;
    std::int64_t earliest_ahead;  // seconds from now
    std::int64_t latest_ahead;
    const char* earliest_text;
    int days_text;
};
const PlatformLimits& platform_limits(Platform platform);

// Characters as Unicode scalar values.
std::size_t char_count(std::string_view text);
// The YouTube measure of a tag list: the length of the tags joined by commas, a tag holding a
// space counted with the quotes around it.
std::size_t tag_measure(const std::vector<std::string>& tags);

// The checks of one target that depend only on its platform, its request, the file's size and the
// time: caption, size, schedule and the platform's own rules, in that order.
Result<void> check_post_rules(Platform platform, const PostRequest& request, std::uint64_t size, std::int64_t now);

// Checks every target and, group by group (one group per video file), stores the jobs and starts
// their runners; answers the new jobs' views. A group that fails stores nothing, but groups before
// it stay stored and running.
Result<std::vector<JobView>> publish_video(const std::shared_ptr<SocialState>& state, const Scope& scope,
                                           const std::string& file, const std::vector<PublishTarget>& targets,
                                           const EventSink& emit);

}  // namespace mirvane_lib::social
