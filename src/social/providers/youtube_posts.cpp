// YouTube posts and their numbers: the channel's uploads playlist, its first page of videos with
// their public statistics, and one Analytics report for watch time, shares and subscribers. The
// report is a bonus: without it the videos still come, with a note saying what is missing.
#include <charconv>
#include <cmath>
#include <ctime>

#include "social/insights/fetch.hpp"
#include "social/providers/youtube_posts.hpp"
#include "social/providers/providers.hpp"
#include "social/tokens.hpp"

namespace mirvane_lib::social {

namespace {

// Fetches a channel's recent videos through a chain of requests in which each answer feeds the
// next: the channel names its uploads playlist, the playlist gives video ids, and the joined ids
// select both the videos and the report rows. An error in the first three requests ends the fetch,
// while a channel with nothing to list gives an empty success. The report is merged last, matched
// to the parsed posts by video id, and a cell that can't be read leaves the post's number alone.
constexpr const char* kWatchPage = "https://www.youtube.com/watch";
constexpr const char* kReportMissing = "Watch time and subscribers are missing: YouTube Analytics didn't answer.";

// "YYYY-MM-DD" of a Unix time, in UTC.
std::string utc_date(std::int64_t now) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char out[16];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions: time 0 prints as
    // 1970-01-01.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return out;
}

Result<providers::JsonReply> youtube_get(SocialState& state, const std::string& url, const Pairs& query,
                                         const std::string& token) {
    return providers::get_json(state, url, query, {{"authorization", "Bearer " + token}});
}

// A report cell as a count: a whole, finite, non-negative number within 64 bits. The report
// writes its numbers as JSON numbers of either kind, so 12.0 is as good as 12; anything else
// leaves the number as it was.
std::optional<std::uint64_t> report_count(const nlohmann::json& cell) {
    // Integers are tried first because a double can't hold every whole number above 2^53 exactly.
    if (auto count = read_count(cell)) return count;
    if (!cell.is_number_float()) return std::nullopt;
    double v = cell.get<double>();
    // The bound is 2^64, the first value that no longer fits; converting it or anything larger to
    // uint64_t would be undefined. 12.5 fails the floor test, and NaN and infinity fail isfinite.
    if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

void apply_report(std::vector<FetchedPost>& posts, const nlohmann::json& report) {
    std::vector<std::string> columns;
    const nlohmann::json& headers = member_of(report, "columnHeaders");
    if (headers.is_array())
        for (const auto& h : headers)
            if (auto name = read_text(member_of(h, "name"))) columns.push_back(*name);
    // Finds a cell by its column's name, so the order of the report's columns doesn't matter: with
    // headers video, views, shares, "shares" reads row[2]. Null means the column is absent or the
    // row is too short. The pointer refers into the report and is valid only as long as that is.
    auto cell = [&](const nlohmann::json& row, std::string_view name) -> const nlohmann::json* {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return i < row.size() ? &row[i] : nullptr;
        return nullptr;
    };
    const nlohmann::json& rows = member_of(report, "rows");
    if (!rows.is_array()) return;
    for (const auto& row : rows) {
        if (!row.is_array()) continue;
        const nlohmann::json* video = cell(row, "video");
        if (video == nullptr || !video->is_string()) continue;
        FetchedPost* post = nullptr;
        for (FetchedPost& p : posts)
            if (p.remote_id == video->get_ref<const std::string&>()) {
                post = &p;
                break;
            }
        // A row for a video that isn't among the fetched posts is dropped; the report never adds
        // posts.
        if (post == nullptr) continue;
        PostNumbers& n = post->numbers;
        if (const auto* c = cell(row, "estimatedMinutesWatched"))
            if (auto minutes = read_amount(*c)) n.watch_minutes = minutes;
        if (const auto* c = cell(row, "shares"))
            if (auto v = report_count(*c)) n.shares = v;
        if (const auto* c = cell(row, "subscribersGained"))
            if (auto v = report_count(*c)) n.subscribers = v;
        // Views come from two sources and the larger one wins, so the report can't lower a count:
        // 120 from the statistics and 100 here stays 120, while no earlier count takes the 100.
        if (const auto* c = cell(row, "views"))
            if (auto v = report_count(*c)) n.views = n.views ? std::max(*n.views, *v) : *v;
    }
}

}  // namespace

std::optional<std::uint64_t> read_youtube_count(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member_of(object, name);
    if (!value.is_string()) return read_count(value);
    std::string_view text = value.get_ref<const std::string&>();
    // std::from_chars accepts no leading plus, so one is removed here; a second one fails the
    // digit check below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Digits alone can still overflow: 18446744073709551616 gives an error code here and so no
    // count, not a wrapped value.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::optional<double> parse_iso_duration(std::string_view text) {
    // "PT" must be tested before "P", which would match it too. With only "P" removed, the loop
    // meets the "T" itself: "P1DT2H" adds 86400 for the day, 0 at the "T" and 7200 for the hours,
    // 93600 in all.
    if (text.rfind("PT", 0) == 0) text.remove_prefix(2);
    else if (text.rfind("P", 0) == 0) text.remove_prefix(1);
    else return std::nullopt;
    double total = 0;
    std::string number;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.') {
            number += c;
            continue;
        }
        double scale;
        switch (c) {
            case 'D': scale = 86400; break;
            case 'H': scale = 3600; break;
            case 'M': scale = 60; break;
            case 'S': scale = 1; break;
            case 'T': scale = 0; break;
            default: return std::nullopt;
        }
        double value = 0;
        if (!number.empty()) {
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
            // The scan lets any run of digits and dots through, so a number like "1.2.3" is caught
            // here, where parsing stops at the second dot.
            if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
        }
        total += value * scale;
        number.clear();
    }
    // Each number is finite by itself, but scaling or adding very large ones can reach infinity.
    if (!std::isfinite(total)) return std::nullopt;
    return total;
}

std::optional<FetchedPost> parse_youtube_video(const nlohmann::json& video) {
    auto id = read_text(member_of(video, "id"));
    // The id is the one required field: it builds the watch address and is the key by which
    // apply_report finds the post.
    if (!id) return std::nullopt;
    const nlohmann::json& snippet = member_of(video, "snippet");
    const nlohmann::json& thumbnails = member_of(snippet, "thumbnails");
    const nlohmann::json& statistics = member_of(video, "statistics");
    FetchedPost post{.remote_id = *id,
                     .title = read_text(member_of(snippet, "title")).value_or(""),
                     .url = with_query(kWatchPage, {{"v", *id}}),
                     .published_at = read_time(member_of(snippet, "publishedAt"))};
    post.thumb_url = read_text(member_of(member_of(thumbnails, "medium"), "url"));
    // The default picture is a fallback for when there is no medium one; with neither, the post
    // has no thumbnail.
    if (!post.thumb_url) post.thumb_url = read_text(member_of(member_of(thumbnails, "default"), "url"));
    if (auto duration = read_text(member_of(member_of(video, "contentDetails"), "duration")))
        post.duration = parse_iso_duration(*duration);
    // A count that can't be read stays empty rather than becoming 0, so an unknown number can be
    // told from a true zero.
    post.numbers.views = read_youtube_count(statistics, "viewCount");
    post.numbers.likes = read_youtube_count(statistics, "likeCount");
    post.numbers.comments = read_youtube_count(statistics, "commentCount");
    return post;
}

FetchOutcome fetch_youtube_posts(SocialState& state, const Account& account) {
    // One token serves all four requests below.
    const std::string token = TRY(authorized_request(state, account.key));
    const std::string& api = state.net.youtube_api;

    auto channel = TRY(youtube_get(state, api + "/youtube/v3/channels",
                                   {{"part", "contentDetails"}, {"id", account.remote_id}}, token));
    if (!channel.ok()) return platform_error(Platform::youtube, channel.status, channel.body);
    const nlohmann::json& items = member_of(channel.body, "items");
    // No channel or no uploads playlist counts as having no posts, not as a failure.
    if (!items.is_array() || items.empty()) return FetchedPosts{};
    auto playlist = read_text(member_of(member_of(member_of(items[0], "contentDetails"), "relatedPlaylists"), "uploads"));
    if (!playlist) return FetchedPosts{};

    auto uploads = TRY(youtube_get(state, api + "/youtube/v3/playlistItems",
                                   {{"part", "contentDetails"}, {"playlistId", *playlist}, {"maxResults", "50"}}, token));
    if (!uploads.ok()) return platform_error(Platform::youtube, uploads.status, uploads.body);
    std::string ids;
    const nlohmann::json& entries = member_of(uploads.body, "items");
    if (entries.is_array())
        for (const auto& entry : entries)
            if (auto id = read_text(member_of(member_of(entry, "contentDetails"), "videoId"))) {
                // The ids become one comma-separated list, such as "a,b,c", used for the videos
                // request and again in the report's filter. The playlist page holds at most 50,
                // which also keeps the videos request to a single page.
                if (!ids.empty()) ids += ',';
                ids += *id;
            }
    // Without ids there is nothing to ask for, so the two remaining requests are skipped.
    if (ids.empty()) return FetchedPosts{};

    auto videos = TRY(youtube_get(state, api + "/youtube/v3/videos",
                                  {{"part", "snippet,statistics,contentDetails"}, {"id", ids}, {"maxResults", "50"}},
                                  token));
    if (!videos.ok()) return platform_error(Platform::youtube, videos.status, videos.body);
    FetchedPosts out;
    const nlohmann::json& found = member_of(videos.body, "items");
    if (found.is_array())
        for (const auto& video : found)
            if (auto post = parse_youtube_video(video)) out.posts.push_back(std::move(*post));

    // Deliberately without TRY: a failed request here must not discard the videos already parsed.
    // The "video" dimension gives one row per video, which is the shape apply_report expects.
    auto report = youtube_get(state, state.net.youtube_analytics + "/v2/reports",
                              {{"ids", "channel==MINE"},
                               {"startDate", "2005-02-14"},
                               {"endDate", utc_date(state.net.waits.now())},
                               {"metrics", "views,estimatedMinutesWatched,likes,comments,shares,subscribersGained"},
                               {"dimensions", "video"},
                               {"filters", "video==" + ids},
                               {"maxResults", "200"}},
                              token);
    // A request that failed and a reply that was refused end up in the same variable, so both get
    // the same treatment below.
    std::optional<AppError> failed;
    if (!report) failed = report.error();
    else if (!report->ok()) failed = platform_error(Platform::youtube, report->status, report->body);
    if (failed) {
        // An account that must be reconnected is the exception: that error is returned even though
        // the videos were read, since a note alone would hide it from the caller.
        if (failed->kind == ErrorKind::reconnect) return *failed;
        out.note = kReportMissing;
        return out;
    }
    apply_report(out.posts, report->body);
    return out;
}

}  // namespace mirvane_lib::social
