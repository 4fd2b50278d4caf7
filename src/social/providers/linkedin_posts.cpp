// LinkedIn: for a company page, its latest posts (the videos, and any post already in the cache)
// with the page's share statistics for all of them in one request; for a member, who has no
// statistics, the likes and comments of each post already in the cache.
#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "social/providers/providers.hpp"
#include "social/tokens.hpp"

#include <algorithm>

namespace mirvane_lib::social {

namespace {

constexpr const char* kPageNote = "LinkedIn didn't share numbers for this page.";
// Given whenever a member's fetch ends with no posts, which includes the case where no ids were
// known and nothing was asked.
constexpr const char* kMemberNote = "LinkedIn shares post numbers for company pages only.";
// Where a post's public page lives ("/feed/update/{urn}").
constexpr const char* kLinkedInWeb = "https://www.linkedin.com";

// Headers and URL are captured by value, so the step outlives its arguments. The accept header
// goes onto a copy made per call, which keeps the captured list the same when the step runs again.
RequestStep linkedin_get(std::string url, const std::string& token) {
    return [url = std::move(url), headers = linkedin_headers(token)] {
        Pairs all = headers;
        all.emplace_back("accept", "application/json");
        return PlatformRequest{.method = "GET", .url = url, .headers = all};
    };
}

}  // namespace

// Form-encodes byte by byte: letters, digits and * - . _ stay, a space becomes +, and the rest
// become %XX. "urn:li:share:7" gives "urn%3Ali%3Ashare%3A7", and a two-byte character gives two
// escapes.
std::string form_encode_text(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Without the unsigned type, a byte from 0x80 up could be negative where char is signed,
        // and c >> 4 would index before the start of hex.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

RequestStep linkedin_author_posts_request(const SocialNet& net, const Account& account, const std::string& token) {
    return linkedin_get(with_query(net.linkedin_api + "/rest/posts",
                                   {{"author", account.remote_id}, {"q", "author"}, {"count", "20"}}),
                        token);
}

// The query must arrive already encoded. It is joined on as it stands, which keeps the parentheses
// and commas of List(...) literal.
RequestStep linkedin_share_statistics_request(const SocialNet& net, const std::string& query,
                                              const std::string& token) {
    return linkedin_get(net.linkedin_api + "/rest/organizationalEntityShareStatistics?" + query, token);
}

// The encoding turns the URN's colons into %3A, and a slash would become %2F, so the URN stays a
// single path segment.
RequestStep linkedin_social_actions_request(const SocialNet& net, const std::string& urn, const std::string& token) {
    return linkedin_get(net.linkedin_api + "/rest/socialActions/" + form_encode_text(urn), token);
}

// Keeps a post if its media id is a video URN or if the caller already knows the post; the second
// rule keeps refreshing cached posts that hold something other than a video. A post without an id
// is dropped in either case, as its URL and its statistics are found through the id.
std::optional<FetchedPost> parse_linkedin_post(const nlohmann::json& post, const std::vector<std::string>& known_ids) {
    const nlohmann::json& media = member_of(member_of(post, "content"), "media");
    auto media_id = read_text(member_of(media, "id"));
    auto id = read_text(member_of(post, "id"));
    bool video = media_id && media_id->size() >= 13 && media_id->rfind("urn:li:video:", 0) == 0;
    bool known = id && std::find(known_ids.begin(), known_ids.end(), *id) != known_ids.end();
    if ((!video && !known) || !id) return std::nullopt;
    // The media's own title comes first, and the post's text stands in for it when there is none.
    auto title = read_text(member_of(media, "title"));
    if (!title) title = read_text(member_of(post, "commentary"));
    // Both times are in milliseconds and are divided down to seconds below: 1700000000999 becomes
    // 1700000000. With neither present, published_at is 0.
    auto millis = read_signed(member_of(post, "publishedAt"));
    if (!millis) millis = read_signed(member_of(post, "createdAt"));
    // Appended piece by piece: g++ 12 takes `std::string(constant) + "..."` for a write past the
    // string (-Warray-bounds) when optimising.
    std::string url = kLinkedInWeb;
    url.append("/feed/update/").append(*id);
    return FetchedPost{.remote_id = *id,
                       .title = first_characters(title.value_or(""), 120),
                       .url = std::move(url),
                       .published_at = millis ? *millis / 1000 : 0};
}

// Views are all impressions and reach is the unique ones, so one person who sees a post three
// times can add 3 to views but 1 to reach.
PostNumbers parse_share_statistics(const nlohmann::json& totals) {
    return PostNumbers{.views = read_count(member_of(totals, "impressionCount")),
                       .likes = read_count(member_of(totals, "likeCount")),
                       .comments = read_count(member_of(totals, "commentCount")),
                       .shares = read_count(member_of(totals, "shareCount")),
                       .reach = read_count(member_of(totals, "uniqueImpressionsCount"))};
}

namespace {

// The comma is a reliable separator, because a comma inside a URN would have been encoded as %2C.
std::string join_encoded_urns(const std::vector<const FetchedPost*>& posts) {
    std::string out;
    for (const FetchedPost* post : posts) {
        if (!out.empty()) out += ',';
        out += form_encode_text(post->remote_id);
    }
    return out;
}

// Takes one request for the posts and one for the numbers of all of them. If the list fails, the
// fetch fails; if only the statistics fail, the posts still come back, without numbers.
FetchOutcome organisation_posts(SocialState& state, const Account& account, const std::vector<std::string>& known_ids,
                                const std::string& token) {
    RequestStep list = linkedin_author_posts_request(state.net, account, token);
    nlohmann::json body = TRY(json_answer(Platform::linkedin, send_with_retries(state.net, list)));
    FetchedPosts outcome;
    const nlohmann::json& elements = member_of(body, "elements");
    if (elements.is_array())
        for (const auto& element : elements)
            if (auto post = parse_linkedin_post(element, known_ids)) outcome.posts.push_back(std::move(*post));
    // With no posts the query below would carry neither list and ask about the organisation as a
    // whole, so it stops here.
    if (outcome.posts.empty()) return outcome;

    // These point into outcome.posts, which must not grow or be reordered while they are in use.
    // From here on only the numbers of its elements change.
    std::vector<const FetchedPost*> shares;
    std::vector<const FetchedPost*> others;
    for (const FetchedPost& post : outcome.posts)
        (post.remote_id.rfind("urn:li:share:", 0) == 0 ? shares : others).push_back(&post);
    // Shares and other posts go into separate parameters, and an empty list is left out. Two posts
    // that aren't shares give "&ugcPosts=List(urn%3Ali%3AugcPost%3A7,urn%3Ali%3AugcPost%3A8)".
    std::string query = "q=organizationalEntity&organizationalEntity=" + form_encode_text(account.remote_id);
    if (!shares.empty()) query += "&shares=List(" + join_encoded_urns(shares) + ")";
    if (!others.empty()) query += "&ugcPosts=List(" + join_encoded_urns(others) + ")";

    RequestStep read = linkedin_share_statistics_request(state.net, query, token);
    auto statistics = json_answer(Platform::linkedin, send_with_retries(state.net, read));
    if (!statistics) {
        // Only a lost authorisation is passed on as an error, so that the account can be connected
        // again; other failures become a note on the page.
        if (statistics.error().kind == ErrorKind::reconnect) return std::move(statistics).error();
        outcome.note = kPageNote;
        return outcome;
    }
    const nlohmann::json& named = member_of(*statistics, "elements");
    if (!named.is_array()) return outcome;
    for (const auto& element : named) {
        // An element names its post under share or ugcPost, matching the two lists of the query.
        // Posts are matched by id rather than by position, so the order of the answer doesn't
        // matter and a post it leaves out keeps its empty numbers.
        auto key = read_text(member_of(element, "share"));
        if (!key) key = read_text(member_of(element, "ugcPost"));
        auto it = std::find_if(outcome.posts.begin(), outcome.posts.end(),
                               [&](const FetchedPost& p) { return p.remote_id == key.value_or(""); });
        if (it != outcome.posts.end()) it->numbers = parse_share_statistics(member_of(element, "totalShareStatistics"));
    }
    return outcome;
}

// Sends one request per known id and returns just ids and counts; title, URL and date keep their
// defaults, as this answer isn't read for them. New posts are never discovered here.
FetchOutcome member_posts(SocialState& state, const std::vector<std::string>& known_ids, const std::string& token) {
    FetchedPosts outcome;
    for (const std::string& urn : known_ids) {
        // A request that gets no answer at all ends the whole fetch, unlike a refused one, which
        // is skipped below.
        PlatformAnswer answer =
            TRY(send_with_retries(state.net, linkedin_social_actions_request(state.net, urn, token)));
        if (answer.status == 401) return AppError::reconnect(std::string(platform_name(Platform::linkedin)));
        // A post that was deleted or can't be read costs only its own entry, and the others are
        // still refreshed.
        if (answer.status < 200 || answer.status > 299) continue;
        nlohmann::json body = parse_json_body(answer.body);
        const nlohmann::json& likes = member_of(body, "likesSummary");
        const nlohmann::json& comments = member_of(body, "commentsSummary");
        outcome.posts.push_back(FetchedPost{
            .remote_id = urn,
            .numbers = PostNumbers{.likes = read_count(member_of(likes, "totalLikes")),
                                   .comments = read_count(member_of(comments, "aggregatedTotalComments"))}});
    }
    if (outcome.posts.empty()) outcome.note = kMemberNote;
    return outcome;
}

}  // namespace

FetchOutcome fetch_linkedin_posts(SocialState& state, const Account& account,
                                          const std::vector<std::string>& known_ids) {
    std::string token = TRY(authorized_request(state, account.key));
    // The connection code for LinkedIn makes only profile and organisation accounts. The other
    // kinds are listed instead of using a default, so that the compiler can point here when a kind
    // is added.
    switch (account.kind) {
        case AccountKind::organisation: return organisation_posts(state, account, known_ids, token);
        case AccountKind::channel:
        case AccountKind::profile:
        case AccountKind::page: return member_posts(state, known_ids, token);
    }
    std::abort();
}

}  // namespace mirvane_lib::social
