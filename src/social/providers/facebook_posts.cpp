// Facebook: the latest videos of the Page, each with the numbers of its video insights. A video
// whose insights are refused is still delivered, without numbers, and the fetch says so once.
#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "social/providers/providers.hpp"
#include "social/tokens.hpp"

namespace mirvane_lib::social {

namespace {

// Fetches a Page's latest videos with one list request, then asks for each video's insights in
// turn and joins both answers into one post. The request builders only return steps, which
// send_with_retries runs; the parsers work on JSON alone and send nothing. A refused list ends the
// fetch, whereas refused insights cost only that video's numbers, unless the refusal asks for a
// reconnect.
constexpr const char* kVideoFields = "id,title,description,permalink_url,picture,created_time,length";
constexpr const char* kWithheldNote = "Facebook didn't share numbers for some videos.";
// Where Facebook's Page-relative permalinks ("/{page}/videos/{id}/") live.
constexpr const char* kFacebookWeb = "https://www.facebook.com";

// The step owns its URL and copies it into each request, so it can be run again for a retry after
// the caller's strings are gone.
RequestStep graph_get(std::string url) {
    return [url = std::move(url)] {
        return PlatformRequest{.method = "GET", .url = url, .headers = {{"accept", "application/json"}}};
    };
}

// The count of an action type, in either of the spellings Facebook has used for its keys.
std::optional<std::uint64_t> action_count(const nlohmann::json& actions, const char* upper, const char* lower) {
    // The upper-case key wins when both can be read: COMMENT 3 beside comment 5 gives 3, not 8.
    if (auto n = read_count(member_of(actions, upper))) return n;
    return read_count(member_of(actions, lower));
}

}  // namespace

// The limit also bounds the work that follows: with 25 videos listed, a fetch makes 1 + 25 = 26
// requests before retries.
RequestStep facebook_videos_request(const SocialNet& net, const std::string& page_id, const std::string& token) {
    return graph_get(with_query(net.facebook_graph + "/" + path_segment(page_id) + "/videos",
                                {{"fields", kVideoFields}, {"limit", "25"}, {"access_token", token}}));
}

RequestStep facebook_video_insights_request(const SocialNet& net, const std::string& video_id,
                                            const std::string& token) {
    // No metric is named in the query, so parse_video_insights has to pick the names it knows from
    // whatever comes back.
    return graph_get(with_query(net.facebook_graph + "/" + path_segment(video_id) + "/video_insights",
                                {{"access_token", token}}));
}

// Numbers are assigned, never added up. When two names for the same figure both appear, such as
// two view counts, the later readable one stands; a figure that no entry gives stays as
// PostNumbers starts it.
PostNumbers parse_video_insights(const nlohmann::json& answer) {
    PostNumbers numbers;
    const nlohmann::json& data = member_of(answer, "data");
    if (!data.is_array()) return numbers;
    for (const auto& entry : data) {
        auto name = read_text(member_of(entry, "name"));
        if (!name) continue;
        const nlohmann::json& values = member_of(entry, "values");
        // Static because v below is a reference and needs a null value that outlives the
        // expression.
        static const nlohmann::json none;
        // Only the first element of "values" is read; a missing or empty list yields null, which
        // the branches below pass over.
        const nlohmann::json& v = values.is_array() && !values.empty() ? member_of(values.front(), "value") : none;
        if (*name == "total_video_views" || *name == "blue_reels_play_count" || *name == "fb_reels_total_plays") {
            if (auto n = read_count(v)) numbers.views = n;
        } else if (*name == "total_video_impressions_unique" || *name == "post_impressions_unique") {
            if (auto n = read_count(v)) numbers.reach = n;
        } else if (*name == "total_video_view_total_time" || *name == "post_video_view_time") {
            // The figure arrives in milliseconds: 90,000 becomes 1.5 minutes.
            if (auto ms = read_count(v)) numbers.watch_minutes = static_cast<double>(*ms) / 60'000.0;
        } else if (*name == "post_video_likes_by_reaction_type" || *name == "total_video_reactions_by_type_total") {
            // The value is an object keyed by reaction type, so likes takes the sum over the types
            // and not one reaction alone.
            if (v.is_object()) numbers.likes = static_cast<std::uint64_t>(sum_json_counts(v));
        } else if (*name == "post_video_social_actions" || *name == "total_video_stories_by_action_type") {
            if (!v.is_object()) continue;
            if (auto n = action_count(v, "COMMENT", "comment")) numbers.comments = n;
            if (auto n = action_count(v, "SHARE", "share")) numbers.shares = n;
        }
    }
    return numbers;
}

FetchedPost parse_facebook_video(const nlohmann::json& video, const PostNumbers& numbers) {
    auto title = read_text(member_of(video, "title"));
    // The description stands in for a missing title, and the cut to 120 characters below applies
    // to either; with neither, the title is empty.
    if (!title) title = read_text(member_of(video, "description"));
    FetchedPost post{.remote_id = read_text(member_of(video, "id")).value_or(""),
                     .title = first_characters(title.value_or(""), 120),
                     .thumb_url = read_text(member_of(video, "picture")),
                     .published_at = read_time(member_of(video, "created_time")),
                     .duration = read_amount(member_of(video, "length")),
                     .numbers = numbers};
    if (auto link = read_text(member_of(video, "permalink_url")))
        post.url = link->rfind("http", 0) == 0 ? *link : kFacebookWeb + *link;
    return post;
}

FetchOutcome fetch_facebook_posts(SocialState& state, const Account& account, const std::vector<std::string>&) {
    std::string token = TRY(authorized_request(state, account.key));
    RequestStep list = facebook_videos_request(state.net, account.remote_id, token);
    nlohmann::json body = TRY(json_answer(Platform::facebook, send_with_retries(state.net, list)));
    FetchedPosts outcome;
    bool numbers_withheld = false;
    const nlohmann::json& data = member_of(body, "data");
    if (data.is_array()) {
        for (const auto& video : data) {
            auto id = read_text(member_of(video, "id"));
            // Without an id there is no insights address to ask, so the video is left out
            // altogether.
            if (!id) continue;
            PostNumbers numbers;
            RequestStep read = facebook_video_insights_request(state.net, *id, token);
            auto insights = json_answer(Platform::facebook, send_with_retries(state.net, read));
            if (insights) numbers = parse_video_insights(*insights);
            else if (insights.error().kind == ErrorKind::reconnect) return std::move(insights).error();
            else numbers_withheld = true;
            // Reached after refused insights too; numbers is then still in its initial state, so
            // the post goes out without figures.
            outcome.posts.push_back(parse_facebook_video(video, numbers));
        }
    }
    if (numbers_withheld) outcome.note = kWithheldNote;
    return outcome;
}

}  // namespace mirvane_lib::social
