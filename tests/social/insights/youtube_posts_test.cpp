// YouTube posts against the YouTube stand-in: a channel connected through the browser, its
// uploads, videos and Analytics report, with the readers of YouTube's own number forms.
#include "social/insights/fetch.hpp"
#include "social/oauth.hpp"
#include "social/providers/youtube_posts.hpp"
#include "social/social_world.hpp"
#include "support/platforms/youtube_posts.hpp"

namespace social_test {
namespace {

constexpr const char* kNote = "Watch time and subscribers are missing: YouTube Analytics didn't answer.";

TEST(SocialYouTubeReaders, CountsAreDecimalTextsOrWholeNumbers) {
    // Counts fill the whole unsigned 64-bit range: 18446744073709551615 is read, and one more
    // gives nothing instead of wrapping to 0. A single leading plus is accepted in text, while a
    // sign alone, a space, an exponent or a fraction makes the value unreadable.
    const std::vector<std::pair<nlohmann::json, std::optional<std::uint64_t>>> cases = {
        {"1234", 1234},
        {"+5", 5},
        {"18446744073709551615", 18'446'744'073'709'551'615u},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 7", std::nullopt},
        {7, 7},
        {-7, std::nullopt},
        {7.5, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(read_youtube_count(nlohmann::json{{"viewCount", value}}, "viewCount"), expected);
    }
    // A missing key reads the same as an unreadable value, so callers needn't test for it first.
    EXPECT_EQ(read_youtube_count(nlohmann::json::object(), "viewCount"), std::nullopt);
}

TEST(SocialYouTubeReaders, DurationsAreReadAsISO8601) {
    // Units add up: PT1H2M3S is 3600 + 120 + 3 = 3723, and P1DT2H is 86400 + 7200 = 93600. Digits
    // left without a unit at the end are ignored, so PT1M5 stays 60, but a week, a missing P, a
    // second decimal point or a minus sign rejects the whole text. A bare P or PT counts as zero
    // seconds, not as unreadable.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"PT1H2M3S", 3723}, {"P1DT2H", 93600}, {"PT0.5S", 0.5}, {"PT", 0},       {"P", 0},
        {"P1W", std::nullopt}, {"1H", std::nullopt}, {"PT1M5", 60}, {"PT1.2.3S", std::nullopt}, {"PT-1S", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_iso_duration(text), expected);
    }
}

TEST(SocialYouTubeReaders, AVideoTakesWhatItHasAndLeavesTheRestEmpty) {
    auto full = parse_youtube_video(sp::YouTubePosts::video("abc", "Clip", "12"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (FetchedPost{.remote_id = "abc", .title = "Clip", .url = "https://www.youtube.com/watch?v=abc",
                                  .thumb_url = "https://i.ytimg.com/vi/abc/mqdefault.jpg",
                                  .published_at = 1'772'359'200, .duration = 65,
                                  .numbers = {.views = 12, .likes = 3, .comments = 1}}));
    // Fields of the wrong kind are left empty one by one instead of rejecting the video: the
    // numeric title and the negative view count are dropped, and the default thumbnail serves when
    // no other size is given. The id stays raw in remote_id but is percent-encoded in the link, so
    // its & can't start a second query parameter.
    nlohmann::json sparse = {{"id", "a&b"},
                             {"snippet", {{"title", 5}, {"thumbnails", {{"default", {{"url", "https://d"}}}}}}},
                             {"statistics", {{"viewCount", "-1"}}}};
    EXPECT_EQ(*parse_youtube_video(sparse),
              (FetchedPost{.remote_id = "a&b", .url = "https://www.youtube.com/watch?v=a%26b", .thumb_url = "https://d"}));
    // The id is the one part a post can't do without; when it isn't text there is no post at all.
    EXPECT_FALSE(parse_youtube_video(nlohmann::json{{"id", 5}}).has_value());
}

class SocialYouTubePosts : public ::testing::Test {
protected:
    // The order of these members matters: `routes`, `world` and `browser` are built from
    // `platforms`, so it has to be constructed before them and destroyed after them.
    Platforms platforms;
    sp::YouTubePosts routes{platforms.youtube};
    StateInFolder world{platforms.site->base()};
    ScriptedBrowser browser{platforms};
    Account channel;

    void SetUp() override {
        world.state->open = browser.opener();
        world.state->connect_limit = std::chrono::seconds(20);
        // The stand-in plays the Analytics host as well.
        world.state->net.youtube_analytics = world.state->net.youtube_api;
        // The opener must be in place before this call, because connecting sends the user to the
        // browser. The browser is joined before the result is checked, so a failed connection
        // doesn't leave it running.
        auto connected = social_connect(*world.state, "youtube");
        browser.join();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // `channel` being filled.
        ASSERT_TRUE(connected.ok()) << error_message(connected.error());
        channel = connected->front();
    }
    // The playlist becomes `n` videos v0..v(n-1), each answered with `views` views.
    void upload(int n, const std::string& views = "10") {
        // Takes the lock itself, so the tests call upload outside their own locked blocks.
        std::lock_guard hold(routes.lock);
        // The list is emptied but the map of videos is not: ids used again are overwritten, and
        // older ones stay without being listed.
        routes.listed.clear();
        for (int i = 0; i < n; ++i) {
            std::string id = "v" + std::to_string(i);
            routes.listed.push_back(id);
            routes.videos[id] = sp::YouTubePosts::video(id, "Clip " + id, views);
        }
    }
    // Requests made while connecting are in the record too, in order of arrival. Tests therefore
    // take the last entry, or count from a mark, where connecting may have used the same path.
    std::vector<sp::Seen> seen(const std::string& path) {
        std::vector<sp::Seen> out;
        for (const sp::Seen& s : platforms.youtube.seen())
            if (s.path == path) out.push_back(s);
        return out;
    }
    std::vector<std::string> ids(const FetchedPosts& fetched) {
        std::vector<std::string> out;
        for (const FetchedPost& p : fetched.posts) out.push_back(p.remote_id);
        return out;
    }
};

TEST_F(SocialYouTubePosts, OnePageOfUploadsComesWithStatisticsAndTheReport) {
    // Ten more than one page holds, so a fetch that followed the next page would show up in both
    // the ids and the request count.
    upload(60);
    {
        std::lock_guard hold(routes.lock);
        routes.videos.erase("v1");  // deleted since it was listed
        // After the id, a row follows the order of the metrics asked for: views, minutes watched,
        // likes, comments, shares, subscribers gained. The last row names a video outside the list
        // and must not add a post.
        routes.report = sp::YouTubePosts::report_of({
            {"v0", 25, 12.7, 3, 1, 4, 2},       // more views than the statistics: taken
            {"v2", 5, 1.5, 3, 1, 12.0, 12.7},   // fewer views: kept; a fractional count is dropped
            {"v3", -3, -1.0, 0, 0, -3, 1e30},   // nothing here is a count
            {"elsewhere", 99, 9, 9, 9, 9, 9},
        });
    }
    auto fetched = fetch_youtube_posts(*world.state, channel);
    ASSERT_TRUE(fetched.ok()) << error_message(fetched.error());
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
        if (i != 1) expected.push_back("v" + std::to_string(i));
    EXPECT_EQ(ids(*fetched), expected);
    EXPECT_FALSE(fetched->note.has_value());
    // With v1 gone the positions shift: p[0] is v0, p[1] is v2, p[2] is v3, and p[3] is v4, which
    // has no row in the report.
    const auto& p = fetched->posts;
    EXPECT_EQ(p[0].numbers, (PostNumbers{.views = 25, .likes = 3, .comments = 1, .shares = 4, .watch_minutes = 12.7,
                                         .subscribers = 2}));
    // The 10 views of the statistics win over the report's 5. Shares of 12.0 are whole and become
    // 12, while 12.7 subscribers are left out.
    EXPECT_EQ(p[1].numbers, (PostNumbers{.views = 10, .likes = 3, .comments = 1, .shares = 12, .watch_minutes = 1.5}));
    // Negative values, zeros below the known likes and comments, and 1e30 all leave the post as
    // the statistics made it, the same as v4, which has no row.
    EXPECT_EQ(p[2].numbers, (PostNumbers{.views = 10, .likes = 3, .comments = 1}));
    EXPECT_EQ(p[3].numbers, (PostNumbers{.views = 10, .likes = 3, .comments = 1}));

    // One page only, fifty at most; the ids of that page asked for together.
    auto pages = seen("/youtube/v3/playlistItems");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params, (std::map<std::string, std::string>{
                                   {"part", "contentDetails"}, {"playlistId", "UUchannel1"}, {"maxResults", "50"}}));
    auto channels = seen("/youtube/v3/channels");
    EXPECT_EQ(channels.back().params,
              (std::map<std::string, std::string>{{"part", "contentDetails"}, {"id", "UCchannel1"}}));
    auto videos = seen("/youtube/v3/videos");
    ASSERT_EQ(videos.size(), 1u);
    std::string joined;
    // v1 belongs here although it was deleted: the playlist still lists it, and its absence shows
    // only in the answer to this request.
    for (int i = 0; i < 50; ++i) joined += (i ? "," : "") + std::string("v") + std::to_string(i);
    EXPECT_EQ(videos[0].params.at("id"), joined);
    auto report = seen("/v2/reports");
    ASSERT_EQ(report.size(), 1u);
    // The end date is a fixed text, so it holds only while the fetch takes today from the test
    // world's clock and not from the machine's. The filter repeats the ids of the videos request.
    EXPECT_EQ(report[0].params, (std::map<std::string, std::string>{
                                    {"ids", "channel==MINE"},
                                    {"startDate", "2005-02-14"},
                                    {"endDate", "2027-01-15"},
                                    {"metrics", "views,estimatedMinutesWatched,likes,comments,shares,subscribersGained"},
                                    {"dimensions", "video"},
                                    {"filters", "video==" + joined},
                                    {"maxResults", "200"}}));
    EXPECT_EQ(report[0].headers.at("authorization"), "Bearer " + platforms.youtube.handed_out().back());
}

TEST_F(SocialYouTubePosts, AChannelWithNothingToListAsksNoFurther) {
    struct Case {
        const char* name;
        std::string uploads;
        int listed;
        std::size_t requests;  // after connecting
    };
    // The count tells where the fetch stopped: one request is the channel lookup alone, two add
    // the playlist page. The first case still lists three videos, so an early stop there can't
    // come from an empty list.
    const std::vector<Case> cases = {
        {"no uploads playlist", "", 3, 1},
        {"an empty playlist", "UUchannel1", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = platforms.youtube.seen().size();
        {
            std::lock_guard hold(routes.lock);
            routes.uploads = c.uploads;
        }
        upload(c.listed);
        auto fetched = fetch_youtube_posts(*world.state, channel);
        ASSERT_TRUE(fetched.ok());
        EXPECT_EQ(*fetched, FetchedPosts{});
        EXPECT_EQ(platforms.youtube.seen().size() - before, c.requests);
    }
}

TEST_F(SocialYouTubePosts, AReportThatFailsGivesTheNoteUnlessTheConnectionIsGone) {
    struct Case {
        int status;
        bool reconnect;
    };
    for (const Case& c : std::vector<Case>{{403, false}, {500, false}, {401, true}}) {
        SCOPED_TRACE(c.status);
        upload(2);
        {
            std::lock_guard hold(routes.lock);
            // The status has to hold for repeated requests as well: a 500 is in the class that is
            // retried, and a single failure would be hidden by the next answer.
            routes.report_status = c.status;
            routes.report = {{"error", {{"code", c.status}, {"message", "no"}}}};
        }
        auto fetched = fetch_youtube_posts(*world.state, channel);
        // By now the videos have been read. A 403 or 500 costs only the report's numbers and
        // leaves the note, but a 401 means the connection itself is gone, so the posts are given
        // up for the reconnect error.
        if (c.reconnect) {
            ASSERT_FALSE(fetched.ok());
            EXPECT_EQ(fetched.error(), AppError::reconnect("YouTube"));
        } else {
            ASSERT_TRUE(fetched.ok());
            EXPECT_EQ(fetched->posts.size(), 2u);
            EXPECT_EQ(fetched->note, kNote);
        }
    }
}

TEST_F(SocialYouTubePosts, ARefusedListingIsThePlatformsError) {
    platforms.youtube.fail_next(sp::Fault::refuse, 1, "/youtube/v3/playlistItems");
    upload(1);
    auto fetched = fetch_youtube_posts(*world.state, channel);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(),
              AppError::platform("YouTube didn't allow that: The user hasn't authorized the application."));
    // Unlike a failed report, a refused listing ends the fetch, and the videos are not asked for.
    EXPECT_TRUE(seen("/youtube/v3/videos").empty());
}

TEST_F(SocialYouTubePosts, ARateLimitIsWaitedOutAndABrokenAnswerRetried) {
    upload(2);
    platforms.youtube.fail_next(sp::Fault::rate_limited, 1, "/youtube/v3/videos", "7");
    platforms.youtube.fail_next(sp::Fault::drop_connection, 1, "/v2/reports");
    auto fetched = fetch_youtube_posts(*world.state, channel);
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(fetched->posts.size(), 2u);
    EXPECT_FALSE(fetched->note.has_value());
    // One wait for the videos request, then one for the report. The first is the 7 seconds the
    // server asked for; the second is the routine's own backoff, so just its presence is checked.
    auto waits = world.waits.seconds();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_DOUBLE_EQ(waits[0], 7.0);
    EXPECT_EQ(seen("/youtube/v3/videos").size(), 2u);
    EXPECT_EQ(seen("/v2/reports").size(), 2u);
}

TEST_F(SocialYouTubePosts, ATokenThatRanOutIsRenewedOnceBeforeTheFirstRequest) {
    upload(1);
    platforms.youtube.expire_tokens();
    // Expiring the tokens changes the platform's side only. Moving the clock on by an hour lets
    // the app see for itself that its token has run out, and renew it before asking.
    world.waits.now += 3600;
    auto fetched = fetch_youtube_posts(*world.state, channel);
    ASSERT_TRUE(fetched.ok()) << error_message(fetched.error());
    EXPECT_EQ(fetched->posts.size(), 1u);
    auto handed = platforms.youtube.handed_out();
    // One token from connecting and one from the renewal; a third would mean that a later request
    // renewed again.
    ASSERT_EQ(handed.size(), 2u);
    for (const char* path : {"/youtube/v3/playlistItems", "/youtube/v3/videos", "/v2/reports"})
        EXPECT_EQ(seen(path).back().headers.at("authorization"), "Bearer " + handed[1]) << path;
}

}  // namespace
}  // namespace social_test
