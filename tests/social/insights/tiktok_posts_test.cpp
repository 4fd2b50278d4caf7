// The TikTok fetcher against its stand-in: one list request of twenty videos, every video with an
// id delivered in order, odd members read as absent, and TikTok's refusals as their sentences.
#include <gtest/gtest.h>

#include "platform_posts_world.hpp"
#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "support/platforms/tiktok_posts.hpp"

namespace social_test {
namespace {

using World = PostsWorld<sp::TikTokStandIn, sp::TikTokPosts>;

// The known id passed to the fetcher, "kept-id", matches none of the videos these tests set up, so
// a result that contained it would fail their checks on ids or counts.
struct TikTokWorld : World {
    TikTokWorld() : World(Platform::tiktok, "tt-open-1") {}
    FetchOutcome fetch() { return fetch_tiktok_posts(state(), connected, {"kept-id"}); }
};

// videos(3) gives the ids 7100, 7101 and 7102, each one second older than the one before and with
// one view more, so both order and numbers can be traced back to the index.
std::vector<Json> videos(int n) {
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) out.push_back(sp::TikTokPosts::video("7" + std::to_string(100 + i), 1'790'000'000 - i, 1000 + i));
    return out;
}

TEST(SocialTikTokPosts, OneListRequestGivesTheTwentyLatestVideosInOrderWithTheirNumbers) {
    TikTokWorld w;
    w.posts.set_videos(videos(25));
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    ASSERT_EQ(outcome->posts.size(), 20u);
    EXPECT_FALSE(outcome->note);
    // The 25 videos on offer run from 7100 to 7124; the answer ends at 7119 and keeps the
    // platform's order.
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(outcome->posts[i].remote_id, "7" + std::to_string(100 + i));
    const FetchedPost& first = outcome->posts[0];
    EXPECT_EQ(first.title, "Video 7100");
    EXPECT_EQ(first.url, "https://www.tiktok.com/@kestrel/video/7100");
    EXPECT_EQ(first.thumb_url, "https://p16-sign.tiktokcdn-us.com/cover-7100.jpeg");
    EXPECT_EQ(first.published_at, 1'790'000'000);
    EXPECT_EQ(first.duration, 31.0);
    EXPECT_EQ(first.vertical, true);
    EXPECT_EQ(numbers_text(first.numbers), "views=1000 likes=12 comments=3 shares=1");

    // The paging cursor is not followed; the request names every member read and no more.
    auto seen = w.platform.seen();
    // Five videos remain beyond the first page, so a fetcher that followed the cursor would make a
    // second request here.
    ASSERT_EQ(w.requests("/v2/video/list/"), 1);
    for (const auto& s : seen) {
        if (s.path != "/v2/video/list/") continue;
        EXPECT_EQ(s.method, "POST");
        // Compared as text, so even a space or an extra member in the JSON would fail.
        EXPECT_EQ(s.body, R"({"max_count":20})");
        EXPECT_EQ(s.params.at("fields"),
                  "id,title,video_description,cover_image_url,share_url,create_time,duration,height,width,view_count,"
                  "like_count,comment_count,share_count");
        EXPECT_EQ(s.headers.at("authorization"), "Bearer " + w.tokens.access);
    }
}

TEST(SocialTikTokPosts, ADeletedVideoIsNoLongerDeliveredAndTheOthersKeepTheirOrder) {
    TikTokWorld w;
    w.posts.set_videos(videos(3));
    // Removes the middle video, so the check covers the order on both sides of the gap.
    w.posts.remove("7101");
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->posts.size(), 2u);
    EXPECT_EQ(outcome->posts[0].remote_id, "7100");
    EXPECT_EQ(outcome->posts[1].remote_id, "7102");
}

TEST(SocialTikTokPosts, EachVideoIsReadMemberByMemberAndOddValuesReadAsAbsent) {
    // One video as the platform sends it and the fields it should become. Where id is empty the
    // other expectations are not looked at.
    struct Case {
        const char* what;
        Json video;
        std::optional<std::string> id;  // none: the video is skipped
        std::string title;
        std::optional<bool> vertical;
        std::int64_t published;
        std::optional<double> duration;
    };
    // The title limit counts code points: 118 letters and two emoji make 120, and "tail" is cut
    // off. In bytes the kept title is 126 long, because each emoji takes four, so a cut at 120
    // bytes would lose an emoji and a half.
    const std::string long_title = std::string(118, 'a') + "\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC" + "tail";
    // Vertical means strictly taller than wide, so a square video is false, while a missing side
    // leaves the answer absent. A whole-number id is turned into text, but a negative, fractional
    // or null one makes the video unusable. A time given as text reads as 0.
    std::vector<Case> cases = {
        {"an integer id", {{"id", 7123}}, "7123", "", std::nullopt, 0, std::nullopt},
        {"a negative id", {{"id", -5}}, std::nullopt, "", std::nullopt, 0, std::nullopt},
        {"a fractional id", {{"id", 1.5}}, std::nullopt, "", std::nullopt, 0, std::nullopt},
        {"a null id", {{"id", nullptr}, {"title", "x"}}, std::nullopt, "", std::nullopt, 0, std::nullopt},
        {"an empty title", {{"id", "a"}, {"title", ""}, {"video_description", "Hello"}}, "a", "Hello", std::nullopt, 0,
         std::nullopt},
        {"a long title with emoji", {{"id", "b"}, {"title", long_title}}, "b",
         std::string(118, 'a') + "\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC", std::nullopt, 0, std::nullopt},
        {"landscape", {{"id", "c"}, {"width", 1920}, {"height", 1080}}, "c", "", false, 0, std::nullopt},
        {"square", {{"id", "d"}, {"width", 1080}, {"height", 1080}}, "d", "", false, 0, std::nullopt},
        {"no width", {{"id", "e"}, {"height", 1920}}, "e", "", std::nullopt, 0, std::nullopt},
        {"a text time", {{"id", "f"}, {"create_time", "1790000000"}}, "f", "", std::nullopt, 0, std::nullopt},
        {"a fractional length", {{"id", "g"}, {"duration", 12.5}, {"create_time", 5}}, "g", "", std::nullopt, 5, 12.5},
    };
    TikTokWorld w;
    std::vector<Json> all;
    // All the videos go out in a single answer, so an unusable one must not disturb those around
    // it.
    for (const auto& c : cases) all.push_back(c.video);
    w.posts.set_videos(all);
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    // Index into the delivered posts. It moves on just for cases with an id, which keeps cases and
    // posts in step past the skipped videos.
    std::size_t next = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.id) continue;
        // Stops the test before the next line can read past the end if too few posts came back.
        ASSERT_LT(next, outcome->posts.size());
        const FetchedPost& post = outcome->posts[next++];
        EXPECT_EQ(post.remote_id, *c.id);
        EXPECT_EQ(post.title, c.title);
        EXPECT_EQ(post.vertical, c.vertical);
        EXPECT_EQ(post.published_at, c.published);
        EXPECT_EQ(post.duration, c.duration);
        EXPECT_FALSE(post.url);
        EXPECT_EQ(numbers_text(post.numbers), "");
    }
    // Catches the opposite mistake: a skipped video that was delivered after all leaves posts
    // over.
    EXPECT_EQ(next, outcome->posts.size());
}

TEST(SocialTikTokPosts, OnlyWholeNonNegativeCountsAreKept) {
    struct Case {
        Json value;
        std::string views;  // as numbers_text shows them
    };
    // The JSON type decides as well as the value. 18446744073709551615 is the largest unsigned
    // 64-bit number and is kept, while 1e19 is smaller but is a floating-point value and is
    // dropped, as is 12.0.
    std::vector<Case> cases = {
        {0, "views=0"},
        {18446744073709551615ULL, "views=18446744073709551615"},
        {-1, ""},
        {12.0, ""},
        {2.5, ""},
        {1e19, ""},
        {"12", ""},
        {nullptr, ""},
        {Json::object(), ""},
    };
    TikTokWorld w;
    std::vector<Json> all;
    for (std::size_t i = 0; i < cases.size(); ++i) all.push_back({{"id", std::to_string(i)}, {"view_count", cases[i].value}});
    w.posts.set_videos(all);
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    // A bad count costs the video that number and nothing else; the video itself is still
    // delivered.
    ASSERT_EQ(outcome->posts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(numbers_text(outcome->posts[i].numbers), cases[i].views) << cases[i].value.dump();
}

TEST(SocialTikTokPosts, ATokenDueForRenewalIsRenewedFirstAndTheNewOneIsUsedAndKept) {
    TikTokWorld w;
    w.posts.set_videos(videos(2));
    // The stored token has 30 seconds left on the program's clock. It has not run out yet, but
    // that is close enough to the end to be renewed.
    w.store(w.world->waits.now + 30);
    w.platform.expire_tokens();
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    EXPECT_EQ(outcome->posts.size(), 2u);
    std::string renewed = w.stored_token();
    EXPECT_NE(renewed, w.tokens.access);
    // A single entry: the old token was not tried on the list first.
    EXPECT_EQ(w.tokens_sent("/v2/video/list/"), std::vector<std::string>{renewed});
}

TEST(SocialTikTokPosts, TokenTroubleEndsTheFetchWithReconnect) {
    // A token the platform no longer takes, and a renewal the platform refuses.
    for (bool renewal : {false, true}) {
        TikTokWorld w;
        w.posts.set_videos(videos(1));
        if (renewal) {
            w.tokens.refresh = "refresh-forgotten";
            w.store(w.world->waits.now - 10);
        } else {
            // Here the program's clock still considers the token good, so the trouble shows when
            // the list is requested.
            w.platform.expire_tokens();
        }
        auto outcome = w.fetch();
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind, ErrorKind::reconnect);
        // A failed renewal ends the fetch before the list is asked for. A refused token costs one
        // list request and is not followed by a second try.
        EXPECT_EQ(w.requests("/v2/video/list/"), renewal ? 0 : 1);
    }
}

TEST(SocialTikTokPosts, ARateLimitedListIsAskedAgainAfterTheWaitTikTokNames) {
    TikTokWorld w;
    w.posts.set_videos(videos(1));
    // The fault hits one list request and names a wait of 7 seconds; the repeated request then
    // goes through.
    w.platform.fail_next(sp::Fault::rate_limited, 1, "/v2/video/list/", "7");
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->posts.size(), 1u);
    // The recorded waits hold exactly one of 7 seconds, so no default delay was added to the one
    // TikTok named.
    EXPECT_EQ(w.world->waits.seconds(), std::vector<double>{7.0});

    // A wait longer than the program will honour ends the fetch with the slow-down sentence.
    w.platform.fail_next(sp::Fault::rate_limited, 1, "/v2/video/list/", "3600");
    auto refused = w.fetch();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(error_message(refused.error()), "TikTok asked Mirvane to slow down. Try again in a few minutes.");
}

TEST(SocialTikTokPosts, AnswersWithoutVideosAndTikTokErrorsAreToldApart) {
    struct Case {
        int status;
        Json body;
        std::optional<std::string> error;  // none: a success with no posts
    };
    // With status 200, a missing or malformed video list counts as an account without posts. A 400
    // passes on TikTok's own message with a full stop added, and a 401 becomes the reconnect
    // sentence.
    std::vector<Case> cases = {
        {200, Json{{"error", {{"code", "ok"}}}}, std::nullopt},
        {200, Json{{"data", {{"videos", "none"}}}}, std::nullopt},
        {200, "not an object", std::nullopt},
        {400, Json{{"error", {{"code", "invalid_params"}, {"message", "Invalid field"}}}}, "TikTok said: Invalid field."},
        {401, Json{{"error", {{"code", "scope_not_authorized"}, {"message", "no scope"}}}}, "Connect your TikTok account again."},
    };
    // Shared by all the cases, so each answer, including the 400, must leave the account usable
    // for the next fetch.
    TikTokWorld w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // Replaces the answer to the next request, so it has to be set again for each case.
        w.posts.answer_next(c.status, c.body);
        auto outcome = w.fetch();
        ASSERT_EQ(outcome.ok(), !c.error);
        if (c.error) EXPECT_EQ(error_message(outcome.error()), *c.error);
        else EXPECT_TRUE(outcome->posts.empty() && !outcome->note);
    }
}

}  // namespace
}  // namespace social_test
