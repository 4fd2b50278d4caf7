// Instagram: the latest media of the professional account, of which the videos and reels are kept,
// each with the numbers of its insights. Instagram refuses the insights of media posted before the
// account became professional; those keep the like and comment counts of the media itself.
#include <algorithm>

#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "social/providers/providers.hpp"
#include "social/tokens.hpp"

namespace mirvane_lib::social {

namespace {

constexpr const char* kMediaFields =
    "id,caption,media_type,media_product_type,thumbnail_url,permalink,timestamp,like_count,comments_count";
constexpr const char* kMetrics = "views,reach,likes,comments,saved,shares";
constexpr const char* kWithheldNote =
    "Instagram shares numbers only for posts made while the account was professional.";

// The step owns its URL and builds a new request on each call, so it can be run again for a retry
// and doesn't depend on the caller's strings.
RequestStep graph_get(std::string url) {
    return [url = std::move(url)] {
        return PlatformRequest{.method = "GET", .url = url, .headers = {{"accept", "application/json"}}};
    };
}

// False when the field is missing, since an empty optional doesn't equal "REELS".
bool is_reel(const nlohmann::json& media) { return read_text(member_of(media, "media_product_type")) == "REELS"; }

}  // namespace

// Asks for one page of 25 media, and no further page is read. Photos count towards the 25, so
// fewer videos than that can come out of the list.
RequestStep instagram_media_request(const SocialNet& net, const Account& account, const std::string& token) {
    return graph_get(with_query(net.instagram_graph + "/" + path_segment(account.remote_id) + "/media",
                                {{"fields", kMediaFields}, {"limit", "25"}, {"access_token", token}}));
}

RequestStep instagram_insights_request(const SocialNet& net, const std::string& media_id, const std::string& token) {
    return graph_get(with_query(net.instagram_graph + "/" + path_segment(media_id) + "/insights",
                                {{"metric", kMetrics}, {"access_token", token}}));
}

// Fills in only the metrics the answer names and leaves the other fields of numbers alone, so like
// and comment counts the caller put there survive an answer without them. An entry {"name":
// "reach", "values": [{"value": 40}]} sets reach to 40. An answer without a data array changes
// nothing.
void parse_instagram_insights(const nlohmann::json& answer, PostNumbers& numbers) {
    const nlohmann::json& data = member_of(answer, "data");
    if (!data.is_array()) return;
    for (const auto& entry : data) {
        std::optional<std::uint64_t> value;
        const nlohmann::json& values = member_of(entry, "values");
        // A metric comes either as the first element of values or under total_value, and the
        // second is read only when the first gives no count. The test for an empty array must stay
        // ahead of front(), which is undefined on one.
        if (values.is_array() && !values.empty()) value = read_count(member_of(values.front(), "value"));
        if (!value) value = read_count(member_of(member_of(entry, "total_value"), "value"));
        auto name = read_text(member_of(entry, "name"));
        if (!value || !name) continue;
        // Both names fill the same field, so if an answer holds both, the later entry stands.
        if (*name == "views" || *name == "plays") numbers.views = value;
        else if (*name == "reach") numbers.reach = value;
        else if (*name == "likes") numbers.likes = value;
        else if (*name == "comments") numbers.comments = value;
        else if (*name == "saved") numbers.saves = value;
        else if (*name == "shares") numbers.shares = value;
    }
}

// The title is the caption's first line, cut to 120 characters: "Hi\nthere" gives "Hi". Without a
// line break std::find returns the end and the whole caption is used; a caption that starts with
// one gives an empty title.
FetchedPost parse_instagram_media(const nlohmann::json& media, const PostNumbers& numbers) {
    const std::string text = read_text(member_of(media, "caption")).value_or("");
    // The first line, found without string::find, whose inlined bound g++ 12 misreads as endless
    // (-Wstringop-overread) when optimising.
    const std::string caption(text.begin(), std::find(text.begin(), text.end(), '\n'));
    FetchedPost post{.remote_id = read_text(member_of(media, "id")).value_or(""),
                     .title = first_characters(caption, 120),
                     .url = read_text(member_of(media, "permalink")),
                     .thumb_url = read_text(member_of(media, "thumbnail_url")),
                     .published_at = read_time(member_of(media, "timestamp")),
                     .numbers = numbers};
    // Set only for reels; for other videos the field keeps its default, as the answer says nothing
    // about their shape.
    if (is_reel(media)) post.vertical = true;
    return post;
}

// Reads the media list, then sends one insights request per video, so a full page can cost 26
// requests, not counting retries. A failed list request fails the whole fetch. The ids already
// known are ignored, because the list alone decides which posts come back.
FetchOutcome fetch_instagram_posts(SocialState& state, const Account& account, const std::vector<std::string>&) {
    std::string token = TRY(authorized_request(state, account.key));
    RequestStep list = instagram_media_request(state.net, account, token);
    nlohmann::json body = TRY(json_answer(Platform::instagram, send_with_retries(state.net, list)));
    FetchedPosts outcome;
    bool numbers_withheld = false;
    const nlohmann::json& data = member_of(body, "data");
    if (data.is_array()) {
        for (const auto& media : data) {
            // Either sign is enough: a reel is kept even if its media_type is something else.
            // Media without an id is skipped, as its insights couldn't be asked for.
            bool video = read_text(member_of(media, "media_type")) == "VIDEO" || is_reel(media);
            auto id = read_text(member_of(media, "id"));
            if (!video || !id) continue;
            // These counts from the list are the starting values; insights overwrite them where
            // they have a number, and they remain when the insights are refused.
            PostNumbers numbers{.likes = read_count(member_of(media, "like_count")),
                                .comments = read_count(member_of(media, "comments_count"))};
            RequestStep read = instagram_insights_request(state.net, *id, token);
            auto insights = json_answer(Platform::instagram, send_with_retries(state.net, read));
            // A reconnect error ends the fetch and drops the posts gathered so far, since the
            // remaining requests would use the same token. Other failures cost only this post's
            // insights: it is still added below, and one note covers however many were affected.
            if (insights) parse_instagram_insights(*insights, numbers);
            else if (insights.error().kind == ErrorKind::reconnect) return std::move(insights).error();
            else numbers_withheld = true;
            outcome.posts.push_back(parse_instagram_media(media, numbers));
        }
    }
    if (numbers_withheld) outcome.note = kWithheldNote;
    return outcome;
}

}  // namespace mirvane_lib::social
