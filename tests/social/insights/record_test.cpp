// A post published through the program entering the posts cache when its upload ends.
#include "social/insights/cache.hpp"
#include "social/insights/record.hpp"
#include "social/social_world.hpp"

namespace social_test {
namespace {

// The world's clock is set to this, so publication times can be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000;

TEST(SocialRecordPost, APublishedPostIsCachedAsTheProgramsOwnWithoutCountingAsARefresh) {
    // The two characters after the 118 letters take two and three bytes. The first 120 characters
    // are therefore 123 bytes long, and a cut at 120 bytes would lose the last of them.
    const std::string caption = std::string(118, 'c') + "\xC3\xA9\xE2\x82\xAC" + std::string(180, 'd');  // 300 characters
    struct Case {
        const char* name;
        PostRequest request;
        std::optional<std::int64_t> refreshed_before;
        std::string title;
        std::int64_t published_at;
    };
    // A planned time wins over the clock, so the second post is dated 600 seconds ahead.
    const std::vector<Case> cases = {
        {"a title, published at once", {.title = "My clip", .caption = "text"}, std::nullopt, "My clip", kNow},
        {"no title: the caption's first 120 characters", {.caption = caption, .publish_at = kNow + 600}, 123,
         std::string(118, 'c') + "\xC3\xA9\xE2\x82\xAC", kNow + 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateInFolder world;
        world.waits.now = kNow;
        Account a = account("linkedin:urn:li:person:1", Platform::linkedin);
        if (c.refreshed_before) save_post_cache(*world.state, PostCache{.refreshed = {{a.key, *c.refreshed_before}}});
        record_published_post(*world.state, a, c.request, PostResult{.post_id = "urn:li:share:7", .url = "https://l/7"});
        // Loading after a restart shows that the post was saved, not just held in memory.
        world.restart();
        PostCache cache = load_post_cache(*world.state);
        ASSERT_EQ(cache.posts.size(), 1u);
        // Compares the whole post, so numbers or history that crept in would fail too. The key
        // joins the platform and the post's id, not the account's key.
        EXPECT_EQ(cache.posts[0], (Post{.key = "linkedin:urn:li:share:7", .platform = Platform::linkedin,
                                        .account = a.key, .remote_id = "urn:li:share:7", .title = c.title,
                                        .url = "https://l/7", .published_at = c.published_at, .from_mirvane = true}));
        // Recording must neither invent a refresh time nor move an existing one.
        EXPECT_EQ(cache.refreshed.count(a.key), c.refreshed_before ? 1u : 0u);
        if (c.refreshed_before) {
            EXPECT_EQ(cache.refreshed.at(a.key), *c.refreshed_before);
        }
    }
}

TEST(SocialRecordPost, APostARefreshAlreadyFoundIsMarkedAndKeepsItsHistory) {
    StateInFolder world;
    world.waits.now = kNow;
    Account a = account("x:1", Platform::x);
    PostCache cache;
    // Puts the post in as a refresh a minute earlier would have, with one reading of its views.
    merge_fetched_posts(cache, a, {{.remote_id = "9", .title = "from the timeline", .published_at = 5,
                                    .numbers = {.views = 3}}}, kNow - 60);
    save_post_cache(*world.state, cache);
    record_published_post(*world.state, a, PostRequest{.caption = "posted"}, PostResult{.post_id = "9"});
    PostCache after = load_post_cache(*world.state);
    ASSERT_EQ(after.posts.size(), 1u);
    EXPECT_TRUE(after.posts[0].from_mirvane);
    // Title and time now come from the publication, while the history and the refresh time below
    // stay as the refresh left them.
    EXPECT_EQ(after.posts[0].title, "posted");
    EXPECT_EQ(after.posts[0].published_at, kNow);
    EXPECT_EQ(after.posts[0].history, cache.posts[0].history);
    EXPECT_EQ(after.refreshed.at(a.key), kNow - 60);
}

}  // namespace
}  // namespace social_test
