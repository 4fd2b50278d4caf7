// The Facebook fetcher against its stand-in: the Page's latest videos, each with the numbers of
// its video insights, a video whose insights are refused delivered without numbers, and the
// connection's end as the one insights refusal that ends the fetch.
#include <gtest/gtest.h>

#include "platform_posts_world.hpp"
#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "support/platforms/facebook_posts.hpp"

namespace social_test {
namespace {

using World = PostsWorld<sp::FacebookStandIn, sp::FacebookPosts>;
using Video = sp::FacebookPosts::Video;
constexpr const char* kNote = "Facebook didn't share numbers for some videos.";
// Kept as text because it becomes part of the request paths, as in /v23.0/101/videos.
constexpr const char* kPage = "101";

struct FacebookWorld : World {
    FacebookWorld() : World(Platform::facebook, kPage, AccountKind::page) {}
    FetchOutcome fetch() { return fetch_facebook_posts(state(), connected, {"v9"}); }
};

// Gives each test its own copy of the default item, to change before it is handed to the platform.
Video video(const std::string& id) { return sp::FacebookPosts::item(id); }

TEST(SocialFacebookPosts, ThePagesLatestVideosComeWithTheirInsights) {
    FacebookWorld w;
    Video numeric = video("v3");
    // An id that is a number and not text makes the item unusable. It is left out without an error
    // or a note, so three listed videos give two posts.
    numeric.object["id"] = 3;
    Video absolute = video("v2");
    // A link that is already complete must be passed on as it is, without the site's address put
    // in front again.
    absolute.object["permalink_url"] = "https://www.facebook.com/watch/?v=2";
    // Without a title the description takes its place, which is why "About video v2" is expected
    // below.
    absolute.object.erase("title");
    w.posts.set_videos(kPage, {video("v1"), absolute, numeric});
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    EXPECT_FALSE(outcome->note);
    ASSERT_EQ(outcome->posts.size(), 2u);
    const FetchedPost& first = outcome->posts[0];
    EXPECT_EQ(first.remote_id, "v1");
    EXPECT_EQ(first.title, "Video v1");
    EXPECT_EQ(first.url, "https://www.facebook.com/kestrel/videos/v1/");
    EXPECT_EQ(first.thumb_url, "https://scontent.xx.fbcdn.net/v/t15/v1.jpg");
    EXPECT_EQ(first.published_at, 1'796'119'200);
    EXPECT_EQ(first.duration, 42.5);
    // Asks whether a value is there: the fetch leaves the shape of the video unknown and does not
    // claim that it is not upright.
    EXPECT_FALSE(first.vertical);
    // The time watched arrives in milliseconds: 90000 / 60000 gives the 1.5 minutes here.
    EXPECT_EQ(numbers_text(first.numbers), "views=100 likes=5 comments=4 shares=2 reach=70 watchMinutes=1.500000");
    EXPECT_EQ(outcome->posts[1].title, "About video v2");
    EXPECT_EQ(outcome->posts[1].url, "https://www.facebook.com/watch/?v=2");

    EXPECT_EQ(w.requests("/v23.0/101/videos"), 1);
    for (const auto& s : w.platform.seen()) {
        // The token travels as a parameter, and no request may carry it in a header as well.
        EXPECT_EQ(s.headers.count("authorization"), 0u) << s.path;
        if (s.path.ends_with("/video_insights")) {
            EXPECT_EQ(s.params.size(), 1u) << "only the token";
        }
    }
}

TEST(SocialFacebookPosts, RequestsNameTheirMembersInTheirOrder) {
    FacebookWorld w;
    // The request function returns something that builds the request when called, hence the second
    // pair of parentheses. The whole address is compared, so the order of the fields and the limit
    // of 25 are fixed too.
    EXPECT_EQ(facebook_videos_request(w.state().net, "101", "t")().url,
              "https://graph.facebook.com/v23.0/101/videos?fields=id%2Ctitle%2Cdescription%2Cpermalink_url%2Cpicture%2C"
              "created_time%2Clength&limit=25&access_token=t");
    EXPECT_EQ(facebook_video_insights_request(w.state().net, "v1", "t")().url,
              "https://graph.facebook.com/v23.0/v1/video_insights?access_token=t");
}

TEST(SocialFacebookPosts, OnlyTheFirstPageOfTwentyFiveVideosIsRead) {
    FacebookWorld w;
    std::vector<Video> all;
    // Two more than one page holds. The ids run from v0 to v26, so v25 is the first that must not
    // be read.
    for (int i = 0; i < 27; ++i) all.push_back(video("v" + std::to_string(i)));
    w.posts.set_videos(kPage, all);
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->posts.size(), 25u);
    EXPECT_EQ(w.requests("/v23.0/101/videos"), 1);
    // A video beyond the first page must not cost an insights request either.
    EXPECT_EQ(w.requests("/v23.0/v25/"), 0);
}

TEST(SocialFacebookPosts, InsightsAreReadMetricByMetric) {
    struct Case {
        const char* what;
        // A list of pairs and not an object, because the order matters: when two metrics give the
        // views, the one that comes later wins.
        Json metrics;  // [name, value] pairs in order
        std::string numbers;
    };
    auto pairs = [](std::initializer_list<std::pair<const char*, Json>> list) {
        Json out = Json::array();
        for (const auto& [name, value] : list) out.push_back(Json::array({name, value}));
        return out;
    };
    // A count that is negative, fractional, text or written as a floating number is dropped alone,
    // and the good ones beside it stay. For the reactions LIKE 3 and LOVE 2 are added, -1 and 0.5
    // are passed over, and the likes are 5. An empty object of reactions is a known zero, while a
    // plain number in its place gives nothing.
    std::vector<Case> cases = {
        {"a later view count wins", pairs({{"total_video_views", 100}, {"blue_reels_play_count", 80}}), "views=80"},
        {"in either order", pairs({{"blue_reels_play_count", 80}, {"total_video_views", 100}}), "views=100"},
        {"milliseconds watched become minutes", pairs({{"total_video_view_total_time", 90000}}), "watchMinutes=1.500000"},
        {"fractional milliseconds are dropped", pairs({{"post_video_view_time", 1.5}}), ""},
        {"reactions are summed over the good counts",
         pairs({{"post_video_likes_by_reaction_type", {{"LIKE", 3}, {"LOVE", 2}, {"HAHA", -1}, {"WOW", 0.5}}}}), "likes=5"},
        {"no reactions is zero likes", pairs({{"post_video_likes_by_reaction_type", Json::object()}}), "likes=0"},
        {"a reaction number is not an object", pairs({{"total_video_reactions_by_type_total", 4}}), ""},
        {"comments and shares in either spelling",
         pairs({{"post_video_social_actions", {{"COMMENT", 4}, {"share", 2}}}}), "comments=4 shares=2"},
        {"likes among the actions give neither", pairs({{"post_video_social_actions", {{"LIKE", 4}}}}), ""},
        {"bad counts are dropped",
         pairs({{"total_video_views", -1}, {"post_impressions_unique", "70"}, {"total_video_view_total_time", -60000},
                {"total_video_stories_by_action_type", {{"comment", 1e30}, {"share", 2.0}}}}),
         ""},
        {"the biggest count", pairs({{"total_video_views", 18446744073709551615ULL}}), "views=18446744073709551615"},
        {"an unknown metric", pairs({{"total_video_complete_views", 9}}), ""},
    };
    FacebookWorld w;
    std::vector<Video> all;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case becomes one video, and the post at the same position is checked against it.
        // All cases share a single fetch, which reads 25 videos at most, so a table longer than
        // that would need a second one.
        Video v = video("v" + std::to_string(i));
        v.metrics = cases[i].metrics;
        all.push_back(v);
    }
    w.posts.set_videos(kPage, all);
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    // Must hold before the loop, which uses the index of a case to reach into the posts.
    ASSERT_EQ(outcome->posts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(numbers_text(outcome->posts[i].numbers), cases[i].numbers) << cases[i].what;
}

TEST(SocialFacebookPosts, RefusedOrDeletedInsightsLeaveThatVideoWithoutNumbersAndAddTheNoteOnce) {
    FacebookWorld w;
    Video refused = video("v2");
    // A refusal that concerns this one video and not the token, so the fetch goes on with the
    // next.
    refused.refusal = sp::graph_error(10, 0, "(#10) Application does not have permission for this action");
    w.posts.set_videos(kPage, {video("v1"), refused, video("v3"), video("v4"), video("v5")});
    // The video is still in the list but gone when its insights are asked for. It is delivered
    // like the refused one, with its post but without numbers.
    w.posts.delete_after_listing("v4");
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    ASSERT_EQ(outcome->posts.size(), 5u);
    // Two videos went without numbers, and the sentence still appears only once.
    EXPECT_EQ(outcome->note, kNote);
    // The videos before, between and after the two failures keep their numbers, so a failure
    // neither stops the loop nor spills over.
    for (std::size_t i : {0u, 2u, 4u}) EXPECT_NE(numbers_text(outcome->posts[i].numbers), "");
    EXPECT_EQ(numbers_text(outcome->posts[1].numbers), "");
    EXPECT_EQ(numbers_text(outcome->posts[3].numbers), "");
}

TEST(SocialFacebookPosts, APageTokenThatStopsWorkingMidFetchEndsItWithReconnect) {
    FacebookWorld w;
    w.posts.set_videos(kPage, {video("v1"), video("v2")});
    // Only the insights of the first video meet the expired token; the list before them was read
    // normally.
    w.platform.fail_next(sp::Fault::expired_token, 1, "/v23.0/v1/video_insights");
    auto outcome = w.fetch();
    // Unlike a refusal, this fails the whole fetch, and the posts already listed are not
    // delivered. A dead token would fail for every video after it, so v2 is not even asked.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), AppError::reconnect("Facebook"));
    EXPECT_EQ(w.requests("/v23.0/v2/"), 0);
}

TEST(SocialFacebookPosts, RateLimitsAreWaitedOutAndARefusedListEndsTheFetch) {
    FacebookWorld w;
    w.posts.set_videos(kPage, {video("v1")});
    // The last argument is the wait that Facebook names, 30 seconds for the list. The insights get
    // an empty one, so the fetcher has to choose its own wait.
    w.platform.fail_next(sp::Fault::rate_limited, 1, "/v23.0/101/videos", "30");
    w.platform.fail_next(sp::Fault::rate_limited, 1, "/v23.0/v1/video_insights", "");
    auto outcome = w.fetch();
    ASSERT_TRUE(outcome.ok());
    // A request that succeeds after waiting counts as a success: no video lacks its numbers, so
    // there is no note.
    EXPECT_FALSE(outcome->note);
    // Without a wait of Facebook's own, four times the base delay.
    EXPECT_EQ(w.world->waits.seconds(), (std::vector<double>{30.0, 3.2}));

    // A refused list leaves nothing to deliver, so here the refusal becomes the error of the
    // fetch, with Facebook's own words in the message. For insights the same kind of answer costs
    // only that video's numbers.
    w.platform.fail_next(sp::Fault::refuse, 1, "/v23.0/101/videos");
    auto refused = w.fetch();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(error_message(refused.error()), "Facebook didn't allow that: The user hasn't authorized the application.");
}

}  // namespace
}  // namespace social_test
