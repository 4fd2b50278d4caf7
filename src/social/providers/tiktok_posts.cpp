// TikTok: the latest videos of the account with their numbers, all in one list request. Paging
// links are not followed: the posts screen shows recent videos, and twenty is the most TikTok
// gives in one page.
#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "social/providers/providers.hpp"
#include "social/tokens.hpp"

namespace mirvane_lib::social {

namespace {

// Asks TikTok once for the account's recent videos and turns the answer into posts with their
// numbers. The fetch gets a token, sends the list request with retries, looks for a TikTok error
// in the parsed body, then reads the videos one by one. The field list goes in the query and the
// page size in the body, so a field the parser reads has to be named here as well.
constexpr const char* kVideoFields =
    "id,title,video_description,cover_image_url,share_url,create_time,duration,height,width,view_count,like_count,"
    "comment_count,share_count";

}  // namespace

// The step captures its strings by value, so it can be called again for a retry after this
// function has returned.
RequestStep tiktok_video_list_request(const SocialNet& net, const std::string& token) {
    std::string url = with_query(net.tiktok_api + "/v2/video/list/", {{"fields", kVideoFields}});
    std::string body = nlohmann::json{{"max_count", 20}}.dump();
    return [url, body, token] {
        return PlatformRequest{.method = "POST",
                               .url = url,
                               .headers = {{"authorization", "Bearer " + token},
                                           {"content-type", "application/json"},
                                           {"accept", "application/json"}},
                               .body = body};
    };
}

std::optional<FetchedPost> parse_tiktok_video(const nlohmann::json& video) {
    FetchedPost post;
    // The id is the one field a post can't do without: text is kept as it is, the number 42
    // becomes "42", and anything else drops the video.
    const nlohmann::json& id = member_of(video, "id");
    if (id.is_string()) post.remote_id = id.get<std::string>();
    else if (auto n = read_count(id)) post.remote_id = std::to_string(*n);
    else return std::nullopt;
    auto title = read_text(member_of(video, "title"));
    // A missing or empty title falls back to the description.
    if (!title || title->empty()) title = read_text(member_of(video, "video_description"));
    post.title = first_characters(title.value_or(""), 120);
    post.url = read_text(member_of(video, "share_url"));
    post.thumb_url = read_text(member_of(video, "cover_image_url"));
    post.published_at = read_signed(member_of(video, "create_time")).value_or(0);
    post.duration = read_amount(member_of(video, "duration"));
    // Zero stands for an unknown side, and then the orientation stays unset. 1080 by 1920 is
    // vertical, a square is not.
    std::uint64_t width = read_count(member_of(video, "width")).value_or(0);
    std::uint64_t height = read_count(member_of(video, "height")).value_or(0);
    if (width != 0 && height != 0) post.vertical = height > width;
    post.numbers.views = read_count(member_of(video, "view_count"));
    post.numbers.likes = read_count(member_of(video, "like_count"));
    post.numbers.comments = read_count(member_of(video, "comment_count"));
    post.numbers.shares = read_count(member_of(video, "share_count"));
    return post;
}

FetchOutcome fetch_tiktok_posts(SocialState& state, const Account& account, const std::vector<std::string>&) {
    std::string token = TRY(authorized_request(state, account.key));
    PlatformAnswer answer = TRY(send_with_retries(state.net, tiktok_video_list_request(state.net, token)));
    nlohmann::json body = parse_json_body(answer.body);
    // The body is checked along with the status, before the list is read, so that an error isn't
    // taken for an account without videos.
    if (auto error = map_tiktok_error(body, answer.status)) return *error;
    FetchedPosts outcome;
    const nlohmann::json& videos = member_of(member_of(body, "data"), "videos");
    // An answer without a video list gives an empty result, not an error.
    if (!videos.is_array()) return outcome;
    for (const auto& video : videos)
        if (auto post = parse_tiktok_video(video)) outcome.posts.push_back(std::move(*post));
    return outcome;
}

}  // namespace mirvane_lib::social
