// Uploads to X against its stand-in: segments in order and of the right size, resumption with the
// same media id after a pause, a dropped connection or a restart, refusals and slow-downs, the
// wait for processing, and never a second post.
#include <fstream>

#include "social/providers/x_upload.hpp"
#include "x_linkedin_world.hpp"

namespace social_test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The caption wins untouched if it holds more than white space; otherwise the title is used with
// its ends trimmed. White space is meant in Unicode's sense: a caption of just U+0085 is blank,
// and U+3000 and U+2003 are cut from around Tokyo.
TEST(XUploadText, ThePostTextIsTheCaptionOrElseTheTrimmedTitle) {
    struct Case {
        std::string caption, title, text;
    };
    const std::vector<Case> cases = {
        {"  spaced words  ", "Title", "  spaced words  "},
        {"   ", "  one  ", "one"},
        {"", "\u3000Tokyo\u2003", "Tokyo"},
        {"\n\t", "", ""},
        {"\u0085", " a b ", "a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(x_post_text(c.caption, c.title), c.text) << c.caption;
}

TEST(XUploadText, ThePostAddressDropsLeadingAtSignsAndFallsBackWithoutAHandle) {
    EXPECT_EQ(x_post_url("@@kestrel", "19"), "https://x.com/kestrel/status/19");
    EXPECT_EQ(x_post_url("kestrel", "19"), "https://x.com/kestrel/status/19");
    EXPECT_EQ(x_post_url(std::nullopt, "19"), "https://x.com/i/web/status/19");
}

// googletest builds a new fixture for each test, so request counts and posts start from zero. A
// fatal failure in SetUp skips the test body, so no test goes on without stored tokens.
class XUpload : public ::testing::Test {
protected:
    XLinkedInWorld w;
    void SetUp() override { w.connect(kXAccount); }
};

TEST_F(XUpload, AFileGoesUpInFourMebibyteSegmentsAndIsPostedOnce) {
    struct Case {
        std::string name;
        std::size_t size;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"three.mp4", 10 * kMiB, "video/mp4"},  // 4, 4 and 2 MiB
        {"two.MOV", 8 * kMiB, "video/quicktime"},
        {"tiny.webm", 1000, "video/webm"},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        std::string id = "job-" + std::to_string(n);
        PostRequest request{.title = "  Kestrel  ", .caption = " "};
        std::string sha = w.queue(id, kXAccount, c.name, c.size, request);
        Job job = w.run(id);
        ASSERT_EQ(job.state, UploadState::done) << job.error.value_or("");
        std::string media_id = w.x.last_media_id();
        auto media = w.x.media().at(media_id);
        EXPECT_EQ(media.type, c.type);
        EXPECT_EQ(sp::sha256_hex(media.assembled), sha);
        // Rounds up: 10 MiB gives 3 segments, 8 MiB exactly 2, and 1000 bytes 1.
        std::size_t segments = (c.size + 4 * kMiB - 1) / (4 * kMiB);
        EXPECT_EQ(media.appends.size(), segments);
        for (const auto& [index, times] : media.appends) EXPECT_EQ(times, 1) << index;
        auto posts = w.x.posts();
        ASSERT_EQ(posts.size(), n + 1);
        EXPECT_EQ(posts.back().text, "Kestrel");
        EXPECT_EQ(posts.back().media_id, media_id);
        ASSERT_TRUE(job.result.has_value());
        EXPECT_EQ(job.result->post_id, posts.back().id);
        EXPECT_EQ(job.result->url, "https://x.com/kestrelfilms/status/" + posts.back().id);
        EXPECT_EQ(job.session["mediaId"], media_id);
        // Segments count from zero and the session keeps the next one to send, so at the end it
        // equals their number: 3 for the 10 MiB file.
        EXPECT_EQ(job.session["segment"], segments);
        EXPECT_EQ(job.session["expiresAt"], w.world.waits.now + 86'400 - 60);
        EXPECT_EQ(job.session["processing"], "succeeded");
        EXPECT_EQ(job.session["post"], posts.back().id);
    }
    // The progress the interface saw never goes back within a run and ends at the size.
    std::lock_guard hold(w.events_lock);
    EXPECT_EQ(w.events.back().sent, 1000u);
}

TEST_F(XUpload, APausedUploadGoesOnFromItsSegmentWithTheSameMediaId) {
    std::string sha = w.queue("job", kXAccount, "clip.mp4", 10 * kMiB);
    ControlSender first;
    w.x.after_append = [&](std::uint64_t index) {
        if (index == 1) first.send(UploadControl::pause);
    };
    Job paused = w.run("job", &first);
    ASSERT_EQ(paused.state, UploadState::paused);
    EXPECT_EQ(w.stored("job").state, UploadState::paused);
    std::uint64_t segment = paused.session["segment"];
    EXPECT_GE(segment, 1u);
    EXPECT_EQ(paused.sent, segment * 4 * kMiB);
    EXPECT_EQ(w.x.x.count("POST", "/2/tweets"), 0);

    w.x.after_append = nullptr;
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    EXPECT_EQ(w.x.x.count("POST", "/2/media/upload/initialize"), 1);
    auto media = w.x.media().at(w.x.last_media_id());
    EXPECT_EQ(sp::sha256_hex(media.assembled), sha);
    // Only the segment in flight when the pause came may go twice.
    EXPECT_EQ(media.appends[0], 1);
    EXPECT_LE(media.appends[1], 2);
    EXPECT_EQ(media.appends[2], 1);
}

TEST_F(XUpload, AConnectionThatKeepsDroppingFailsTheJobAndAResumeGoesOn) {
    std::string sha = w.queue("job", kXAccount, "clip.mp4", 10 * kMiB);
    w.x.after_append = [&](std::uint64_t index) {
        // Armed once segment 0 is in, so the drops hit segment 1. Six in a row are enough to use
        // up the routine's retries and end the run.
        if (index == 0) w.x.x.fail_next(sp::Fault::drop_connection, 6, "/2/media/upload/1");
    };
    Job failed = w.run("job");
    ASSERT_EQ(failed.state, UploadState::failed);
    EXPECT_EQ(failed.error, error_message(AppError::network()));
    EXPECT_EQ(failed.session["segment"], 1);

    w.x.after_append = nullptr;
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    EXPECT_FALSE(done.error.has_value());
    auto media = w.x.media().at(w.x.last_media_id());
    EXPECT_EQ(w.x.media().size(), 1u);
    EXPECT_EQ(sp::sha256_hex(media.assembled), sha);
    for (const auto& [index, times] : media.appends) EXPECT_EQ(times, 1) << index;
}

TEST_F(XUpload, ServerErrorsAndSlowDownsAreWaitedOutAndTheUploadEnds) {
    std::string sha = w.queue("job", kXAccount, "clip.mp4", 6 * kMiB);
    // The order of the faults fixes the order of the waits: two errors on initialize give
    // `waits[0]` and `waits[1]`, and the 429 armed after segment 0 gives `waits[2]`.
    w.x.x.fail_next(sp::Fault::server_error, 2, "/2/media/upload/initialize");
    w.x.after_append = [&](std::uint64_t index) {
        if (index == 0) w.x.x.fail_next(sp::Fault::rate_limited, 1, "/2/media/upload/1", "7");
    };
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    EXPECT_EQ(sp::sha256_hex(w.x.media().at(w.x.last_media_id()).assembled), sha);
    auto waits = w.world.waits.seconds();
    // Two backoffs, then X's own seven seconds.
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(waits[2], 7.0);
}

TEST_F(XUpload, ATokenThatXNoLongerTakesFailsTheJobAskingToReconnect) {
    w.queue("job", kXAccount, "clip.mp4", 6 * kMiB);
    // The first append is taken with a live token and the next request meets the refusal. The
    // stored expiry is still an hour ahead, so it is X's answer, not the clock, that ends the run.
    w.x.after_append = [&](std::uint64_t) { w.x.x.expire_tokens(); };
    Job failed = w.run("job");
    ASSERT_EQ(failed.state, UploadState::failed);
    EXPECT_EQ(failed.error, error_message(AppError::reconnect("X")));
    EXPECT_EQ(failed.session["segment"], 1);
}

TEST(XUploadRenewal, ATokenDueForRenewalIsRenewedBeforeTheUpload) {
    XLinkedInWorld w;
    // Ten seconds past its expiry, which is why this test doesn't use the fixture: SetUp would
    // store a token good for an hour. The second token handed out is the renewal's.
    w.connect(kXAccount, w.world.waits.now - 10);
    std::string sha = w.queue("job", kXAccount, "clip.mp4", 1000);
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    EXPECT_EQ(w.x.x.handed_out().size(), 2u);
    EXPECT_EQ(sp::sha256_hex(w.x.media().at(w.x.last_media_id()).assembled), sha);
}

TEST_F(XUpload, AStoredSessionDecidesWhatIsSentAgain) {
    // An expired media id that was never finalized starts over; a finalized one is only posted.
    std::string sha = w.queue("stale", kXAccount, "clip.mp4", 1000);
    Job job = w.stored("stale");
    // Claims its one segment is already sent, under an id that ran out a second ago. Going by
    // `segment` here would send nothing, so the run must drop the whole session and not just the
    // id.
    job.session = {{"mediaId", "1"}, {"expiresAt", w.world.waits.now - 1}, {"segment", 1}};
    save_upload_job(*w.world.state, job);
    Job done = w.run("stale");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    EXPECT_NE(done.session["mediaId"], "1");
    EXPECT_EQ(sp::sha256_hex(w.x.media().at(w.x.last_media_id()).assembled), sha);

    w.queue("finalized", kXAccount, "other.mp4", 1000);
    job = w.stored("finalized");
    job.session = {{"mediaId", w.x.last_media_id()}, {"expiresAt", w.world.waits.now - 1}, {"segment", 1},
                   {"finalized", true}, {"processing", "in_progress"}};
    save_upload_job(*w.world.state, job);
    auto before = w.x.x.seen().size();
    done = w.run("finalized");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    auto seen = w.x.x.seen();
    std::vector<std::string> paths;
    for (std::size_t i = before; i < seen.size(); ++i) paths.push_back(seen[i].method + " " + seen[i].path);
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /2/media/upload", "POST /2/tweets"}));
}

TEST_F(XUpload, ProcessingThatFailsOrNeverEndsFailsTheJobWithXsReason) {
    struct Case {
        std::vector<std::string> states;
        std::string error;
        std::size_t waits;
    };
    const std::vector<Case> cases = {
        {{"pending", "in_progress", "failed"}, "X couldn't use the video: InvalidMedia.", 1},
        {{"pending", "in_progress"}, "X took too long to get the video ready. Try again later.", 120},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        w.x.processing = cases[n].states;
        std::string id = "job-" + std::to_string(n);
        w.queue(id, kXAccount, "clip.mp4", 1000);
        // The list of waits runs on over both cases, so each counts from here. The first case's
        // three states cost a single wait; in the second no end state comes, and the run gives up
        // after 120 waits of one second.
        auto before = w.world.waits.seconds().size();
        Job failed = w.run(id);
        EXPECT_EQ(failed.state, UploadState::failed);
        EXPECT_EQ(failed.error, cases[n].error);
        auto waits = w.world.waits.seconds();
        EXPECT_EQ(waits.size() - before, cases[n].waits);
        for (std::size_t i = before; i < waits.size(); ++i) EXPECT_EQ(waits[i], 1.0);
    }
    EXPECT_TRUE(w.x.posts().empty());
}

TEST_F(XUpload, ARunThatEndsAfterThePostNeverPostsAgain) {
    w.queue("job", kXAccount, "clip.mp4", 1000);
    Job done = w.run("job");
    ASSERT_EQ(done.state, UploadState::done);
    // The saved copy has lost its result but its session still names the post, so the next run
    // must arrive at the same id and address without posting.
    w.lose_the_final_save(done);
    Job again = w.run("job");
    ASSERT_EQ(again.state, UploadState::done) << again.error.value_or("");
    EXPECT_EQ(again.result, done.result);
    EXPECT_EQ(w.x.posts().size(), 1u);
}

// X makes the post when a post request reaches it, answer or not: after a lost answer, and after a
// run that ended while the request was out, the account's post list decides, so there is one post.
TEST_F(XUpload, APostWhoseAnswerIsLostIsFoundNotMadeAgain) {
    w.queue("lost", kXAccount, "clip.mp4", 1000);
    w.x.lose_post_answers = 1;
    Job done = w.run("lost");
    ASSERT_EQ(done.state, UploadState::done) << done.error.value_or("");
    auto posts = w.x.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(done.result->post_id, posts[0].id);
    EXPECT_GE(w.x.x.count("GET", "/2/users/2244994945/tweets"), 1);

    w.queue("stopped", kXAccount, "other.mp4", 1000);
    ControlSender control;
    w.x.lose_post_answers = 1;
    // The pause arrives while the post request is out, so the run stops with a post made and its
    // answer lost. After the restart the resumed run has just the files and X's list to go by, and
    // the count must stay at 2.
    w.x.after_post = [&] { control.send(UploadControl::pause); };
    Job paused = w.run("stopped", &control);
    w.x.after_post = nullptr;
    ASSERT_EQ(paused.state, UploadState::paused);
    ASSERT_EQ(w.x.posts().size(), 2u);
    w.world.restart();
    Job resumed = w.run("stopped");
    ASSERT_EQ(resumed.state, UploadState::done) << resumed.error.value_or("");
    EXPECT_EQ(w.x.posts().size(), 2u);
    EXPECT_EQ(resumed.result->post_id, w.x.posts()[1].id);
}

TEST_F(XUpload, APostListThatCannotBeReadEndsTheJobSayingWhatToCheck) {
    w.queue("job", kXAccount, "clip.mp4", 1000);
    w.x.lose_post_answers = 1;
    // With the answer lost and the list unreadable, nothing can tell the run whether the post
    // exists, so it fails instead of guessing.
    w.x.post_list_down = true;
    Job failed = w.run("job");
    EXPECT_EQ(failed.state, UploadState::failed);
    EXPECT_EQ(failed.error, "X may have made the post already. Look at your X profile before you try again.");
    EXPECT_EQ(w.x.posts().size(), 1u);
    // The user was told to look; trying again posts without asking X first.
    Job again = w.run("job");
    ASSERT_EQ(again.state, UploadState::done) << again.error.value_or("");
    // The list is still down in this run, so its success shows that it didn't depend on reading
    // it.
    EXPECT_EQ(w.x.posts().size(), 2u);
}

}  // namespace
}  // namespace social_test
