// Facebook Page Reels against the Facebook stand-in and the Graph byte-upload host: the whole
// road, resumption from what Facebook says it holds, the finish form, the processing wait and a
// run of seeded faults.
#include "social/uploads/meta_upload_world.hpp"

namespace meta_upload_test {

namespace {

// A Reel's start and finish both go to this path while its bytes go to another host, so the tests
// tell the two apart by upload_phase or by counting requests.
const std::string kReels = "/v23.0/101/video_reels";

TEST(FacebookReelUpload, ACleanUploadSendsEveryByteOnceFinishesAndWaitsUntilReady) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(9 * MiB, PostRequest{.title = "Harbour", .caption = "Boats at dawn", .as_reel = true});
    auto result = w.run(upload_facebook_reel, job);
    ASSERT_TRUE(result.ok()) << message_of(result.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 1}, {8 * MiB, 1}}));
    EXPECT_EQ(held->finish_fields, (std::map<std::string, std::string>{
                                       {"description", "Boats at dawn"}, {"title", "Harbour"}, {"video_state", "PUBLISHED"}}));
    std::string id = job.session["videoId"];
    EXPECT_EQ(result->post_id, id);
    EXPECT_EQ(result->url, "https://www.facebook.com/reel/" + id);
    EXPECT_EQ(job.session["uploadUrl"], "https://rupload.facebook.com/video-upload/v23.0/" + id);
    EXPECT_EQ(job.session["finished"], true);
    // A new upload does not ask how far it got; the ready wait polled past "processing" twice.
    EXPECT_EQ(w.world.waits.seconds(), (std::vector<double>{3, 5}));
    EXPECT_TRUE(job.notes.empty());
}

TEST(FacebookReelUpload, TheFinishFormCarriesTheTitleOnlyWhenGivenAndTheSchedule) {
    struct Case {
        std::string title;
        std::optional<std::int64_t> publish_at;
        std::string tail;  // the form after the token
    };
    // An empty title leaves its field out, while the empty description is still sent. A publish
    // time turns PUBLISHED into SCHEDULED and follows as given.
    const std::vector<Case> cases = {
        {"", std::nullopt, "&video_state=PUBLISHED"},
        {"Harbour", std::nullopt, "&title=Harbour&video_state=PUBLISHED"},
        {"Harbour", 1'900'000'000, "&title=Harbour&video_state=SCHEDULED&scheduled_publish_time=1900000000"},
        {"", 1'900'000'000, "&video_state=SCHEDULED&scheduled_publish_time=1900000000"},
    };
    for (const Case& c : cases) {
        MetaWorld w(Platform::facebook);
        Job job = w.job(100, PostRequest{.title = c.title, .caption = "", .publish_at = c.publish_at, .as_reel = true});
        ASSERT_TRUE(w.run(upload_facebook_reel, job).ok());
        // Stays empty when no finish request was seen, and the comparison below then fails.
        std::string finish;
        for (auto& s : w.facebook.seen())
            if (s.path == kReels && s.params["upload_phase"] == "finish") finish = s.body;
        // The body is compared as raw text, so field order counts too: title, state and time come
        // after the access token.
        EXPECT_EQ(finish, "upload_phase=finish&video_id=" + job.session["videoId"].get<std::string>() +
                              "&description=&access_token=" + w.facebook.handed_out().back() + c.tail);
    }
}

TEST(FacebookReelUpload, AResumedUploadContinuesFromWhatFacebookSaysItHolds) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(20 * MiB, PostRequest{.as_reel = true});
    // Stopped while the second piece was with Facebook: Facebook took it, the program never heard.
    w.pause_at("/video-upload/", 2);
    auto first = w.run(upload_facebook_reel, job);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().kind, ErrorKind::paused);
    Job stored = w.restart();
    // Only the first piece's answer was saved. Facebook already holds 16 MiB, so the stored offset
    // is one piece behind.
    EXPECT_EQ(stored.session["offset"], 8 * MiB);

    w.uploads.on_request = nullptr;
    auto second = w.run(upload_facebook_reel, stored);
    ASSERT_TRUE(second.ok()) << message_of(second.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    // Facebook's count won: the second piece did not go again.
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 1}, {8 * MiB, 1}, {16 * MiB, 1}}));
}

TEST(FacebookReelUpload, AFailedStatusQuestionKeepsTheStoredOffset) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(17 * MiB, PostRequest{.as_reel = true});
    w.pause_at("/video-upload/", 2);
    ASSERT_FALSE(w.run(upload_facebook_reel, job).ok());
    Job stored = w.restart();
    w.uploads.on_request = nullptr;
    std::string status_path = "/v23.0/" + stored.session["videoId"].get<std::string>();
    // The status question goes to the video's own path, so these faults don't touch the pieces.
    // Six failures in a row are also what makes a request give up in the Instagram test of dropped
    // connections.
    w.uploads.fault_next(sp::UploadFault::server_error, status_path, 6);
    auto second = w.run(upload_facebook_reel, stored);
    ASSERT_TRUE(second.ok()) << message_of(second.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    // With no count from Facebook the stored 8 MiB is used, and the second piece goes again. Had
    // the question been answered, it would count 1, as in the test above.
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 1}, {8 * MiB, 2}, {16 * MiB, 1}}));
}

TEST(FacebookReelUpload, DroppedConnectionsServerErrorsAndRateLimitsAreRetried) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(9 * MiB, PostRequest{.as_reel = true});
    w.uploads.fault_next(sp::UploadFault::rate_limited, kReels);
    // This fault and the next three all hit the first piece: taken with the answer lost, two
    // server errors, then a drop before the host gets it. The fifth try goes through.
    w.uploads.fault_next(sp::UploadFault::drop_after_accept, "/video-upload/");
    w.uploads.fault_next(sp::UploadFault::server_error, "/video-upload/", 2);
    w.uploads.fault_next(sp::UploadFault::drop_before, "/video-upload/");
    auto result = w.run(upload_facebook_reel, job);
    ASSERT_TRUE(result.ok()) << message_of(result.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 2}, {8 * MiB, 1}}));
}

TEST(FacebookReelUpload, AnExpiredTokenAsksForReconnectingWithoutRetrying) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(100, PostRequest{.as_reel = true});
    w.facebook.expire_tokens();
    auto result = w.run(upload_facebook_reel, job);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(message_of(result.error()), "Connect your Facebook account again.");
    // The one POST is the refused start; another try would raise the count.
    EXPECT_EQ(w.facebook.count("POST", kReels), 1);
}

TEST(FacebookReelUpload, ProcessingThatEndsInErrorFailsWithFacebooksReason) {
    struct Case {
        std::string error;
        bool without_reason;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"The video codec isn't supported", false, "Facebook couldn't post it: The video codec isn't supported."},
        {"", true, "Facebook couldn't post it: it couldn't be processed."},
    };
    for (const Case& c : cases) {
        MetaWorld w(Platform::facebook);
        w.uploads.reel_error = c.error;
        w.uploads.reel_error_without_reason = c.without_reason;
        Job job = w.job(100, PostRequest{.as_reel = true});
        auto result = w.run(upload_facebook_reel, job);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, ErrorKind::platform);
        EXPECT_EQ(message_of(result.error()), c.message);
        // The mark stands for an accepted finish form, not for a posted Reel: it is set before the
        // wait finds the error.
        EXPECT_EQ(job.session["finished"], true);
    }
}

TEST(FacebookReelUpload, AReelStillProcessingAfterSixtyPollsSucceedsWithANote) {
    MetaWorld w(Platform::facebook);
    w.uploads.processing_polls = 1000;
    Job job = w.job(100, PostRequest{.as_reel = true});
    auto result = w.run(upload_facebook_reel, job);
    // The finish form was accepted before the wait, so Facebook can go on by itself and running
    // out of polls is no failure. Instagram still has to publish after its wait, and there the
    // same situation is an error.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(job.notes, std::vector<std::string>{
                             "Facebook is still getting it ready. It will appear on the Page when it's done."});
    auto waits = w.world.waits.seconds();
    EXPECT_EQ(waits.size(), 60u);
    // Waits of 3, 5, 7 and so on up to 29 seconds are 14 waits and 224 seconds; 46 more of 30
    // seconds add 1380, which makes 1604.
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0.0), 1604.0);
}

TEST(FacebookReelUpload, UploadAddressesOffTheByteHostAreRefused) {
    // Each address differs from the expected one in a single respect: scheme, port, user part or
    // host. The last host ends in the right name, so comparing endings would let it through.
    for (std::string address : {"http://rupload.facebook.com/video-upload/v23.0/1",
                                "https://rupload.facebook.com:8443/video-upload/v23.0/1",
                                "https://user@rupload.facebook.com/video-upload/v23.0/1",
                                "https://notrupload.facebook.com/video-upload/v23.0/1"}) {
        MetaWorld w(Platform::facebook);
        w.uploads.upload_address_override = address;
        Job job = w.job(100, PostRequest{.as_reel = true});
        auto result = w.run(upload_facebook_reel, job);
        ASSERT_FALSE(result.ok()) << address;
        EXPECT_EQ(message_of(result.error()), "The network sent an upload address Mirvane doesn't trust");
        // The refused answer leaves no video id behind, so a later run has nothing from it to
        // resume.
        EXPECT_FALSE(job.session.contains("videoId"));
    }
}

// Facebook may refuse to finish a Reel twice: after a lost finish answer, the video's publishing
// phase shows it published, and the job ends with that Reel.
TEST(FacebookReelUpload, ALostFinishAnswerIsReadFromTheReelsStatusNeverSentAgain) {
    // The 2 picks the request whose answer is lost. The pieces go to another path, so the finish
    // is the second request here, after the start.
    auto runs = lose_publish_answers(Platform::facebook, upload_facebook_reel, "/v23.0/101/video_reels", 2);
    ASSERT_EQ(runs.size(), 2u);
    for (const LostPublish& run : runs) EXPECT_EQ(run.result.post_id, run.upload_id);
}

TEST(FacebookReelUpload, SeededFaultRunsEndPublishedWithTheWholeFile) {
    // The size gives pieces at 0, 8 and 16 MiB, the last of 1 MiB and 3 bytes. Fixed seeds let a
    // failing run be repeated.
    for (std::uint32_t seed : {21u, 22u, 23u, 24u, 25u})
        seeded_run(Platform::facebook, upload_facebook_reel, seed, 17 * MiB + 3, "/video-upload/");
}

TEST(FacebookReelUpload, RunsKilledAndStartedAgainEndPublishedWithTheWholeFile) {
    // The true selects a Reel; the Page video test passes false for the same platform.
    for (std::uint32_t seed : {41u, 42u, 43u}) killed_run(Platform::facebook, true, seed, 17 * MiB + 3, "/video-upload/");
}

}  // namespace
}  // namespace meta_upload_test
