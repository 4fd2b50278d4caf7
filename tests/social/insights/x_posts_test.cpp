// X posts against the X stand-in: the timeline's video tweets and known tweets, the fallback to
// tweets by id when the plan refuses the timeline, and the reading of one tweet.
#include "social/insights/fetch.hpp"
#include "social/oauth.hpp"
#include "social/providers/x_posts.hpp"
#include "social/social_world.hpp"
#include "support/platforms/x_posts.hpp"

namespace social_test {
namespace {

// The whole note as the fetcher returns it when the plan allows neither the timeline nor a lookup
// by id, or when there is no id to look up.
constexpr const char* kNote = "Your X API plan doesn't include post numbers. Posting still works.";

// The handle is a parameter because the post's link is built from it, and one case needs an
// account that has none.
Account x_account(std::optional<std::string> handle) {
    Account a = account("x:42", Platform::x);
    a.handle = std::move(handle);
    return a;
}

TEST(SocialXTweets, ATweetIsReadWithItsFirstMediaAndItsNumbers) {
    // Every case gets this same list. A tweet finds its entry through media_keys, so the photo
    // standing first must not be picked for the video tweet.
    const nlohmann::json media = {
        {{"media_key", "3_1"}, {"type", "photo"}, {"preview_image_url", "https://pbs.twimg.com/p.jpg"}},
        {{"media_key", "7_1"}, {"type", "video"}, {"preview_image_url", "https://pbs.twimg.com/v.jpg"}, {"duration_ms", 15500}},
    };
    auto tweet = [](nlohmann::json extra) {
        nlohmann::json t = {{"id", "9"}, {"text", "hello"}, {"created_at", "2026-03-01T10:00:00.000Z"},
                            {"attachments", {{"media_keys", {"7_1"}}}}};
        // update() replaces whole top-level members. An "attachments" of null therefore overwrites
        // the default video but leaves the member present, and a new "public_metrics" is added
        // beside the rest.
        t.update(extra);
        return t;
    };
    struct Case {
        const char* name;
        nlohmann::json tweet;
        std::optional<std::string> handle;
        std::vector<std::string> known;
        // Empty means the tweet is left out: it has no video and its id is not among the known
        // ones, or the id is not text.
        std::optional<FetchedPost> expected;
    };
    // What the default tweet becomes: 10:00 UTC on 1 March 2026 is 1772359200 in Unix seconds, and
    // 15500 ms is 15.5 seconds.
    const FetchedPost video{.remote_id = "9", .title = "hello", .url = "https://x.com/kestrel/status/9",
                            .thumb_url = "https://pbs.twimg.com/v.jpg", .published_at = 1'772'359'200, .duration = 15.5};
    // Copies the expected video post and changes the copy, so each case spells out just how it
    // differs.
    auto with = [&](auto change) {
        FetchedPost p = video;
        change(p);
        return p;
    };
    // 110 letters, two emoji and 18 letters are 130 code points. The title keeps 120 of them, so
    // eight of the last 18 letters remain; the emoji count as one each although they take four
    // bytes.
    const std::string emoji_text = std::string(110, 'a') + "\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC" + std::string(18, 'b');
    // Shares are retweets plus quotes, 3 + 2 = 5. Retweets alone still count, quotes alone do not,
    // and a sum past 64 bits is left out instead of wrapping to 0. The public view count wins over
    // the private one, which fills in when the public one is missing. Leading at-signs are
    // stripped from the handle.
    const std::vector<Case> cases = {
        {"a video tweet", tweet({}), "@@kestrel", {}, video},
        {"no handle", tweet({}), std::nullopt, {}, with([](FetchedPost& p) { p.url = "https://x.com/i/status/9"; })},
        {"a photo tweet not known", tweet({{"attachments", {{"media_keys", {"3_1"}}}}}), "kestrel", {}, std::nullopt},
        {"a photo tweet known", tweet({{"attachments", {{"media_keys", {"3_1"}}}}}), "kestrel", {"9"},
         with([](FetchedPost& p) {
             p.thumb_url = "https://pbs.twimg.com/p.jpg";
             p.duration.reset();
         })},
        {"a tweet without media known", tweet({{"attachments", nullptr}}), "kestrel", {"1", "9"},
         with([](FetchedPost& p) {
             p.thumb_url.reset();
             p.duration.reset();
         })},
        {"an id that is not text", tweet({{"id", 9}}), "kestrel", {"9"}, std::nullopt},
        {"a long text with emoji", tweet({{"text", emoji_text}, {"created_at", "yesterday"}}), "kestrel", {},
         with([&](FetchedPost& p) {
             p.title = std::string(110, 'a') + "\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC" + std::string(8, 'b');
             p.published_at = 0;
         })},
        {"all numbers",
         tweet({{"public_metrics", {{"impression_count", 100}, {"like_count", 7}, {"reply_count", 2},
                                    {"retweet_count", 3}, {"quote_count", 2}, {"bookmark_count", 0}}},
                {"non_public_metrics", {{"impression_count", 555}}}}),
         "kestrel", {},
         with([](FetchedPost& p) { p.numbers = {.views = 100, .likes = 7, .comments = 2, .shares = 5, .saves = 0}; })},
        {"views only in the private numbers; retweets without quotes",
         tweet({{"public_metrics", {{"retweet_count", 3}}}, {"non_public_metrics", {{"impression_count", 555}}}}),
         "kestrel", {}, with([](FetchedPost& p) { p.numbers = {.views = 555, .shares = 3}; })},
        {"quotes alone are no shares; numbers that are not counts are dropped",
         tweet({{"public_metrics", {{"quote_count", 2}, {"like_count", -1}, {"reply_count", 1.5},
                                    {"bookmark_count", "4"}, {"impression_count", 1e30}}}}),
         "kestrel", {}, with([](FetchedPost&) {})},
        {"shares past 64 bits",
         tweet({{"public_metrics", {{"retweet_count", 18'446'744'073'709'551'615u}, {"quote_count", 1}}}}), "kestrel",
         {}, with([](FetchedPost&) {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_tweet(c.tweet, media, c.known, x_account(c.handle)), c.expected);
    }
}

class SocialXPosts : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the routes, the world and the browser all
    // take something from platforms, so it has to stay first.
    Platforms platforms;
    sp::XPosts routes{platforms.x};
    StateInFolder world{platforms.site->base()};
    ScriptedBrowser browser{platforms};
    Account user;

    void SetUp() override {
        // The opener must be in place before social_connect, which needs the scripted browser to
        // complete the sign-in.
        world.state->open = browser.opener();
        world.state->connect_limit = std::chrono::seconds(20);
        auto connected = social_connect(*world.state, "x");
        // Joined before the assertion, because a failing ASSERT returns from SetUp at once and
        // would skip it.
        browser.join();
        ASSERT_TRUE(connected.ok()) << error_message(connected.error());
        user = connected->front();
        // Tweets t0..t24, newest first: every third a video, the rest photos or plain text.
        std::lock_guard hold(routes.lock);
        routes.media["v"] = {{"media_key", "v"}, {"type", "video"}, {"preview_image_url", "https://pbs.twimg.com/v.jpg"}};
        routes.media["p"] = {{"media_key", "p"}, {"type", "photo"}};
        // The remainder picks the kind: 0 a video, 1 a photo, 2 plain text. Of the first twenty,
        // t0, t3, t6, t9, t12, t15 and t18 are videos, the seven that later tests count on.
        for (int i = 0; i < 25; ++i) {
            std::string id = "t" + std::to_string(i);
            routes.timeline.push_back(id);
            routes.tweets[id] = sp::XPosts::tweet(id, "tweet " + id, i % 3 == 0 ? "v" : i % 3 == 1 ? "p" : "");
        }
    }
    // Sign-in and token requests are recorded along with the rest, so tests filter by path before
    // they count.
    std::vector<sp::Seen> seen(const std::string& path) {
        std::vector<sp::Seen> out;
        for (const sp::Seen& s : platforms.x.seen())
            if (s.path == path) out.push_back(s);
        return out;
    }
    static std::vector<std::string> ids(const FetchedPosts& fetched) {
        std::vector<std::string> out;
        for (const FetchedPost& p : fetched.posts) out.push_back(p.remote_id);
        return out;
    }
    const std::string timeline_path = "/2/users/2244994945/tweets";
};

TEST_F(SocialXPosts, TheLatestTwentyTweetsGiveTheVideosAndTheKnownOnes) {
    // t1 is a photo and t2 plain text, and they come through because they are known. t22 lies
    // beyond the first twenty and "gone" does not exist, so neither is delivered.
    auto fetched = fetch_x_posts(*world.state, user, {"t1", "t2", "t22", "gone"});
    ASSERT_TRUE(fetched.ok()) << error_message(fetched.error());
    EXPECT_EQ(ids(*fetched), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t6", "t9", "t12", "t15", "t18"}));
    EXPECT_FALSE(fetched->note.has_value());
    EXPECT_EQ(fetched->posts[0].numbers, (PostNumbers{.views = 100, .likes = 7, .comments = 2, .shares = 4, .saves = 4}));
    EXPECT_EQ(fetched->posts[0].url, "https://x.com/kestrelfilms/status/t0");
    // One page of twenty; the next page's token is not followed.
    auto asked = seen(timeline_path);
    ASSERT_EQ(asked.size(), 1u);
    // The whole parameter map is compared, so a pagination token or an extra field would fail
    // here.
    EXPECT_EQ(asked[0].params, (std::map<std::string, std::string>{
                                   {"tweet.fields", "public_metrics,created_at,attachments"},
                                   {"expansions", "attachments.media_keys"},
                                   {"media.fields", "preview_image_url,type,duration_ms"},
                                   {"max_results", "20"}}));
    // A timeline that answers is enough: the known ids it did not contain are not looked up
    // separately.
    EXPECT_TRUE(seen("/2/tweets").empty());
}

TEST_F(SocialXPosts, ARefusedTimelineFallsBackToTheKnownTweetsById) {
    std::vector<std::string> known;
    // 130 ids, more than the hundred that fit into the one lookup request.
    for (int i = 0; i < 130; ++i) known.push_back("k" + std::to_string(i));
    {
        std::lock_guard hold(routes.lock);
        routes.timeline_status = 403;
        routes.tweets["k0"] = sp::XPosts::tweet("k0", "a known photo", "p");
        routes.tweets["k5"] = sp::XPosts::tweet("k5", "a known text");
        routes.tweets["k120"] = sp::XPosts::tweet("k120", "beyond the first hundred");
        // k1 to k4 and the rest were deleted: the answer lists them as errors.
    }
    auto fetched = fetch_x_posts(*world.state, user, known);
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(ids(*fetched), (std::vector<std::string>{"k0", "k5"}));
    // The fallback delivered posts, so the refused timeline is not reported to the user.
    EXPECT_FALSE(fetched->note.has_value());
    auto by_id = seen("/2/tweets");
    ASSERT_EQ(by_id.size(), 1u);
    std::string first_hundred;
    // Joins k0 to k99 with commas and no leading comma, in the order the ids were passed in.
    for (int i = 0; i < 100; ++i) first_hundred += (i ? "," : "") + known[i];
    EXPECT_EQ(by_id[0].params.at("ids"), first_hundred);
    EXPECT_EQ(by_id[0].params.size(), 4u);

    // The timeline still answers 403, so both rounds reach the lookup by id. A 401 there gives the
    // plan note as well, unlike a 401 from the timeline, which asks the user to reconnect.
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        {
            std::lock_guard hold(routes.lock);
            routes.by_id_status = status;
        }
        auto refused = fetch_x_posts(*world.state, user, known);
        ASSERT_TRUE(refused.ok());
        // Compares the complete result, so the note must come with an empty list of posts.
        EXPECT_EQ(*refused, (FetchedPosts{.note = kNote}));
    }
}

TEST_F(SocialXPosts, WithNothingKnownARefusedTimelineIsOnlyTheNote) {
    {
        std::lock_guard hold(routes.lock);
        routes.timeline_status = 403;
    }
    auto fetched = fetch_x_posts(*world.state, user, {});
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(*fetched, (FetchedPosts{.note = kNote}));
    // Without known ids there is nothing to put in the lookup, so no request is made.
    EXPECT_TRUE(seen("/2/tweets").empty());
}

TEST_F(SocialXPosts, ATimelineAnswering401MeansConnectingAgain) {
    // The fault is used up by one request, so a second attempt would have succeeded. The error
    // below therefore shows that a 401 ends the fetch at once.
    platforms.x.fail_next(sp::Fault::expired_token, 1, timeline_path);
    auto fetched = fetch_x_posts(*world.state, user, {"t1"});
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), AppError::reconnect("X"));
    EXPECT_EQ(error_message(fetched.error()), "Connect your X account again.");
    // A known id was passed in, so the fallback was possible; it is kept for a refused plan and
    // not used for a refused token.
    EXPECT_TRUE(seen("/2/tweets").empty());
}

TEST_F(SocialXPosts, ARateLimitIsWaitedOutAsTheServerAsks) {
    platforms.x.fail_next(sp::Fault::rate_limited, 1, timeline_path, "3");
    auto fetched = fetch_x_posts(*world.state, user, {});
    ASSERT_TRUE(fetched.ok());
    // With nothing known, just the seven videos among the first twenty tweets remain.
    EXPECT_EQ(fetched->posts.size(), 7u);
    EXPECT_EQ(world.waits.seconds(), std::vector<double>{3.0});
    // The refused request and its repeat after the wait of three seconds.
    EXPECT_EQ(seen(timeline_path).size(), 2u);
}

TEST_F(SocialXPosts, ATokenThatRanOutIsRenewedBeforeTheTimelineIsRead) {
    platforms.x.expire_tokens();
    world.waits.now += 7200;
    auto fetched = fetch_x_posts(*world.state, user, {});
    ASSERT_TRUE(fetched.ok()) << error_message(fetched.error());
    auto handed = platforms.x.handed_out();
    // The first token came from the sign-in in SetUp, the second from the renewal.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(seen(timeline_path).back().headers.at("authorization"), "Bearer " + handed[1]);
}

}  // namespace
}  // namespace social_test
