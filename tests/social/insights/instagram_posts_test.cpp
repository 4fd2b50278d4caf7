// The Instagram fetcher against its stand-in: the videos and reels among the latest media, each
// with its insights, the media's own counts where Instagram withholds them, and the one way an
// insights refusal ends the fetch (the connection no longer works).
#include <gtest/gtest.h>

#include "platform_posts_world.hpp"
#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "support/platforms/instagram_posts.hpp"

namespace social_test {
namespace {

using World = PostsWorld<sp::InstagramStandIn, sp::InstagramPosts>;
using Media = sp::InstagramPosts::Media;
// Compared as a whole string with the outcome's note, so any change to the fetcher's wording has
// to be made here too.
constexpr const char* kNote = "Instagram shares numbers only for posts made while the account was professional.";

struct InstagramWorld : World {
    InstagramWorld() : World(Platform::instagram, sp::InstagramPosts::kUserId) {}
    FetchOutcome fetch() { return fetch_instagram_posts(state(), connected, {}); }
};

// These helpers differ only in media type and product type, the two fields that decide what is
// kept. A medium stays when either one marks it as moving: VIDEO in the feed is kept, REELS is
// kept whatever its type, and IMAGE in the feed is dropped.
Media video(const std::string& id) { return sp::InstagramPosts::item(id, "VIDEO", "FEED"); }
Media reel(const std::string& id) { return sp::InstagramPosts::item(id, "VIDEO", "REELS"); }
Media photo(const std::string& id) { return sp::InstagramPosts::item(id, "IMAGE", "FEED"); }

TEST(SocialInstagramPosts, TheVideosAndReelsAmongTheLatestMediaComeWithTheirInsights) {
    InstagramWorld w;
    // The product type alone must be enough here, since CAROUSEL_ALBUM by itself is no video.
    Media odd_reel = sp::InstagramPosts::item("m4", "CAROUSEL_ALBUM", "REELS");
    Media text_id = video("m5");
    // A numeric id is not turned into the text "5"; the medium is dropped. Of the five listed, m1
    // goes for its kind and m5 for its id, which leaves three in list order.
    text_id.object["id"] = 5;
    w.posts.set_media({photo("m1"), video("m2"), reel("m3"), odd_reel, text_id});
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    EXPECT_FALSE(outcome->note);
    ASSERT_EQ(outcome->posts.size(), 3u);
    EXPECT_EQ(outcome->posts[0].remote_id, "m2");
    EXPECT_EQ(outcome->posts[1].remote_id, "m3");
    EXPECT_EQ(outcome->posts[2].remote_id, "m4");
    // A feed video may have any shape, so the fetcher leaves the answer open instead of saying
    // false. Only the reel product type settles it as vertical.
    EXPECT_EQ(outcome->posts[0].vertical, std::nullopt);
    EXPECT_EQ(outcome->posts[1].vertical, true);
    const FetchedPost& first = outcome->posts[0];
    EXPECT_EQ(first.title, "Caption of m2");
    EXPECT_EQ(first.url, "https://www.instagram.com/reel/m2/");
    EXPECT_EQ(first.thumb_url, "https://scontent.cdninstagram.com/v/m2.jpg");
    EXPECT_EQ(first.published_at, 1'796'119'200);  // 2026-12-01T10:00:00+0000
    EXPECT_FALSE(first.duration);
    // The listed medium itself counts 10 likes and 2 comments, as the withheld cases below show.
    // Seeing 12 and 3 here proves that the insights won over those counts.
    EXPECT_EQ(numbers_text(first.numbers), "views=500 likes=12 comments=3 shares=5 saves=4 reach=300");

    // One media list and one insights read per kept media, all with the token as a parameter.
    EXPECT_EQ(w.requests("/v23.0/" + std::string(sp::InstagramPosts::kUserId) + "/media"), 1);
    // The photo is filtered out before the insights stage, so it costs no request.
    EXPECT_EQ(w.requests("/v23.0/m1/insights"), 0);
    EXPECT_EQ(w.requests("/v23.0/m2/insights"), 1);
    // Four is one list plus the insights of m2, m3 and m4. tokens_sent looks at the authorization
    // header before the parameter, so the loop below is what proves that the token did not travel
    // in a header.
    EXPECT_EQ(w.tokens_sent("/v23.0/"), std::vector<std::string>(4, w.tokens.access));
    for (const auto& s : w.platform.seen()) EXPECT_EQ(s.headers.count("authorization"), 0u) << s.path;
}

TEST(SocialInstagramPosts, RequestsNameTheirMembersInTheirOrder) {
    InstagramWorld w;
    // The builder returns a callable that makes the request when invoked, so the URL can be
    // checked without sending anything. The space in the token shows that values are form-encoded:
    // it becomes a plus sign, and the commas between fields become %2C.
    PlatformRequest list = instagram_media_request(w.state().net, w.connected, "tok en")();
    EXPECT_EQ(list.method, "GET");
    EXPECT_EQ(list.url,
              "https://graph.instagram.com/v23.0/17841400000000001/media?fields=id%2Ccaption%2Cmedia_type%2C"
              "media_product_type%2Cthumbnail_url%2Cpermalink%2Ctimestamp%2Clike_count%2Ccomments_count&limit=25&"
              "access_token=tok+en");
    // The slash in the id has to become %2F, or it would split the path into another segment and
    // address something else.
    PlatformRequest insights = instagram_insights_request(w.state().net, "m/2", "t")();
    EXPECT_EQ(insights.url,
              "https://graph.instagram.com/v23.0/m%2F2/insights?metric=views%2Creach%2Clikes%2Ccomments%2Csaved%2Cshares"
              "&access_token=t");
}

TEST(SocialInstagramPosts, OnlyTheFirstPageOfTwentyFiveMediaIsRead) {
    InstagramWorld w;
    std::vector<Media> all;
    // Thirty media against a limit of 25 leave m0 to m24. The single list request checked at the
    // end shows that no further page is followed.
    for (int i = 0; i < 30; ++i) all.push_back(video("m" + std::to_string(i)));
    w.posts.set_media(all);
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->posts.size(), 25u);
    EXPECT_EQ(outcome->posts.back().remote_id, "m24");
    EXPECT_EQ(w.requests("/v23.0/" + std::string(sp::InstagramPosts::kUserId) + "/media"), 1);
}

TEST(SocialInstagramPosts, InsightsAreReadEntryByEntryOverTheMediaCounts) {
    struct Case {
        const char* what;
        Json metrics;
        bool total_value;
        std::string numbers;
    };
    // numbers_text leaves absent numbers out, so a metric that fills nothing simply doesn't
    // appear, as with the 99 impressions. In the case of bad numbers each value fails for its own
    // reason: negative, fractional, a text, and 1e20, which is beyond the 64-bit range of about
    // 1.8e19.
    std::vector<Case> cases = {
        {"plays fill views, saved fills saves, impressions nothing",
         {{"plays", 7}, {"saved", 2}, {"impressions", 99}}, false, "views=7 likes=10 comments=2 saves=2"},
        {"the total_value form", {{"reach", 42}}, true, "likes=10 comments=2 reach=42"},
        {"likes override the media's count", {{"likes", 12}}, false, "likes=12 comments=2"},
        {"bad numbers leave the media's counts", {{"likes", -1}, {"comments", 2.5}, {"views", "9"}, {"shares", 1e20}},
         false, "likes=10 comments=2"},
        {"zero is a number", {{"views", 0}}, false, "views=0 likes=10 comments=2"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Starting from counts already filled in shows which entries are ignored: likes=10 in a
        // result means that nothing valid replaced it.
        PostNumbers numbers{.likes = 10, .comments = 2};
        Json data = Json::array();
        for (const auto& [name, value] : cases[i].metrics.items()) {
            Json entry = {{"name", name}};
            // The comma keeps both assignments under the one if. With values left empty, the
            // number can come only from total_value.
            if (cases[i].total_value) entry["values"] = Json::array(), entry["total_value"] = {{"value", value}};
            else entry["values"] = Json::array({{{"value", value}}});
            data.push_back(entry);
        }
        parse_instagram_insights(Json{{"data", data}}, numbers);
        EXPECT_EQ(numbers_text(numbers), cases[i].numbers);
    }
}

TEST(SocialInstagramPosts, CountsOfTheMediaItselfAreCheckedLikeEveryOther) {
    InstagramWorld w;
    Media m = video("m1");
    m.object["like_count"] = -3;
    // A whole value written as 4.0 is still a floating number in JSON and is dropped like the
    // negative one, so m1 ends with no numbers at all.
    m.object["comments_count"] = 4.0;
    m.refusal = sp::InstagramPosts::before_conversion();
    Media n = video("m2");
    // The largest unsigned 64-bit value must come through digit for digit, which a detour through
    // a signed integer or a double would spoil.
    n.object["like_count"] = 18446744073709551615ULL;
    n.refusal = sp::InstagramPosts::before_conversion();
    w.posts.set_media({m, n});
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(numbers_text(outcome->posts[0].numbers), "");
    EXPECT_EQ(numbers_text(outcome->posts[1].numbers), "likes=18446744073709551615 comments=2");
}

TEST(SocialInstagramPosts, WithheldOrDeletedInsightsKeepTheMediaCountsAndAddTheNoteOnce) {
    InstagramWorld w;
    Media old = video("m1");
    old.refusal = sp::InstagramPosts::before_conversion();
    w.posts.set_media({old, video("m2"), reel("m3")});
    // m3 is still in the list but gone by the time its insights are read. Two posts therefore miss
    // their insights, m1 by refusal and m3 by deletion, while m2 between them is read in full and
    // the note stays a single text.
    w.posts.delete_after_listing("m3");
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    ASSERT_EQ(outcome->posts.size(), 3u);
    EXPECT_EQ(outcome->note, kNote);
    EXPECT_EQ(numbers_text(outcome->posts[0].numbers), "likes=10 comments=2");
    EXPECT_EQ(numbers_text(outcome->posts[1].numbers), "views=500 likes=12 comments=3 shares=5 saves=4 reach=300");
    EXPECT_EQ(numbers_text(outcome->posts[2].numbers), "likes=10 comments=2");
}

TEST(SocialInstagramPosts, ATokenThatStopsWorkingMidFetchEndsItWithReconnect) {
    InstagramWorld w;
    w.posts.set_media({video("m1"), video("m2"), video("m3")});
    // The fault hits after m1 was read successfully. The fetch still returns an error instead of
    // the posts gathered so far, and it stops before m3.
    w.platform.fail_next(sp::Fault::expired_token, 1, "/v23.0/m2/insights");
    auto outcome = w.fetch();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), AppError::reconnect("Instagram"));
    EXPECT_EQ(w.requests("/v23.0/m3/insights"), 0);
}

TEST(SocialInstagramPosts, ATokenDueForRenewalIsRenewedAtInstagramAndTheNewOneIsUsed) {
    InstagramWorld w;
    w.posts.set_media({video("m1")});
    // Instagram tokens are renewed a week before they run out.
    w.store(w.world->waits.now + 3 * 24 * 3600);
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    EXPECT_FALSE(outcome->note);
    // Read back from the keyring after the fetch, so this also proves that the renewed token was
    // stored and not just used once.
    std::string renewed = w.stored_token();
    EXPECT_NE(renewed, w.tokens.access);
    // The old token pays for its own renewal; the list and the insights read after it must carry
    // the new one.
    EXPECT_EQ(w.tokens_sent("/v23.0/refresh_access_token"), std::vector<std::string>{w.tokens.access});
    EXPECT_EQ(w.tokens_sent("/v23.0/" + std::string(sp::InstagramPosts::kUserId)), std::vector<std::string>{renewed});
    EXPECT_EQ(w.tokens_sent("/v23.0/m1"), std::vector<std::string>{renewed});
    for (const auto& s : w.platform.seen())
        if (s.path == "/v23.0/refresh_access_token") {
            // Two parameters, the grant type and the token itself, and nothing more.
            EXPECT_EQ(s.params.size(), 2u);
            EXPECT_EQ(s.params.at("grant_type"), "ig_refresh_token");
            EXPECT_EQ(s.headers.count("authorization"), 0u);
        }
}

TEST(SocialInstagramPosts, RateLimitsAreWaitedOutAndRefusedListsEndTheFetch) {
    InstagramWorld w;
    w.posts.set_media({video("m1")});
    // The fault strikes once and asks for 12 seconds. The wait is recorded, not slept, and the
    // repeated read then gives the full numbers.
    w.platform.fail_next(sp::Fault::rate_limited, 1, "/v23.0/m1/insights", "12");
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(numbers_text(outcome->posts[0].numbers), "views=500 likes=12 comments=3 shares=5 saves=4 reach=300");
    EXPECT_EQ(w.world->waits.seconds(), std::vector<double>{12.0});

    struct Case {
        sp::Fault fault;
        std::string retry_after;
        std::string message;
    };
    // Each fault is set for one request only, so a second try would succeed. That the 3600 second
    // case fails shows that so long a wait is not sat out but handed to the user as a message.
    std::vector<Case> cases = {
        {sp::Fault::refuse, "", "Instagram didn't allow that: The user hasn't authorized the application."},
        {sp::Fault::rate_limited, "3600", "Instagram asked Mirvane to slow down. Try again in a few minutes."},
        {sp::Fault::expired_token, "", "Connect your Instagram account again."},
    };
    for (const auto& c : cases) {
        w.platform.fail_next(c.fault, 1, "/v23.0/" + std::string(sp::InstagramPosts::kUserId), c.retry_after);
        auto refused = w.fetch();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(error_message(refused.error()), c.message);
    }
}

TEST(SocialInstagramPosts, AnAccountWithoutMediaHasNoPostsAndNoNote) {
    // No media are set, so the list comes back empty. That is a success, and nothing was withheld
    // that a note would have to explain.
    InstagramWorld w;
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->posts.empty());
    EXPECT_FALSE(outcome->note);
}

}  // namespace
}  // namespace social_test
