// Everything that can be refused is refused here, before a single byte is sent: a job that the
// runner later finds wrong costs the user a long upload. The video is examined through one open
// handle, so its size, time and fingerprint describe the same file.
#include "social/uploads/publish.hpp"

#include <sys/stat.h>

#include <array>
#include <map>

#include "media/fingerprint.hpp"
#include "media/regular_file.hpp"
#include "core/atomic.hpp"
#include "core/utf8.hpp"
#include "core/path_text.hpp"
#include "social/store.hpp"
#include "social/uploads/runner.hpp"
#include "social/uploads/store.hpp"
#include "social/uploads/transport.hpp"

namespace mirvane_lib::social {

namespace {

// platform_limits picks a row by the numeric value of Platform, so the rows must stand in the
// order of its enumerators. The numbers decide and the texts only word the refusal, so both must
// change together: 900 seconds is "15 minutes", and 2505600 seconds is 29 days of 86400.
constexpr std::array<PlatformLimits, 6> kLimits = {{
    {5000, "description", 274877906944ull, 900, 31536000, "15 minutes", 365},
    {2200, "caption", 4294967296ull, 60, 2592000, "a minute", 30},
    {2200, "caption", 314572800ull, 60, 2592000, "a minute", 30},
    {63206, "caption", 10737418240ull, 600, 2505600, "10 minutes", 29},
    {280, "caption", 536870912ull, 60, 2592000, "a minute", 30},
    {3000, "caption", 5368709120ull, 60, 2592000, "a minute", 30},
}};

std::string name_of(Platform platform) { return std::string(platform_name(platform)); }

AppError too_long(std::string_view name, std::uint64_t limit) {
    return AppError::invalid("The " + std::string(name) + " is too long (at most " + std::to_string(limit) +
                             " characters).");
}

// Decodes the character at `i` (a byte that begins no well-formed sequence reads as itself).
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t n) {
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
    // huge value where char is signed.
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    // The masks drop the length bits of the first byte and the marker bits of the following ones.
    // The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    switch (n) {
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default: return b(0);
    }
}

// These are the characters with Unicode's White_Space property. The zero-width space U+200B is not
// one of them, so trimming keeps it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Walks whole characters and moves `end` past each one that is not white space, so inner spaces
// stay and trailing ones drop off: " a b " ends with start 1 and end 4, giving "a b". The result
// points into the caller's text and must not outlive it; text of white space alone gives an empty
// view.
std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_char_length(text, i);
        if (!is_white_space(code_point_at(text, i, n))) {
            if (!seen) start = i;
            seen = true;
            end = i + n;
        }
        i += n;
    }
    return seen ? text.substr(start, end - start) : std::string_view();
}

// Counts bytes, which is exact for the ASCII signs it is asked for, since no multi-byte UTF-8
// sequence contains them.
std::size_t count_of(std::string_view text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

bool one_of(const std::string& text, std::initializer_list<std::string_view> allowed) {
    for (std::string_view a : allowed)
        if (text == a) return true;
    return false;
}

// The title is trimmed only for these checks; the request keeps it as it was typed. Spaces around
// a title therefore don't count towards the 100 characters.
Result<void> check_youtube(const PostRequest& r) {
    std::string_view title = trim_white_space(r.title);
    if (title.empty()) return AppError::invalid("YouTube needs a title.");
    if (char_count(title) > 100) return too_long("title", 100);
    auto angle = [](std::string_view t) { return t.find_first_of("<>") != std::string_view::npos; };
    if (angle(title) || angle(r.caption)) return AppError::invalid("YouTube doesn't allow < or > in titles and descriptions.");
    if (tag_measure(r.tags) > 500) return too_long("list of tags", 500);
    if (!one_of(r.privacy, {"public", "unlisted", "private"})) return AppError::invalid("Choose who can watch it on YouTube.");
    return {};
}

Result<void> check_tiktok(const PostRequest& r) {
    // A draft passes before the audience is looked at, so it may come without a privacy value.
    if (r.draft) return {};
    if (!one_of(r.privacy, {"PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "FOLLOWER_OF_CREATOR", "SELF_ONLY"}))
        return AppError::invalid("Choose who can watch it on TikTok.");
    if (r.privacy == "SELF_ONLY" && r.brand_content) return AppError::invalid("Branded content on TikTok can't be private.");
    return {};
}

Result<void> check_instagram(const PostRequest& r) {
    // The signs are counted, not the words after them: "##a" counts as two.
    if (count_of(r.caption, '#') > 30) return AppError::invalid("Instagram allows at most 30 hashtags.");
    if (count_of(r.caption, '@') > 20) return AppError::invalid("Instagram allows at most 20 mentions.");
    return {};
}

Result<void> check_platform_rules(Platform platform, const PostRequest& r) {
    switch (platform) {
        case Platform::youtube: return check_youtube(r);
        case Platform::tiktok: return check_tiktok(r);
        case Platform::instagram: return check_instagram(r);
        case Platform::facebook:
            if (char_count(r.title) > 255) return too_long("title", 255);
            return {};
        case Platform::x: return {};
        case Platform::linkedin:
            // An empty privacy value is accepted here, unlike on YouTube and TikTok, so a LinkedIn
            // request may leave the choice out.
            if (!one_of(r.privacy, {"PUBLIC", "CONNECTIONS", ""})) return AppError::invalid("Choose who can see it on LinkedIn.");
            if (char_count(r.title) > 200) return too_long("title", 200);
            return {};
    }
    return {};
}

// The video as examined for one target.
struct VideoFacts {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::string fingerprint;
};

// Something that is not a regular file and a file without a single byte are both answered as not
// found, while other failures to open or stat keep their system error.
Result<VideoFacts> examine_video(const std::string& path) {
    auto opened = media::open_regular(path);
    if (!opened) {
        if (media::refused_as_not_regular(opened.error())) return AppError::not_found();
        return io_error(opened.error());
    }
    const media::RegularFile& file = opened.value();
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return io_error(errno);
    if (st.st_size < 1) return AppError::not_found();
    // The stored time is unsigned, so a modification time before 1970 becomes 0 instead of
    // wrapping round to a huge number.
    VideoFacts facts{.size = static_cast<std::uint64_t>(st.st_size),
                     .modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec)};
    // A fingerprint that cannot be taken does not refuse the video. The field stays empty,
    // build_job then keeps none, and the runner compares size and modification time alone.
    auto fingerprint = media::fingerprint_of(file);
    if (fingerprint) facts.fingerprint = fingerprint->hex;
    return facts;
}

// Cuts 32 hex digits into groups of 8, 4, 4, 4 and 12, the usual written form of a UUID.
std::string dashed_uuid() {
    std::string hex = random_uuid_hex();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

struct Group {
    std::string path;
    std::vector<PublishTarget> targets;
};

// Only builds the job; storing it is left to publish_video, so a failure at any step here leaves
// nothing to undo. One reading of the clock serves the schedule check and both time stamps.
Result<Job> build_job(SocialState& state, const std::string& path, const PublishTarget& target) {
    VideoFacts facts = TRY(examine_video(path));
    std::int64_t now = state.net.waits.now();
    Account account = TRY(find_account(state, target.account));
    if (account.needs_reconnect) return AppError::reconnect(name_of(account.platform));
    TRY(check_post_rules(account.platform, target.request, facts.size, now));
    Job job{
        .id = dashed_uuid(),
        .account = account.key,
        .platform = account.platform,
        .file = lossy_utf8(path),
        .size = facts.size,
        .modified = facts.modified,
        .request = target.request,
        .created = now,
        .updated = now,
    };
    // The runner looks for the fingerprint under this same session member before it uploads.
    // Leaving the member out, rather than storing empty text, is what tells it that there is
    // nothing to compare.
    if (!facts.fingerprint.empty()) set_session_text(job, kSourceFingerprintMember, facts.fingerprint);
    return job;
}

}  // namespace

const PlatformLimits& platform_limits(Platform platform) { return kLimits[static_cast<std::size_t>(platform)]; }

// Steps from one character to the next by its byte length, so "é" stored as two bytes counts once,
// while an "e" followed by a combining accent counts twice.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += utf8_char_length(text, i)) ++n;
    return n;
}

std::size_t tag_measure(const std::vector<std::string>& tags) {
    // The commas between the tags, one fewer than the tags; an empty list is handled apart because
    // its size minus one would wrap round. The tags "cats" and "funny dogs" measure 1 + 4 + (10 +
    // 2) = 17.
    std::size_t total = tags.empty() ? 0 : tags.size() - 1;
    for (const std::string& tag : tags) total += char_count(tag) + (tag.find(' ') != std::string::npos ? 2 : 0);
    return total;
}

Result<void> check_post_rules(Platform platform, const PostRequest& request, std::uint64_t size, std::int64_t now) {
    const PlatformLimits& limits = platform_limits(platform);
    if (char_count(request.caption) > limits.caption_chars) return too_long(limits.caption_called, limits.caption_chars);
    // A file of exactly the limit passes, as does a caption of exactly its own limit.
    if (size > limits.file_bytes) return AppError::invalid("The video is too big for " + name_of(platform) + ".");
    if (request.publish_at) {
        std::int64_t at = *request.publish_at;
        // Compared as differences so that a time near either end of the range cannot overflow.
        bool early = at < now || at - now < limits.earliest_ahead;
        // Both ends of the range are allowed: for YouTube 899 seconds ahead is too early, 900 and
        // 31536000 pass, and 31536001 is too late.
        bool late = at > now && at - now > limits.latest_ahead;
        if (early || late)
            return AppError::invalid("Pick a time for " + name_of(platform) + " between " + limits.earliest_text +
                                     " from now and " + std::to_string(limits.days_text) + " days ahead.");
    }
    return check_platform_rules(platform, request);
}

Result<std::vector<JobView>> publish_video(const std::shared_ptr<SocialState>& state, const Scope& scope,
                                           const std::string& file, const std::vector<PublishTarget>& targets,
                                           const EventSink& emit) {
    if (targets.empty() || targets.size() > kMostTargets) return AppError::invalid("Choose where to post it.");
    std::vector<Group> groups;
    std::optional<std::string> command_file;
    // Every path is checked against the scope before the first job is built, so a refused path in
    // the last target still leaves nothing stored.
    for (const PublishTarget& target : targets) {
        std::string path;
        if (target.file) {
            path = TRY(scope_check_read(scope, *target.file));
        } else {
            // The command's own file is checked at most once, and not at all when each target
            // brings its own, so in that case a bad `file` argument refuses nothing.
            if (!command_file) command_file = TRY(scope_check_read(scope, file));
            path = *command_file;
        }
        PublishTarget checked = target;
        if (checked.request.thumbnail)
            checked.request.thumbnail = lossy_utf8(TRY(scope_check_read(scope, *checked.request.thumbnail)));
        // Targets are grouped by the path the scope check answered. Groups keep the order in which
        // their first target came.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.path == path; });
        if (group == groups.end()) group = groups.insert(groups.end(), Group{.path = path});
        group->targets.push_back(std::move(checked));
    }
    std::vector<JobView> answer;
    for (const Group& group : groups) {
        UploadNotifier notify = new_upload_notifier(emit);
        std::vector<Job> jobs;
        // All jobs of the group are built before the first is saved, so one refused target keeps
        // the whole group out of the store. Runners of earlier groups are already at work by then.
        for (const PublishTarget& target : group.targets) jobs.push_back(TRY(build_job(*state, group.path, target)));
        for (const Job& job : jobs) {
            // Saving must come before starting: the runner looks its job up by id and ends at once
            // when the store does not hold it.
            save_upload_job(*state, job);
            answer.push_back(upload_job_view(job));
            start_upload_runner(state, job.id, notify);
        }
    }
    // The views follow the groups, not the targets: targets for files A, B, A are answered as A,
    // A, B.
    return answer;
}

}  // namespace mirvane_lib::social
