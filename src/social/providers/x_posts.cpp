// X posts and their numbers: the account's latest tweets, or, when its API plan does not allow
// reading the timeline, the tweets already in the cache read by id; when neither works the account
// shows a note instead of numbers.
#include "social/providers/x_posts.hpp"

#include <limits>

#include "social/insights/fetch.hpp"
#include "social/providers/providers.hpp"
#include "social/tokens.hpp"

namespace mirvane_lib::social {

namespace {

// Reads the account's tweets into posts with their numbers, by one of two routes that share the
// same fields and the same parser. The timeline is tried first; if X refuses it for a reason other
// than the token, the tweets already known are asked for by id. The parser keeps videos and known
// tweets and skips the rest. When neither route works, the result is a note without posts, not an
// error.
constexpr const char* kWebBase = "https://x.com";
constexpr const char* kNoNumbers = "Your X API plan doesn't include post numbers. Posting still works.";
constexpr std::size_t kMostById = 100;

// Both queries use these, so the parser finds the same members in either answer. The expansion
// makes X send the media objects, which arrive in a separate list beside the tweets.
Pairs field_params() {
    return {{"tweet.fields", "public_metrics,created_at,attachments"},
            {"expansions", "attachments.media_keys"},
            {"media.fields", "preview_image_url,type,duration_ms"}};
}

std::vector<FetchedPost> read_tweets(const nlohmann::json& answer, const std::vector<std::string>& known_ids,
                                     const Account& account) {
    const nlohmann::json& included = member_of(member_of(answer, "includes"), "media");
    // An answer without media gives an empty array, so tweets with no attachments can still be
    // read.
    const nlohmann::json media = included.is_array() ? included : nlohmann::json::array();
    std::vector<FetchedPost> posts;
    const nlohmann::json& data = member_of(answer, "data");
    if (data.is_array())
        for (const auto& tweet : data)
            if (auto post = parse_tweet(tweet, media, known_ids, account)) posts.push_back(std::move(*post));
    return posts;
}

}  // namespace

// Needs a tweet id. The media list is the one from the same answer, as a tweet holds only the keys
// of its media.
std::optional<FetchedPost> parse_tweet(const nlohmann::json& tweet, const nlohmann::json& media,
                                       const std::vector<std::string>& known_ids, const Account& account) {
    auto id = read_text(member_of(tweet, "id"));
    if (!id) return std::nullopt;
    const nlohmann::json* matched = nullptr;
    const nlohmann::json& keys = member_of(member_of(tweet, "attachments"), "media_keys");
    // Only the first attachment is looked up; its media object decides whether the tweet is a
    // video and gives the picture and duration.
    if (keys.is_array() && !keys.empty() && keys[0].is_string())
        for (const auto& m : media)
            if (read_text(member_of(m, "media_key")) == keys[0].get<std::string>()) {
                matched = &m;
                break;
            }
    bool video = matched != nullptr && read_text(member_of(*matched, "type")) == "video";
    bool known = std::find(known_ids.begin(), known_ids.end(), *id) != known_ids.end();
    // A known tweet is kept even when no video is found for it, so its numbers go on being
    // updated.
    if (!video && !known) return std::nullopt;

    std::string handle = account.handle.value_or("@i");
    // Leading "@" signs are removed for the link: "@ana" becomes "ana". Without a handle the "@i"
    // above becomes "i", and a handle made up only of "@" becomes empty.
    handle.erase(0, handle.find_first_not_of('@') == std::string::npos ? handle.size() : handle.find_first_not_of('@'));
    FetchedPost post{.remote_id = *id,
                     .title = first_characters(read_text(member_of(tweet, "text")).value_or("")),
                     .url = std::string(kWebBase) + "/" + path_segment(handle) + "/status/" + path_segment(*id),
                     .published_at = read_time(member_of(tweet, "created_at"))};
    if (matched != nullptr) {
        post.thumb_url = read_text(member_of(*matched, "preview_image_url"));
        // X gives milliseconds and the post holds seconds: 12000 becomes 12.
        if (auto ms = read_amount(member_of(*matched, "duration_ms"))) post.duration = *ms / 1000;
    }
    const nlohmann::json& metrics = member_of(tweet, "public_metrics");
    PostNumbers& n = post.numbers;
    n.views = read_count(member_of(metrics, "impression_count"));
    if (!n.views) n.views = read_count(member_of(member_of(tweet, "non_public_metrics"), "impression_count"));
    n.likes = read_count(member_of(metrics, "like_count"));
    n.comments = read_count(member_of(metrics, "reply_count"));
    // Shares are retweets plus quotes: 7 and 2 give 9. A missing quote count adds nothing, but
    // without a retweet count the shares stay unset.
    if (auto retweets = read_count(member_of(metrics, "retweet_count"))) {
        std::uint64_t quotes = read_count(member_of(metrics, "quote_count")).value_or(0);
        // A sum past 64 bits is no count at all.
        if (quotes <= std::numeric_limits<std::uint64_t>::max() - *retweets) n.shares = *retweets + quotes;
    }
    n.saves = read_count(member_of(metrics, "bookmark_count"));
    return post;
}

FetchOutcome fetch_x_posts(SocialState& state, const Account& account, const std::vector<std::string>& known_ids) {
    const std::string token = TRY(authorized_request(state, account.key));
    const Pairs auth = {{"authorization", "Bearer " + token}};
    Pairs timeline_query = field_params();
    timeline_query.emplace_back("max_results", "20");
    auto timeline = TRY(providers::get_json(state, state.net.x_api + "/2/users/" + path_segment(account.remote_id) + "/tweets",
                                            timeline_query, auth));
    if (timeline.ok()) return FetchedPosts{.posts = read_tweets(timeline.body, known_ids, account)};
    // This comes before the fallback because the lookup by id would use the same rejected token;
    // the user has to reconnect.
    if (timeline.status == 401) return AppError::reconnect(std::string(platform_name(Platform::x)));
    if (known_ids.empty()) return FetchedPosts{.note = kNoNumbers};

    std::string ids;
    // X takes at most 100 ids in one lookup. Known ids after the first hundred are left out of
    // this fetch.
    for (std::size_t i = 0; i < known_ids.size() && i < kMostById; ++i) {
        if (i > 0) ids += ',';
        ids += known_ids[i];
    }
    Pairs by_id_query = {{"ids", ids}};
    for (auto& pair : field_params()) by_id_query.push_back(std::move(pair));
    auto by_id = TRY(providers::get_json(state, state.net.x_api + "/2/tweets", by_id_query, auth));
    if (by_id.ok()) return FetchedPosts{.posts = read_tweets(by_id.body, known_ids, account)};
    return FetchedPosts{.note = kNoNumbers};
}

}  // namespace mirvane_lib::social
