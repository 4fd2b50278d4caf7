// The LinkedIn fetcher against its stand-in: a company page's video and known posts with the
// page's share statistics in one request, and a member's known posts with their likes and
// comments, one social actions read each.
#include <gtest/gtest.h>

#include "platform_posts_world.hpp"
#include "social/insights/fetch.hpp"
#include "social/providers/post_requests.hpp"
#include "support/platforms/linkedin_posts.hpp"

namespace social_test {
namespace {

using World = PostsWorld<sp::LinkedInStandIn, sp::LinkedInPosts>;
using Posts = sp::LinkedInPosts;
// The page note goes with a refused statistics request, the member note with a profile for which
// no known post answered.
constexpr const char* kPageNote = "LinkedIn didn't share numbers for this page.";
constexpr const char* kMemberNote = "LinkedIn shares post numbers for company pages only.";
// The trailing 999 milliseconds tell cutting from rounding: cut, the time is 1'790'000'000, while
// rounded it would be one second later.
constexpr std::int64_t kMs = 1'790'000'000'999;

struct LinkedInWorld : World {
    // The account kind chooses both the author's URN and the fetcher's path: an organisation goes
    // through the posts list and the statistics, a profile through one social actions read for
    // each known post.
    explicit LinkedInWorld(AccountKind kind)
        : World(Platform::linkedin, kind == AccountKind::organisation ? Posts::kOrganisation : "urn:li:person:782bbtaQ",
                kind) {}
    FetchOutcome fetch(const std::vector<std::string>& known) {
        return fetch_linkedin_posts(state(), connected, known);
    }
    // Works on full targets with their queries, because the tests compare how the lists of posts
    // are written and not just how often the path was asked for.
    std::vector<std::string> statistics_targets() {
        std::vector<std::string> out;
        for (const auto& t : posts.targets())
            if (t.rfind("/rest/organizationalEntityShareStatistics", 0) == 0) out.push_back(t);
        return out;
    }
};

// Unique impressions are half the views by integer division, so reach can be told from views: 100
// gives 50 and 9 gives 4. Clicks and engagement are there to show that they end up in no number.
Json totals(std::uint64_t views) {
    return {{"impressionCount", views}, {"uniqueImpressionsCount", views / 2}, {"likeCount", 7}, {"commentCount", 2},
            {"shareCount", 1},          {"clickCount", 40},                   {"engagement", 0.31}};
}

TEST(SocialLinkedInPosts, APageGetsItsVideoAndKnownPostsWithOneStatisticsRequest) {
    LinkedInWorld w(AccountKind::organisation);
    // Without an id there is nothing to match statistics or a known post against, so this one must
    // be skipped although its media is a video.
    Json no_id = Posts::video_post("x", "urn:li:video:D4", kMs);
    no_id.erase("id");
    // It has media like the video posts, but the URN of that media names an image, and this is
    // what rules it out.
    Json image = Posts::video_post("urn:li:share:5", "urn:li:image:C3", kMs);
    // Six posts are listed and three are kept: share:7 and ugcPost:9 for their video, ugcPost:10
    // because the caller knows it. The text post share:8 is neither.
    w.posts.set_posts({Posts::video_post("urn:li:share:7", "urn:li:video:C1", kMs),
                       Posts::text_post("urn:li:share:8", kMs),
                       Posts::video_post("urn:li:ugcPost:9", "urn:li:video:C2", kMs),
                       Posts::text_post("urn:li:ugcPost:10", kMs), no_id, image});
    w.posts.set_statistics("urn:li:share:7", totals(100));
    w.posts.set_statistics("urn:li:ugcPost:9", totals(300));
    w.posts.set_statistics("urn:li:ugcPost:10", totals(50));
    // share:77 is known but not in the page's list. It must neither appear as a post nor slip into
    // the statistics query.
    auto outcome = w.fetch({"urn:li:ugcPost:10", "urn:li:share:77"});
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    EXPECT_FALSE(outcome->note);
    ASSERT_EQ(outcome->posts.size(), 3u);
    EXPECT_EQ(outcome->posts[0].remote_id, "urn:li:share:7");
    EXPECT_EQ(outcome->posts[1].remote_id, "urn:li:ugcPost:9");
    EXPECT_EQ(outcome->posts[2].remote_id, "urn:li:ugcPost:10");
    const FetchedPost& first = outcome->posts[0];
    EXPECT_EQ(first.title, "Title of urn:li:share:7");
    EXPECT_EQ(first.url, "https://www.linkedin.com/feed/update/urn:li:share:7");
    EXPECT_EQ(first.published_at, 1'790'000'000);
    // The list gives none of these, and they have to stay absent instead of being filled with an
    // empty text or zero.
    EXPECT_FALSE(first.thumb_url || first.duration || first.vertical);
    EXPECT_EQ(numbers_text(first.numbers), "views=100 likes=7 comments=2 shares=1 reach=50");
    // A text post has no media title, so its own words take that place.
    EXPECT_EQ(outcome->posts[2].title, "Words of urn:li:ugcPost:10");
    EXPECT_EQ(numbers_text(outcome->posts[2].numbers), "views=50 likes=7 comments=2 shares=1 reach=25");

    EXPECT_EQ(w.posts.targets().front(),
              "/rest/posts?author=urn%3Ali%3Aorganization%3A2414183&q=author&count=20");
    // Shares and ugcPosts go into separate lists according to their URN. The brackets and the
    // comma between entries stay as they are because they are query syntax, while the colons
    // inside each URN are escaped. Comparing with a vector of one also proves that a single
    // request covers all three posts.
    EXPECT_EQ(w.statistics_targets(),
              std::vector<std::string>{"/rest/organizationalEntityShareStatistics?q=organizationalEntity&"
                                       "organizationalEntity=urn%3Ali%3Aorganization%3A2414183&shares=List(urn%3Ali%3A"
                                       "share%3A7)&ugcPosts=List(urn%3Ali%3AugcPost%3A9,urn%3Ali%3AugcPost%3A10)"});
    for (const auto& s : w.platform.seen()) {
        // Signing in left other requests in the record, and those don't have to carry the headers
        // of the REST calls.
        if (s.path.rfind("/rest/", 0) != 0) continue;
        EXPECT_EQ(s.headers.at("authorization"), "Bearer " + w.tokens.access);
        EXPECT_EQ(s.headers.at("linkedin-version"), "202509");
        EXPECT_EQ(s.headers.at("x-restli-protocol-version"), "2.0.0");
    }
}

TEST(SocialLinkedInPosts, PostsAreReadMemberByMember) {
    struct Case {
        const char* what;
        Json post;
        std::optional<std::string> title;  // none: the post is skipped
        std::int64_t published;
    };
    // Takes the post by value, so the shared base stays intact between cases. A null value removes
    // the key, which means that this helper can't make a member that is present but null.
    auto with = [](Json post, const char* key, Json value) {
        if (value.is_null()) post.erase(key);
        else post[key] = value;
        return post;
    };
    Json video = Posts::video_post("urn:li:share:1", "urn:li:video:C1", 1'700'000'000'999);
    Json no_title = video;
    no_title["content"]["media"].erase("title");
    Json empty_title = video;
    // Only a missing title falls back to the commentary. An empty one counts as given and is kept,
    // unlike the erased one above.
    empty_title["content"]["media"]["title"] = "";
    // A time counts only as a JSON integer. 1.5e12 is whole but a floating number, so it is passed
    // over like the text, and with no usable creation time either the result is 0. For skipped
    // posts the published value is never compared.
    std::vector<Case> cases = {
        {"milliseconds are cut to seconds", video, "Title of urn:li:share:1", 1'700'000'000},
        {"created when never published", with(video, "publishedAt", nullptr), "Title of urn:li:share:1", 1'699'999'995},
        {"a text time", with(with(video, "publishedAt", "1700000000999"), "createdAt", nullptr), "Title of urn:li:share:1", 0},
        {"a fractional time", with(with(video, "publishedAt", 1.5e12), "createdAt", 2.5), "Title of urn:li:share:1", 0},
        {"the commentary without a media title", no_title, "Commentary of urn:li:share:1", 1'700'000'000},
        {"an empty media title stays empty", empty_title, "", 1'700'000'000},
        {"an image post", with(video, "content", {{"media", {{"id", "urn:li:image:C1"}}}}), std::nullopt, 0},
        {"an id that is not a text", with(video, "id", 1), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto post = parse_linkedin_post(c.post, {});
        ASSERT_EQ(post.has_value(), c.title.has_value());
        if (!post) continue;
        EXPECT_EQ(post->title, *c.title);
        EXPECT_EQ(post->published_at, c.published);
    }
}

TEST(SocialLinkedInPosts, StatisticsAreMatchedByPostAndBadNumbersDropped) {
    LinkedInWorld w(AccountKind::organisation);
    w.posts.set_posts({Posts::video_post("urn:li:share:1", "urn:li:video:A", kMs),
                       Posts::video_post("urn:li:share:2", "urn:li:video:B", kMs),
                       Posts::video_post("urn:li:share:3", "urn:li:video:C", kMs)});
    // Negative, fractional, text and too large in turn, each dropped on its own without spoiling
    // the rest. The one valid member is a zero, which must show as shares=0 and not vanish as if
    // it were absent.
    w.posts.set_statistics("urn:li:share:1", {{"impressionCount", -4}, {"uniqueImpressionsCount", 3.5},
                                              {"likeCount", "7"}, {"commentCount", 1e25}, {"shareCount", 0}});
    w.posts.set_statistics("urn:li:share:2", Json::object());
    // share:99 is not among the page's posts, and share:3 has no statistics. Matching by position
    // instead of by URN could give these totals to the wrong post.
    w.posts.set_statistics("urn:li:share:99", totals(1));
    auto outcome = w.fetch({});
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->posts.size(), 3u);
    EXPECT_EQ(numbers_text(outcome->posts[0].numbers), "shares=0");
    EXPECT_EQ(numbers_text(outcome->posts[1].numbers), "");
    EXPECT_EQ(numbers_text(outcome->posts[2].numbers), "");
    // With no ugcPosts, their list is left out of the query.
    ASSERT_EQ(w.statistics_targets().size(), 1u);
    EXPECT_EQ(w.statistics_targets()[0].find("ugcPosts"), std::string::npos);
}

TEST(SocialLinkedInPosts, APageWithNothingToAskAboutSendsNoStatisticsRequest) {
    LinkedInWorld w(AccountKind::organisation);
    w.posts.set_posts({Posts::text_post("urn:li:share:1", kMs)});
    // The listed text post isn't known and the known post isn't listed, so nothing is kept. The
    // fetcher then has to leave out the request instead of sending it with empty lists, and since
    // nothing was refused there is no note.
    auto outcome = w.fetch({"urn:li:share:2"});
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->posts.empty());
    EXPECT_FALSE(outcome->note);
    EXPECT_TRUE(w.statistics_targets().empty());
}

TEST(SocialLinkedInPosts, RefusedStatisticsGiveThePostsWithTheNoteUnlessTheConnectionEnded) {
    struct Case {
        int status;
        Json body;
        bool ends;
    };
    // Only the revoked token ends the fetch, because no later request could work either. The other
    // two refusals cost the numbers but keep the posts.
    std::vector<Case> cases = {
        {403, {{"status", 403}, {"code", "ACCESS_DENIED"}, {"message", "Not enough permissions"}}, false},
        {400, {{"status", 400}, {"message", "bad"}}, false},
        {401, {{"serviceErrorCode", 65601}, {"message", "The token used in the request has been revoked by the user"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A new world for each case, so that one refusal can't affect the next.
        LinkedInWorld w(AccountKind::organisation);
        w.posts.set_posts({Posts::video_post("urn:li:share:1", "urn:li:video:A", kMs)});
        // Statistics do exist for the post, so its empty numbers below come from the refusal and
        // not from a lack of data.
        w.posts.set_statistics("urn:li:share:1", totals(5));
        w.posts.refuse_statistics(c.status, c.body);
        auto outcome = w.fetch({});
        ASSERT_EQ(outcome.ok(), !c.ends);
        if (c.ends) {
            EXPECT_EQ(outcome.error(), AppError::reconnect("LinkedIn"));
            continue;
        }
        ASSERT_EQ(outcome->posts.size(), 1u);
        EXPECT_EQ(numbers_text(outcome->posts[0].numbers), "");
        EXPECT_EQ(outcome->note, kPageNote);
    }
}

TEST(SocialLinkedInPosts, AMemberGetsTheLikesAndCommentsOfEachKnownPostThatAnswers) {
    LinkedInWorld w(AccountKind::profile);
    // The two comment counts differ on purpose: the aggregated 3 is expected, not the 2 of the
    // first level.
    w.posts.set_social_actions("urn:li:share:1", {{"likesSummary", {{"totalLikes", 5}, {"aggregatedTotalLikes", 5}}},
                                                  {"commentsSummary", {{"aggregatedTotalComments", 3},
                                                                       {"totalFirstLevelComments", 2}}}});
    // Both counts are bad, one negative and one floating, yet the post stays in the result because
    // LinkedIn answered for it. The brackets in its id check the escaping of the path, where they
    // become %28 and %29.
    w.posts.set_social_actions("urn:li:ugcPost:2(x)", {{"likesSummary", {{"totalLikes", -1}}},
                                                      {"commentsSummary", {{"aggregatedTotalComments", 2.0}}}});
    // A forbidden post is passed over just like a deleted one, and neither brings up the note as
    // long as another post answers.
    w.posts.forbid("urn:li:share:3");
    // urn:li:share:4 was deleted: LinkedIn answers 404.
    auto outcome = w.fetch({"urn:li:share:1", "urn:li:share:3", "urn:li:share:4", "urn:li:ugcPost:2(x)"});
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    EXPECT_FALSE(outcome->note);
    ASSERT_EQ(outcome->posts.size(), 2u);
    const FetchedPost& first = outcome->posts[0];
    EXPECT_EQ(first.remote_id, "urn:li:share:1");
    EXPECT_EQ(numbers_text(first.numbers), "likes=5 comments=3");
    // A social actions answer holds only counts, so a member's post arrives with its id and
    // numbers and nothing to describe it.
    EXPECT_TRUE(first.title.empty() && !first.url && first.published_at == 0);
    EXPECT_EQ(outcome->posts[1].remote_id, "urn:li:ugcPost:2(x)");
    EXPECT_EQ(numbers_text(outcome->posts[1].numbers), "");
    // All four were asked about, one read each and in the order given, including the two that gave
    // no post.
    EXPECT_EQ(w.posts.targets(), (std::vector<std::string>{"/rest/socialActions/urn%3Ali%3Ashare%3A1",
                                                          "/rest/socialActions/urn%3Ali%3Ashare%3A3",
                                                          "/rest/socialActions/urn%3Ali%3Ashare%3A4",
                                                          "/rest/socialActions/urn%3Ali%3AugcPost%3A2%28x%29"}));
}

TEST(SocialLinkedInPosts, AMemberWithNothingThatAnswersGetsTheNote) {
    // Both ways to an empty result give the same note: no known posts, where no request is sent,
    // and one known post that doesn't answer, where one is.
    for (bool known : {false, true}) {
        LinkedInWorld w(AccountKind::profile);
        auto outcome = w.fetch(known ? std::vector<std::string>{"urn:li:share:4"} : std::vector<std::string>{});
        ASSERT_TRUE(outcome.ok());
        EXPECT_TRUE(outcome->posts.empty());
        EXPECT_EQ(outcome->note, kMemberNote);
        EXPECT_EQ(w.posts.targets().size(), known ? 1u : 0u);
    }
}

TEST(SocialLinkedInPosts, AnExpiredTokenOnASocialActionsReadEndsTheFetch) {
    LinkedInWorld w(AccountKind::profile);
    w.posts.set_social_actions("urn:li:share:1", {{"likesSummary", {{"totalLikes", 5}}}});
    w.platform.fail_next(sp::Fault::expired_token, 1, "/rest/socialActions/");
    // The fault is set for one request, so the second entry would have been answered. A count of
    // one proves that the fetch stopped at the first.
    auto outcome = w.fetch({"urn:li:share:1", "urn:li:share:1"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), AppError::reconnect("LinkedIn"));
    EXPECT_EQ(w.requests("/rest/socialActions/"), 1);
}

TEST(SocialLinkedInPosts, ATokenDueForRenewalIsRenewedThroughTheSiteAndUsed) {
    LinkedInWorld w(AccountKind::organisation);
    w.posts.set_posts({Posts::video_post("urn:li:share:1", "urn:li:video:A", kMs)});
    // Ten seconds are left, which makes the token due for renewal before the first request goes
    // out.
    w.store(w.world->waits.now + 10);
    w.platform.expire_tokens();
    auto outcome = w.fetch({});
    ASSERT_TRUE(outcome.ok()) << error_message(outcome.error());
    std::string renewed = w.stored_token();
    EXPECT_NE(renewed, w.tokens.access);
    // Two requests, the posts list and the statistics, both with the renewed token.
    EXPECT_EQ(w.tokens_sent("/rest/"), (std::vector<std::string>{renewed, renewed}));
}

TEST(SocialLinkedInPosts, RateLimitsAreWaitedOutAndARefusedListEndsTheFetch) {
    LinkedInWorld w(AccountKind::organisation);
    w.posts.set_posts({Posts::video_post("urn:li:share:1", "urn:li:video:A", kMs)});
    w.platform.fail_next(sp::Fault::rate_limited, 1, "/rest/organizationalEntityShareStatistics", "5");
    w.posts.set_statistics("urn:li:share:1", totals(9));
    auto outcome = w.fetch({});
    ASSERT_TRUE(outcome.ok());
    // A reach of 4 is half of 9 cut to a whole number. The numbers are complete because the read
    // was repeated after the five second wait.
    EXPECT_EQ(numbers_text(outcome->posts[0].numbers), "views=9 likes=7 comments=2 shares=1 reach=4");
    EXPECT_EQ(w.world->waits.seconds(), std::vector<double>{5.0});

    // Without the list there are no posts to return, so a refusal here is an error, whereas
    // refused statistics only add a note.
    w.platform.fail_next(sp::Fault::refuse, 1, "/rest/posts");
    auto refused = w.fetch({});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(error_message(refused.error()), "LinkedIn didn't allow that: The user hasn't authorized the application.");
}

}  // namespace
}  // namespace social_test
