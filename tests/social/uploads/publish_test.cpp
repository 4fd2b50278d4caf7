/*
 * Checks the way from a post request to stored, running jobs. The rule checks are plain calls over
 * a table with a fixed time, and they compare the exact sentence of each refusal. The publishing
 * tests use a world whose routine blocks until it is told to stop, so jobs stay unfinished while
 * their stored form is examined. Together they pin down two levels of commitment: targets that
 * share a file are stored as a whole group or not at all, while groups stored earlier outlive the
 * failure of a later one.
 */
#include "social/uploads/publish.hpp"

#include <filesystem>

#include "upload_world.hpp"

namespace upload_test {
namespace {

// Passed in as the current time, so that limits can be tested to the second: kNow + 900 passes for
// YouTube and kNow + 899 is refused.
constexpr std::int64_t kNow = 1'800'000'000;

// n counts copies of the piece, not bytes. 280 copies of a four-byte emoji make 1120 bytes and
// still pass a limit of 280, which shows that lengths are counted in characters.
std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Passes the YouTube rules as it stands, so a row that changes one member is refused because of
// that member.
PostRequest youtube_ok() { return PostRequest{.title = "A film", .privacy = "public"}; }
// SELF_ONLY is an accepted choice of viewers and also the private one, which the rows on branded
// content rely on.
PostRequest tiktok_ok() { return PostRequest{.privacy = "SELF_ONLY"}; }

TEST(PublishChecks, EachRuleRefusesWithItsOwnSentence) {
    struct Case {
        const char* why;
        Platform platform;
        PostRequest request;
        std::uint64_t size;
        std::optional<std::string> refusal;  // none: passes
    };
    // r is taken by value, so each row edits its own copy of the base request; change is generic
    // because each lambda has its own type.
    auto with = [](PostRequest r, auto change) {
        change(r);
        return r;
    };
    const std::string too_long_title = "The title is too long (at most 100 characters).";
    // Rows on both sides of a limit fix where it lies. Titles are measured without the spaces
    // around them: 100 letters between two spaces pass, 101 letters don't. The tag rows come to
    // 249 + 1 + 250 = 500 and 248 + 1 + 252 = 501, the separator costing one and a space inside a
    // tag two more. INT64_MIN and INT64_MAX would overflow a check that adds to or subtracts from
    // them carelessly. With 31 hashtags and 21 mentions both limits are broken, and the hashtag
    // sentence has to win.
    const std::vector<Case> cases = {
        {"X caption of 280", Platform::x, PostRequest{.caption = repeat("a", 280)}, 1, std::nullopt},
        {"X caption of 280 emoji", Platform::x, PostRequest{.caption = repeat("😀", 280)}, 1, std::nullopt},
        {"X caption of 281", Platform::x, PostRequest{.caption = repeat("a", 281)}, 1,
         "The caption is too long (at most 280 characters)."},
        {"YouTube description", Platform::youtube, with(youtube_ok(), [](auto& r) { r.caption = repeat("a", 5001); }), 1,
         "The description is too long (at most 5000 characters)."},
        {"Instagram at its size limit", Platform::instagram, PostRequest{}, 314572800, std::nullopt},
        {"Instagram past its size limit", Platform::instagram, PostRequest{}, 314572801,
         "The video is too big for Instagram."},
        {"YouTube 900 s ahead", Platform::youtube, with(youtube_ok(), [](auto& r) { r.publish_at = kNow + 900; }), 1,
         std::nullopt},
        {"YouTube 899 s ahead", Platform::youtube, with(youtube_ok(), [](auto& r) { r.publish_at = kNow + 899; }), 1,
         "Pick a time for YouTube between 15 minutes from now and 365 days ahead."},
        {"Facebook at its latest", Platform::facebook, PostRequest{.publish_at = kNow + 2505600}, 1, std::nullopt},
        {"Facebook past its latest", Platform::facebook, PostRequest{.publish_at = kNow + 2505601}, 1,
         "Pick a time for Facebook between 10 minutes from now and 29 days ahead."},
        {"X in the past", Platform::x, PostRequest{.publish_at = INT64_MIN}, 1,
         "Pick a time for X between a minute from now and 30 days ahead."},
        {"LinkedIn far ahead", Platform::linkedin, PostRequest{.publish_at = INT64_MAX}, 1,
         "Pick a time for LinkedIn between a minute from now and 30 days ahead."},
        {"YouTube title of spaces", Platform::youtube, with(youtube_ok(), [](auto& r) { r.title = " \t\u3000 "; }), 1,
         "YouTube needs a title."},
        {"YouTube title with spaces around", Platform::youtube,
         with(youtube_ok(), [](auto& r) { r.title = "  word  "; }), 1, std::nullopt},
        {"YouTube title of 101", Platform::youtube, with(youtube_ok(), [](auto& r) { r.title = repeat("é", 101); }), 1,
         too_long_title},
        {"YouTube title of 100 with spaces around", Platform::youtube,
         with(youtube_ok(), [](auto& r) { r.title = " " + repeat("é", 100) + " "; }), 1, std::nullopt},
        {"YouTube angle bracket", Platform::youtube, with(youtube_ok(), [](auto& r) { r.caption = "a > b"; }), 1,
         "YouTube doesn't allow < or > in titles and descriptions."},
        {"YouTube tags of 500", Platform::youtube,
         with(youtube_ok(), [](auto& r) { r.tags = {repeat("a", 249), repeat("b", 250)}; }), 1, std::nullopt},
        {"YouTube tags of 501", Platform::youtube,
         with(youtube_ok(), [](auto& r) { r.tags = {repeat("a", 248), "b c" + repeat("d", 247)}; }), 1,
         "The list of tags is too long (at most 500 characters)."},
        {"YouTube privacy", Platform::youtube, with(youtube_ok(), [](auto& r) { r.privacy = "Public"; }), 1,
         "Choose who can watch it on YouTube."},
        {"TikTok draft without privacy", Platform::tiktok, PostRequest{.draft = true}, 1, std::nullopt},
        {"TikTok post without privacy", Platform::tiktok, PostRequest{}, 1, "Choose who can watch it on TikTok."},
        {"TikTok private branded", Platform::tiktok, with(tiktok_ok(), [](auto& r) { r.brand_content = true; }), 1,
         "Branded content on TikTok can't be private."},
        {"TikTok private branded draft", Platform::tiktok,
         with(tiktok_ok(), [](auto& r) { r.brand_content = r.draft = true; }), 1, std::nullopt},
        {"Instagram 31 hashtags and 21 mentions", Platform::instagram,
         PostRequest{.caption = repeat("#", 31) + repeat("a@", 21)}, 1, "Instagram allows at most 30 hashtags."},
        {"Instagram 30 hashtags and 21 mentions", Platform::instagram,
         PostRequest{.caption = repeat("#", 30) + repeat("a@", 21)}, 1, "Instagram allows at most 20 mentions."},
        {"Facebook title of 256", Platform::facebook, PostRequest{.title = repeat("a", 256)}, 1,
         "The title is too long (at most 255 characters)."},
        {"LinkedIn empty privacy", Platform::linkedin, PostRequest{}, 1, std::nullopt},
        {"LinkedIn lower-case privacy", Platform::linkedin, PostRequest{.privacy = "public"}, 1,
         "Choose who can see it on LinkedIn."},
        {"LinkedIn title of 201", Platform::linkedin, PostRequest{.title = repeat("a", 201)}, 1,
         "The title is too long (at most 200 characters)."},
    };
    for (const Case& c : cases) {
        auto checked = check_post_rules(c.platform, c.request, c.size, kNow);
        if (!c.refusal) {
            // The streamed message is evaluated only when the check fails, so error() is read only
            // if there is an error.
            EXPECT_TRUE(checked) << c.why << ": " << error_message(checked.error());
            continue;
        }
        // Ends the test if the request passed, since the lines below would then have no error to
        // read.
        ASSERT_FALSE(checked) << c.why;
        EXPECT_EQ(checked.error().kind, ErrorKind::invalid) << c.why;
        EXPECT_EQ(error_message(checked.error()), *c.refusal) << c.why;
    }
}

// The measure is the length of the joined list, not the sum of the tags: "a b" is 3 plus 2 for
// holding a space, the separator is 1 and "c" is 1, which makes 7.
TEST(PublishChecks, TagsAreMeasuredAsTheyAreJoined) {
    EXPECT_EQ(tag_measure({"a b", "c"}), 7u);
    EXPECT_EQ(tag_measure({}), 0u);
}

// Adds the world's folder to a scope and installs a routine that returns only on a stop signal, so
// a started job can't finish before the test has looked at it.
struct PublishWorld : UploadWorld {
    Scope scope;
    PublishWorld() {
        scope_add_root(scope, folder.path());
        routine([](UploadContext& c) -> Result<PostResult> { return wait_for_stop(*c.control); });
    }
    // Runs before the base destructor, while the state is still whole. Without the pause a runner
    // would stay blocked in the routine. The result is dropped, since it makes no difference here
    // whether a job was still running.
    ~PublishWorld() {
        for (const Job& job : snapshot_upload_jobs(*state)) (void)signal_upload_job(*state, job.id, UploadControl::pause);
    }
    // file is the video for targets that name none; a target's own file member takes its place.
    Result<std::vector<JobView>> publish(const std::string& file, std::vector<PublishTarget> targets) {
        return publish_video(state, scope, file, targets, events.sink());
    }
};

TEST(Publish, RefusesTheWholeGroupBeforeStoringAnything) {
    PublishWorld w;
    w.connect("x:1", Platform::x);
    // The last argument leaves the account known but in need of being connected again, which has
    // its own refusal below.
    w.connect("tiktok:1", Platform::tiktok, true);
    std::string video = w.video("v.mp4");
    std::filesystem::create_directories(w.folder / "dir");
    test_support::write_text(w.folder / "empty.mp4", "");
    struct Case {
        const char* why;
        std::string file;
        std::vector<PublishTarget> targets;
        std::string refusal;
    };
    const PublishTarget ok{.account = "x:1"};
    // In the row with "x:2" the refused target follows a good one, so storing targets while
    // checking them would leave a job behind. A path outside the scope gets the sentence about
    // opening, whereas an empty file or a folder inside it counts as missing.
    const std::vector<Case> cases = {
        {"no target", video, {}, "Choose where to post it."},
        {"25 targets", video, std::vector<PublishTarget>(25, ok), "Choose where to post it."},
        {"outside the scope", "/etc/hostname", {ok}, "Mirvane can't open that file."},
        {"a missing file", w.folder / "none.mp4", {ok}, "That file is missing."},
        {"an empty file", w.folder / "empty.mp4", {ok}, "That file is missing."},
        {"a folder", w.folder / "dir", {ok}, "That file is missing."},
        {"a thumbnail outside the scope", video,
         {PublishTarget{.account = "x:1", .request = {.thumbnail = "/etc/hostname"}}}, "Mirvane can't open that file."},
        {"an account not connected", video, {ok, PublishTarget{.account = "x:2"}}, "That account isn't connected."},
        {"an account to connect again", video, {PublishTarget{.account = "tiktok:1"}},
         "Connect your TikTok account again."},
    };
    for (const Case& c : cases) {
        auto views = w.publish(c.file, c.targets);
        ASSERT_FALSE(views) << c.why;
        EXPECT_EQ(error_message(views.error()), c.refusal) << c.why;
    }
    EXPECT_TRUE(snapshot_upload_jobs(*w.state).empty());
    // 24 is the most that is accepted, next to the refused 25. It also shows that the ok target is
    // valid and that one account may appear more than once.
    EXPECT_TRUE(w.publish(video, std::vector<PublishTarget>(24, ok)));
}

TEST(Publish, StoresQueuedJobsGroupedByFileAndStartsTheirRunners) {
    PublishWorld w;
    for (const char* key : {"x:a", "x:b", "x:c"}) w.connect(key, Platform::x);
    std::string one = w.video("one.mp4", 10);
    std::string two = w.video("two.mp4", 20);
    // A second name for the first video: the target for x:c has to be resolved to one.mp4 to land
    // in its group.
    std::filesystem::create_symlink(one, w.folder / "link.mp4");
    test_support::write_text(w.folder / "thumb.png", "p");
    auto views = w.publish(one, {PublishTarget{.account = "x:a", .request = {.thumbnail = w.folder / "thumb.png"}},
                                 PublishTarget{.account = "x:b", .file = two},
                                 PublishTarget{.account = "x:c", .file = w.folder / "link.mp4"}});
    ASSERT_TRUE(views) << error_message(views.error());
    std::vector<std::string> accounts;
    for (const JobView& v : *views) accounts.push_back(v.account);
    // Groups follow the first target that uses their file. x:a and x:c share one.mp4, so x:c moves
    // ahead of x:b.
    EXPECT_EQ(accounts, (std::vector<std::string>{"x:a", "x:c", "x:b"}));
    Job a = w.stored((*views)[0].id);
    EXPECT_EQ(a.file, one);
    EXPECT_EQ(a.size, 10u);
    EXPECT_EQ(a.modified, file_mtime_secs(one));
    EXPECT_EQ(a.request.thumbnail, w.folder / "thumb.png");
    EXPECT_EQ(a.created, w.clock.now);
    // The routine waits without sending, so the count is still zero even if the runner is already
    // at work.
    EXPECT_EQ(a.sent, 0u);
    EXPECT_EQ(w.stored((*views)[1].id).file, one);
    EXPECT_EQ((*views)[0].id.size(), 36u);
    // In the 8-4-4-4-12 form of a UUID, index 14 is the first digit of the third block, which
    // holds the version.
    EXPECT_EQ((*views)[0].id[14], '4');
    // The last view belongs to the second group, so runners are started beyond the first one too.
    EXPECT_TRUE(running_has(upload_registry(*w.state).running, (*views)[2].id));
}

TEST(Publish, AFailingLaterGroupLeavesEarlierGroupsStored) {
    PublishWorld w;
    w.connect("x:a", Platform::x);
    std::string one = w.video("one.mp4");
    std::string two = w.video("two.mp4");
    // The first target forms the group for one.mp4 and is stored. The second falls back to two.mp4
    // and fails, as x:zzz isn't connected. A caller that gets an error may therefore still find
    // new jobs in the store.
    auto views = w.publish(two, {PublishTarget{.account = "x:a", .file = one}, PublishTarget{.account = "x:zzz"}});
    ASSERT_FALSE(views);
    auto jobs = snapshot_upload_jobs(*w.state);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file, one);
}

}  // namespace
}  // namespace upload_test
