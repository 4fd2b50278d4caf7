// The posts cache: posts.json read once and kept aside when it is not a cache, the merge of
// fetched posts into snapshot histories with a clock the test sets, and the written form.
#include <filesystem>

#include "social/insights/cache.hpp"
#include "social/social_world.hpp"

namespace social_test {
namespace {

namespace fs = std::filesystem;

// The merges are handed their time as an argument, so the tests count from this fixed value and
// can hit a gap to the second.
constexpr std::int64_t kT = 1'800'000'000;

// The title "t" and the time 100 are what later checks look for. With the default numbers a
// fetched post carries no count at all, and such a post adds no snapshot.
FetchedPost fetched(std::string id, PostNumbers numbers = {}) {
    return FetchedPost{.remote_id = std::move(id), .title = "t", .published_at = 100, .numbers = numbers};
}

// Finds the files kept aside by the start of their name, since the rest of the name is not fixed.
// Directory order is unspecified, so callers check that there is exactly one before they take the
// first.
std::vector<std::string> aside_files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("posts.unreadable-", 0) == 0) out.push_back(e.path().string());
    return out;
}

// An object left open after a comma; each case below adds the rest. It already holds a title, so a
// case that adds "title" again makes a member that occurs twice.
const std::string kPost =
    R"({"key":"youtube:v","platform":"youtube","account":"youtube:c","remoteId":"v","title":"T","publishedAt":5,)";

TEST(SocialPostsCache, AFileThatIsNotACacheIsKeptAsideAndTheCacheStartsEmpty) {
    // Each text breaks one rule, and one broken post is enough to refuse the whole file. Counts
    // must be written as whole numbers, so even 2.0 is refused. A member twice is refused at the
    // top level and in a post, but not among the account keys of refreshed and notes, as a later
    // test shows.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"not JSON", "{"},
        {"text after the value", R"({"posts":[],"refreshed":{},"notes":{}} x)"},
        {"no notes", R"({"posts":[],"refreshed":{}})"},
        {"post without history", R"({"posts":[)" + kPost + R"("fromMirvane":false}],"refreshed":{},"notes":{}})"},
        {"snapshot without at", R"({"posts":[)" + kPost + R"("history":[{"views":1}]}],"refreshed":{},"notes":{}})"},
        {"negative views", R"({"posts":[)" + kPost + R"("history":[{"at":1,"views":-1}]}],"refreshed":{},"notes":{}})"},
        {"fractional views", R"({"posts":[)" + kPost + R"("history":[{"at":1,"views":2.5}]}],"refreshed":{},"notes":{}})"},
        {"views written 2.0", R"({"posts":[)" + kPost + R"("history":[{"at":1,"views":2.0}]}],"refreshed":{},"notes":{}})"},
        {"platform in capitals",
         R"({"posts":[{"key":"youtube:v","platform":"YouTube","account":"a","remoteId":"v","title":"","publishedAt":5,"history":[]}],"refreshed":{},"notes":{}})"},
        {"a post member twice", R"({"posts":[)" + kPost + R"("title":"again","history":[]}],"refreshed":{},"notes":{}})"},
        {"a top-level member twice", R"({"posts":[],"posts":[],"refreshed":{},"notes":{}})"},
        {"a refreshed time as text", R"({"posts":[],"refreshed":{"x:1":"1"},"notes":{}})"},
        {"two posts with one key",
         R"({"posts":[)" + kPost + R"("history":[]},)" + kPost + R"("history":[]}],"refreshed":{},"notes":{}})"},
    };
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        // A new folder for each case, so the count of files kept aside is that case's own.
        StateInFolder world;
        const std::string path = world.state->folder + "/posts.json";
        test_support::write_text(path, text);
        // The caller gets an empty cache and no error; the file kept aside is the only trace of
        // the trouble.
        EXPECT_EQ(load_post_cache(*world.state), PostCache{});
        auto aside = aside_files(world.state->folder);
        ASSERT_EQ(aside.size(), 1u);
        // The text is kept byte for byte, so whatever could not be read can still be recovered by
        // hand.
        EXPECT_EQ(test_support::read_text(aside[0]), text);
        // The next save writes a fresh file and leaves what the user had alone.
        save_post_cache(*world.state, PostCache{.notes = {{"x:1", "n"}}});
        EXPECT_EQ(test_support::read_text(path), R"({"posts":[],"refreshed":{},"notes":{"x:1":"n"}})");
        EXPECT_EQ(test_support::read_text(aside[0]), text);
    }
}

// Saving replaces the file, so a save that comes first must look at the old content as a load
// would, or that content would be lost.
TEST(SocialPostsCache, ASaveBeforeAnyLoadStillKeepsAnInvalidFileAside) {
    StateInFolder world;
    test_support::write_text(world.state->folder + "/posts.json", "not a cache");
    save_post_cache(*world.state, PostCache{});
    ASSERT_EQ(aside_files(world.state->folder).size(), 1u);
    EXPECT_EQ(test_support::read_text(aside_files(world.state->folder)[0]), "not a cache");
}

TEST(SocialPostsCache, AMissingFileIsAnEmptyCacheWithNothingKeptAside) {
    StateInFolder world;
    EXPECT_EQ(load_post_cache(*world.state), PostCache{});
    EXPECT_TRUE(aside_files(world.state->folder).empty());
    // Loading only reads: the file appears with the first save, not with the first look.
    EXPECT_FALSE(fs::exists(world.state->folder + "/posts.json"));
}

TEST(SocialPostsCache, OptionalMembersReadAbsentAndRepeatedAccountKeysKeepTheLast) {
    // The tolerant side of the reader: null counts as absent, unknown members are skipped even
    // when they repeat a name inside, and times may be negative.
    auto cache = parse_post_cache_json(
        R"({"posts":[)" + kPost +
        R"("duration":null,"url":null,"extra":{"a":1,"a":2},"history":[{"at":-3,"views":0,"watchMinutes":null,"other":true}]}],)"
        R"("refreshed":{"youtube:c":1,"youtube:c":-2},"notes":{"x:1":"a","x:1":"b"},"more":[]})");
    ASSERT_TRUE(cache.has_value());
    const Post& p = cache->posts.at(0);
    // A missing fromMirvane reads as false. The two members below were null, and "vertical" was
    // not there at all; all three read as absent.
    EXPECT_FALSE(p.from_mirvane);
    EXPECT_FALSE(p.duration.has_value());
    EXPECT_FALSE(p.url.has_value());
    EXPECT_FALSE(p.vertical.has_value());
    // Zero views is a known count and stays, while the null watch minutes leave no value. Zero and
    // absent must not be mixed up, since absent means that the platform gave no number.
    EXPECT_EQ(p.history, (std::vector<Snapshot>{{.at = -3, .numbers = {.views = 0}}}));
    // The key stands there twice, with 1 and then -2, and the later value wins.
    EXPECT_EQ(cache->refreshed.at("youtube:c"), -2);
    EXPECT_EQ(cache->notes.at("x:1"), "b");
}

TEST(SocialPostsCache, WrittenFormLeavesOutWhatIsUnknownAndReadsBackEqual) {
    // Holds only what a post must have. Optional members are left out of the text altogether, but
    // fromMirvane and history are written even when false and empty, because the reader refuses a
    // post without history.
    Post bare{.key = "x:1", .platform = Platform::x, .account = "x:9", .remote_id = "1", .title = "",
              .published_at = -7};
    EXPECT_EQ(post_to_json(bare).dump(),
              R"({"key":"x:1","platform":"x","account":"x:9","remoteId":"1","title":"","publishedAt":-7,)"
              R"("fromMirvane":false,"history":[]})");
    Post full = bare;
    full.url = "https://x.com/i/status/1";
    full.thumb = "/c/a.jpg";
    full.thumb_url = "https://pbs.twimg.com/a.jpg";
    full.duration = 15.5;
    full.vertical = true;
    full.from_mirvane = true;
    // The views are the largest 64-bit unsigned number. It would not survive a signed integer or a
    // double, so the round trip shows that counts stay unsigned all the way. The likes are zero to
    // show that zero is written.
    full.history = {{.at = 1, .numbers = {.views = 18'446'744'073'709'551'615u, .likes = 0, .comments = 2, .shares = 3,
                                          .saves = 4, .reach = 5, .watch_minutes = 0.1, .subscribers = 6}}};
    PostCache cache{.posts = {bare, full}, .refreshed = {{"x:9", kT}}, .notes = {{"x:9", "a note"}}};
    std::string text = write_post_cache_json(cache);
    // The searched text starts at the title and goes straight on to the url, so it can only match
    // the full post: in the bare one publishedAt follows the title.
    EXPECT_NE(text.find(R"("title":"","url":"https://x.com/i/status/1","thumb":"/c/a.jpg",)"
                        R"("thumbUrl":"https://pbs.twimg.com/a.jpg","publishedAt":-7,"duration":15.5,"vertical":true,)"
                        R"("fromMirvane":true,"history":[{"at":1,"views":18446744073709551615,"likes":0,"comments":2,)"
                        R"("shares":3,"saves":4,"reach":5,"watchMinutes":0.1,"subscribers":6}]})"),
              std::string::npos)
        << text;
    EXPECT_EQ(parse_post_cache_json(text), cache);
}

TEST(SocialPostsCache, WatchMinutesThatAreNotFiniteAreWrittenNullAndReadAbsent) {
    // JSON has no way to write infinity or NaN, so the value is given up and the other numbers of
    // the snapshot are kept.
    for (double minutes : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        Snapshot s{.at = 1, .numbers = {.likes = 1, .watch_minutes = minutes}};
        EXPECT_EQ(snapshot_to_json(s).dump(), R"({"at":1,"likes":1,"watchMinutes":null})");
        // Goes through the text on purpose: the JSON value in memory can still hold the number
        // itself, and only the written form turns it into null.
        EXPECT_EQ(snapshot_from_json(nlohmann::json::parse(snapshot_to_json(s).dump())),
                  (Snapshot{.at = 1, .numbers = {.likes = 1}}));
    }
}

TEST(SocialPostsCache, TheFileIsReadOnceAndEverySaveReplacesFileAndMemory) {
    StateInFolder world;
    const std::string path = world.state->folder + "/posts.json";
    PostCache first{.notes = {{"a:1", "first"}}};
    test_support::write_text(path, write_post_cache_json(first));
    EXPECT_EQ(load_post_cache(*world.state), first);
    // Changes the file behind the state's back. The next load still answers the first cache, so
    // the file is not read again while the state lives.
    test_support::write_text(path, write_post_cache_json(PostCache{.notes = {{"a:1", "changed on disk"}}}));
    EXPECT_EQ(load_post_cache(*world.state), first);
    // Has a refresh time but no notes. The cache that comes back has to equal it, so a save
    // replaces the earlier content and does not merge with it.
    PostCache second{.refreshed = {{"a:1", 9}}};
    save_post_cache(*world.state, second);
    EXPECT_EQ(load_post_cache(*world.state), second);
    // Drops what was in memory, so the last check reads the file that the save wrote.
    world.restart();
    EXPECT_EQ(load_post_cache(*world.state), second);
}

// Two merges of one post are made a given gap apart. Below 3600 seconds the later snapshot takes
// the place of the earlier; from exactly 3600 on both stay, so 3599 leaves one and 3600 leaves
// two.
TEST(SocialPostsCache, SnapshotsCloserThanAnHourCollapseIntoTheLater) {
    struct Case {
        const char* name;
        std::int64_t gap;
        std::vector<Snapshot> history;
    };
    const std::vector<Case> cases = {
        {"30 minutes", 1800, {{.at = kT + 1800, .numbers = {.likes = 2}}}},
        {"59:59", 3599, {{.at = kT + 3599, .numbers = {.likes = 2}}}},
        {"one hour", 3600, {{.at = kT, .numbers = {.views = 1, .likes = 1}}, {.at = kT + 3600, .numbers = {.likes = 2}}}},
        {"61 minutes", 3660, {{.at = kT, .numbers = {.views = 1, .likes = 1}}, {.at = kT + 3660, .numbers = {.likes = 2}}}},
        // A clock set back counts as recent: the later refresh replaces the snapshot.
        {"clock set back a day", -86400, {{.at = kT - 86400, .numbers = {.likes = 2}}}},
    };
    Account a = account("youtube:c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostCache cache;
        merge_fetched_posts(cache, a, {fetched("v", {.views = 1, .likes = 1})}, kT);
        // Only likes now: views become absent in the replaced snapshot, never kept from before.
        merge_fetched_posts(cache, a, {fetched("v", {.likes = 2})}, kT + c.gap);
        EXPECT_EQ(cache.posts.at(0).history, c.history);
        // The refresh time follows the clock of the last merge, even when that clock went
        // backwards.
        EXPECT_EQ(cache.refreshed.at(a.key), kT + c.gap);
    }
}

// The limit is 400 snapshots. The 401st makes the older half, positions 0 to 199, lose every
// second entry: 100 of them stay, and with the 201 from position 200 on that makes 301. Old
// history gets coarser while recent history keeps its detail.
TEST(SocialPostsCache, AFullHistoryDropsEverySecondSnapshotOfItsOlderHalf) {
    Account a = account("x:1", Platform::x);
    PostCache cache;
    // The merges lie a full hour apart, so none collapses into the one before, and the views
    // number the snapshots from 0 to 400.
    for (std::int64_t i = 0; i < 401; ++i)
        merge_fetched_posts(cache, a, {fetched("p", {.views = static_cast<std::uint64_t>(i)})}, kT + i * 3600);
    const auto& history = cache.posts.at(0).history;
    ASSERT_EQ(history.size(), 301u);
    std::vector<std::uint64_t> views;
    // The views can be read without a check because every merge above set them.
    for (const Snapshot& s : history) views.push_back(*s.numbers.views);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < 200; i += 2) expected.push_back(i);  // 0 and the even positions below 200
    for (std::uint64_t i = 200; i < 401; ++i) expected.push_back(i);
    EXPECT_EQ(views, expected);
    // It keeps shrinking only when it passes the limit again.
    merge_fetched_posts(cache, a, {fetched("p", {.views = 1})}, kT + 500 * 3600);
    // One more hourly snapshot is simply added, 301 + 1 = 302, with no second thinning.
    EXPECT_EQ(cache.posts.at(0).history.size(), 302u);
}

TEST(SocialPostsCache, AMergeUpdatesOnlyWhatTheFetchKnows) {
    Account a = account("tiktok:1", Platform::tiktok);
    // Every optional field is filled and from_mirvane is true, so a merge that clears something it
    // was not told about shows up as a difference.
    Post stored{.key = "tiktok:v", .platform = Platform::tiktok, .account = "tiktok:1", .remote_id = "v",
                .title = "kept", .url = "https://u/1", .thumb = "/t/1.jpg", .thumb_url = "https://p/1.jpg",
                .published_at = 50, .duration = 3, .vertical = true, .from_mirvane = true,
                .history = {{.at = 1, .numbers = {.views = 9}}}};
    struct Case {
        const char* name;
        FetchedPost fetch;
        // Applied to a copy of the stored post. An empty function therefore says that the merge
        // must change nothing, not even add a snapshot.
        std::function<void(Post&)> expect;  // the changes from `stored`
    };
    const std::vector<Case> cases = {
        {"nothing known", {.remote_id = "v"}, [](Post&) {}},
        {"same picture address keeps the copy", {.remote_id = "v", .thumb_url = "https://p/1.jpg"}, [](Post&) {}},
        {"a new picture address drops the copy", {.remote_id = "v", .thumb_url = "https://p/2.jpg"},
         [](Post& p) {
             // The thumb is the local copy of the picture at the old address. Kept beside a new
             // address, it would go on showing the wrong picture.
             p.thumb.reset();
             p.thumb_url = "https://p/2.jpg";
         }},
        {"texts and times",
         {.remote_id = "v", .title = "new", .url = "https://u/2", .published_at = 60, .duration = 4.5, .vertical = false},
         [](Post& p) {
             p.title = "new";
             p.url = "https://u/2";
             p.published_at = 60;
             p.duration = 4.5;
             // A known false replaces the stored true; only an absent value leaves it alone.
             p.vertical = false;
         }},
        {"a negative time keeps the stored one", {.remote_id = "v", .published_at = -5}, [](Post&) {}},
        {"numbers add a snapshot", {.remote_id = "v", .numbers = {.shares = 0}},
         [](Post& p) { p.history.push_back({.at = kT, .numbers = {.shares = 0}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostCache cache{.posts = {stored}};
        merge_fetched_posts(cache, a, {c.fetch}, kT);
        Post expected = stored;
        c.expect(expected);
        // Whole posts are compared, so each case also checks the fields it does not mention.
        EXPECT_EQ(cache.posts, std::vector<Post>{expected});
    }
}

TEST(SocialPostsCache, NewPostsTakeTheFetchAsItIsAndOneRemoteIdIsOnePost) {
    Account first = account("youtube:a");
    Account second = account("youtube:b");
    // Holds a refresh time for an account that takes no part in the merges; it has to come through
    // them unchanged.
    PostCache cache{.refreshed = {{"other:1", 3}}};
    // Both posts are new and belong to the first account. The first comes without title or numbers
    // and gets them from the next merge.
    merge_fetched_posts(cache, first, {{.remote_id = "v", .published_at = 0}, fetched("w", {.views = 1})}, kT);
    // Another account of the same platform brings the same remote ids. A key is made of platform
    // and remote id, so these update the stored posts and add none.
    merge_fetched_posts(cache, second, {fetched("v", {.views = 5}), fetched("w", {.views = 7})}, kT + 100);
    // Twice in one list: the second updates the post, and its numbers replace the first's.
    merge_fetched_posts(cache, second, {fetched("n", {.likes = 1}), {.remote_id = "n", .title = "again", .numbers = {.likes = 2}}},
                        kT + 200);
    // Six fetched entries make three posts, v, w and n, in the order in which they were first
    // seen.
    ASSERT_EQ(cache.posts.size(), 3u);
    EXPECT_EQ(cache.posts[0].key, "youtube:v");
    // The post stays with the account that brought it first, although the second account fetched
    // it later.
    EXPECT_EQ(cache.posts[0].account, "youtube:a");
    EXPECT_EQ(cache.posts[0].title, "t");
    EXPECT_EQ(cache.posts[0].published_at, 100);
    // The merges were only 100 seconds apart, so the snapshot with 1 view gave way to the one with
    // 7.
    EXPECT_EQ(cache.posts[1].history,
              (std::vector<Snapshot>{{.at = kT + 100, .numbers = {.views = 7}}}));
    EXPECT_EQ(cache.posts[2].account, "youtube:b");
    EXPECT_EQ(cache.posts[2].title, "again");
    EXPECT_EQ(cache.posts[2].history, (std::vector<Snapshot>{{.at = kT + 200, .numbers = {.likes = 2}}}));
    EXPECT_EQ(cache.refreshed, (std::map<std::string, std::int64_t>{{"other:1", 3}, {"youtube:a", kT}, {"youtube:b", kT + 200}}));

    PostCache fresh;
    merge_fetched_posts(fresh, first, {{.remote_id = "z", .published_at = 0}}, kT);
    // A new post without a title gets an empty one, and without numbers its history starts empty.
    // The fetched time 0 is taken as it is.
    EXPECT_EQ(fresh.posts.at(0), (Post{.key = "youtube:z", .platform = Platform::youtube, .account = "youtube:a",
                                       .remote_id = "z", .title = "", .published_at = 0}));
}

// Each thread adds a note of its own. Were reading, changing and saving not one step, two threads
// could start from the same cache and the later save would drop the other's note, leaving fewer
// than eight.
TEST(SocialPostsCache, OverlappingUpdatesKeepEachOthersChanges) {
    StateInFolder world;
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&world, i] {
            // The loop index is captured by value, since the loop moves on while the thread is
            // still running.
            update_post_cache(*world.state, [i](PostCache& c) { c.notes["a:" + std::to_string(i)] = "n"; });
        });
    // Every writer must be done before the cache is read, and a std::thread destroyed while still
    // joinable ends the program.
    for (auto& t : writers) t.join();
    EXPECT_EQ(load_post_cache(*world.state).notes.size(), 8u);
    world.restart();
    // Counted again from the file, so the last save must hold all eight notes and not only the
    // memory.
    EXPECT_EQ(load_post_cache(*world.state).notes.size(), 8u);
}

}  // namespace
}  // namespace social_test
