// Instagram Reels against the Instagram stand-in and the Graph byte-upload host: the whole road,
// what a stopped job picks up again, the platform's refusals and a run of seeded faults.
#include "social/uploads/meta_upload_world.hpp"

namespace meta_upload_test {
namespace {

constexpr std::uint64_t kContainerSize = 9 * MiB + 5;  // two pieces

// Only for a failed result: the tests call it after asserting that the result is not ok.
ErrorKind kind(const Result<PostResult>& r) { return r.error().kind; }

TEST(InstagramUpload, ACleanUploadSendsEveryByteOncePublishesAndAnswersThePermalink) {
    MetaWorld w(Platform::instagram);
    Job job = w.job(kContainerSize, PostRequest{.caption = "Dusk over the bay"});
    auto result = w.run(upload_instagram, job);
    ASSERT_TRUE(result.ok()) << message_of(result.error());

    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 1}, {8 * MiB, 1}}));
    // Instagram uses two ids: the container's, which the upload works with, and the media's, which
    // exists once the container is published. The post carries the second.
    EXPECT_EQ(result->post_id, held->media_id);
    EXPECT_EQ(result->url, "https://www.instagram.com/reel/R" + held->media_id + "/");

    // Read back as saved, to show that the session a later run would start from is complete.
    const Job stored = w.restart();
    EXPECT_EQ(stored.state, UploadState::processing);
    EXPECT_EQ(stored.sent, kContainerSize);
    EXPECT_EQ(stored.session["offset"], kContainerSize);
    // A mark of its own, next to the offset, says that all bytes are up; it is absent while pieces
    // are still missing.
    EXPECT_EQ(stored.session["uploaded"], true);
    EXPECT_EQ(stored.session["mediaId"], held->media_id);
    EXPECT_EQ(stored.session["uri"], "https://rupload.facebook.com/ig-api-upload/v23.0/" +
                                         stored.session["container"].get<std::string>());
    // Each piece says where it starts and how big the file is; the token goes after "OAuth ".
    std::vector<std::string> offsets;
    for (const auto& s : w.instagram.seen())
        if (s.path.rfind("/ig-api-upload/", 0) == 0) {
            // A missing header makes at() throw, which fails the test.
            offsets.push_back(s.headers.at("offset"));
            EXPECT_EQ(s.headers.at("file_size"), std::to_string(kContainerSize));
            EXPECT_EQ(s.headers.at("authorization"), "OAuth " + w.instagram.handed_out().back());
        }
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", std::to_string(8 * MiB)}));
}

TEST(InstagramUpload, TheContainerFormFollowsTheRequest) {
    struct Case {
        std::optional<bool> share_to_feed;
        std::optional<std::uint64_t> cover_ms;
        std::string expected;  // the form after the caption, token left out
    };
    // Leaving the choice open gives the same form as choosing true. The cover time comes after the
    // access token, so that row has to name the token's place itself.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "share_to_feed=true"},
        {true, std::nullopt, "share_to_feed=true"},
        {false, std::nullopt, "share_to_feed=false"},
        {std::nullopt, 2500, "share_to_feed=true&access_token=TOKEN&thumb_offset=2500"},
    };
    for (const Case& c : cases) {
        MetaWorld w(Platform::instagram);
        Job job = w.job(1000, PostRequest{.caption = "a b&c", .cover_ms = c.cover_ms, .share_to_feed = c.share_to_feed});
        ASSERT_TRUE(w.run(upload_instagram, job).ok());
        std::string body;
        for (const auto& s : w.instagram.seen())
            if (s.method == "POST" && s.path == "/v23.0/17841400000000001/media") body = s.body;
        std::string token = w.instagram.handed_out().back();
        // The ampersand in the caption must arrive as %26, or it would end the field and begin
        // another.
        std::string expected = "media_type=REELS&upload_type=resumable&caption=a+b%26c&" + c.expected;
        // The row with a cover already holds the placeholder; the others get it at their end.
        if (!c.cover_ms) expected += "&access_token=TOKEN";
        // The placeholder is five characters long and is in every expected text by now, so find()
        // has a position to give; replace() would throw without one.
        expected.replace(expected.find("TOKEN"), 5, token);
        EXPECT_EQ(body, expected);
    }
}

TEST(InstagramUpload, APauseDuringAPieceResumesFromTheLastAcceptedPiece) {
    MetaWorld w(Platform::instagram);
    Job job = w.job(17 * MiB);  // three pieces
    w.pause_at("/ig-api-upload/", 2);
    auto first = w.run(upload_instagram, job);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(kind(first), ErrorKind::paused);

    // As a killed program would find it: the first piece saved, the second not.
    Job stored = w.restart();
    EXPECT_EQ(stored.session["offset"], 8 * MiB);
    EXPECT_FALSE(stored.session.contains("uploaded"));
    w.uploads.on_request = nullptr;
    // Instagram's run goes on from the saved offset, where the Facebook Reel test shows the
    // platform's own count winning. The price is one piece sent twice.
    auto second = w.run(upload_instagram, stored);
    ASSERT_TRUE(second.ok()) << message_of(second.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    // Only the piece that was in flight went twice; the container was made once.
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 1}, {8 * MiB, 2}, {16 * MiB, 1}}));
    EXPECT_EQ(w.uploads.upload_ids().size(), 1u);
}

TEST(InstagramUpload, DroppedConnectionsAreRetriedAndAFailedRunResumes) {
    MetaWorld w(Platform::instagram);
    Job job = w.job(kContainerSize);
    // An answer lost after the host took the piece, then five drops: the retries give up.
    w.uploads.fault_next(sp::UploadFault::drop_after_accept, "/ig-api-upload/");
    // With the lost answer before them, these make six failed tries of the same piece, which ends
    // the run with a network error.
    w.uploads.fault_next(sp::UploadFault::drop_before, "/ig-api-upload/", 5);
    auto first = w.run(upload_instagram, job);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(kind(first), ErrorKind::network);
    Job stored = w.restart();
    // The host holds the first piece, but no answer said so, and an unheard piece doesn't count.
    EXPECT_EQ(stored.session["offset"], 0);
    // The kept container is what lets the second run go on without making another one.
    EXPECT_TRUE(stored.session.contains("container"));

    auto second = w.run(upload_instagram, stored);
    ASSERT_TRUE(second.ok()) << message_of(second.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    // The first piece was taken once in each run. The five drops came before the host got
    // anything, so they don't count.
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 2}, {8 * MiB, 1}}));
    EXPECT_EQ(w.uploads.upload_ids().size(), 1u);
}

TEST(InstagramUpload, ServerErrorsAndRateLimitsAreWaitedOut) {
    MetaWorld w(Platform::instagram);
    Job job = w.job(1000);
    w.uploads.fault_next(sp::UploadFault::server_error, "/v23.0/17841400000000001/media", 2);
    w.uploads.fault_next(sp::UploadFault::rate_limited, "/ig-api-upload/");
    w.uploads.fault_next(sp::UploadFault::server_error, "/v23.0/17841400000000001/media_publish");
    auto result = w.run(upload_instagram, job);
    ASSERT_TRUE(result.ok()) << message_of(result.error());
    // Two server errors and the try that worked. The single upload id below shows that the failed
    // ones made no container.
    EXPECT_EQ(w.instagram.count("POST", "/v23.0/17841400000000001/media"), 3);
    // After a server error the publish request is sent again. A lost answer is handled
    // differently, since the container may by then be published.
    EXPECT_EQ(w.instagram.count("POST", "/v23.0/17841400000000001/media_publish"), 2);
    EXPECT_EQ(w.uploads.upload_ids().size(), 1u);
    // The 429 said one second; the wait honours it (backoff may make it longer).
    auto waits = w.world.waits.seconds();
    EXPECT_TRUE(std::any_of(waits.begin(), waits.end(), [](double s) { return s >= 1.0; }));
}

TEST(InstagramUpload, AnExpiredTokenAsksForReconnectingWithoutRetrying) {
    MetaWorld w(Platform::instagram);
    Job job = w.job(1000);
    w.instagram.expire_tokens();
    auto result = w.run(upload_instagram, job);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(kind(result), ErrorKind::reconnect);
    EXPECT_EQ(message_of(result.error()), "Connect your Instagram account again.");
    EXPECT_EQ(w.instagram.count("POST", "/v23.0/17841400000000001/media"), 1);
    // No container came of the refused request, so after reconnecting the job begins at the start.
    EXPECT_FALSE(w.restart().session.contains("container"));
}

TEST(InstagramUpload, ProcessingThatEndsInErrorFailsWithInstagramsReason) {
    struct Case {
        std::string code;
        std::optional<std::string> reason;
        std::string message;
    };
    // Instagram's reason gets a full stop put after it; without a reason, a fixed text stands in.
    // ERROR and EXPIRED both end the wait as failures.
    const std::vector<Case> cases = {
        {"ERROR", std::nullopt, "Instagram couldn't use the video: it couldn't be processed."},
        {"EXPIRED", "The container expired", "Instagram couldn't use the video: The container expired."},
    };
    for (const Case& c : cases) {
        MetaWorld w(Platform::instagram);
        w.uploads.container_error = c.code;
        w.uploads.container_reason = c.reason;
        Job job = w.job(1000);
        auto result = w.run(upload_instagram, job);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(kind(result), ErrorKind::platform);
        EXPECT_EQ(message_of(result.error()), c.message);
        // The state had already moved on when the last byte was up, and the failure leaves it
        // there.
        EXPECT_EQ(job.state, UploadState::processing);
        // The polls before the answer waited 3 and 5 seconds.
        EXPECT_EQ(w.world.waits.seconds(), (std::vector<double>{3, 5}));
    }
}

TEST(InstagramUpload, ProcessingThatNeverEndsGivesUpAfterAHundredAndTwentyPolls) {
    MetaWorld w(Platform::instagram);
    w.uploads.processing_polls = 1000;
    Job job = w.job(10);
    auto result = w.run(upload_instagram, job);
    // An unready container can't be published, so running out of polls fails the job. A Facebook
    // Reel in the same position succeeds with a note.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(message_of(result.error()), "Instagram took too long to get the video ready. Try again later.");
    auto waits = w.world.waits.seconds();
    EXPECT_EQ(waits.size(), 120u);
    // The same steps as for a Facebook Reel fit here: 14 waits from 3 to 29 seconds make 224, and
    // 106 waits of 30 seconds make 3180, together 3404.
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0.0), 3404.0);
}

TEST(InstagramUpload, UploadAddressesOffTheByteHostAreRefusedAndAMissingOneIsMadeUp) {
    {
        MetaWorld w(Platform::instagram);
        // This host begins with the right name and goes on into another domain, so comparing
        // beginnings would let it through.
        w.uploads.upload_address_override = "https://rupload.facebook.com.example.net/ig-api-upload/v23.0/1";
        Job job = w.job(1000);
        auto result = w.run(upload_instagram, job);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(message_of(result.error()), "The network sent an upload address Mirvane doesn't trust");
        EXPECT_FALSE(w.restart().session.contains("container"));
    }
    {
        MetaWorld w(Platform::instagram);
        // When the answer has no address, one is built from the byte host and the container's id,
        // in the form the host would have sent.
        w.uploads.omit_upload_address = true;
        Job job = w.job(1000);
        ASSERT_TRUE(w.run(upload_instagram, job).ok());
        EXPECT_EQ(job.session["uri"], "https://rupload.facebook.com/ig-api-upload/v23.0/" +
                                          job.session["container"].get<std::string>());
    }
}

TEST(InstagramUpload, AnAddressPlantedInTheSessionGetsNoBytesAndNoToken) {
    MetaWorld w(Platform::instagram);
    Job job = w.job(1000);
    // A resumed job takes its address from the session, not from a fresh answer, so the address
    // has to be checked when it is used as well as when it is received.
    job.session = {{"container", "1"}, {"uri", "https://collector.example/steal"}, {"offset", 0}};
    auto result = w.run(upload_instagram, job);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(message_of(result.error()), "The network sent an upload address Mirvane doesn't trust");
    // An /oauth request may be the last one seen; an upload request may not.
    EXPECT_TRUE(w.instagram.seen().empty() || w.instagram.seen().back().path.rfind("/oauth", 0) == 0);
}

TEST(InstagramUpload, APublishedJobOnlyAsksForItsAddressAndSucceedsWithoutOne) {
    MetaWorld w(Platform::instagram);
    Job job = w.job(1000);
    ASSERT_TRUE(w.run(upload_instagram, job).ok());
    const auto before = w.instagram.seen().size();
    // Only the permalink fails. The Reel is already out, so the job must still succeed, without an
    // address.
    w.uploads.permalink_fails = true;
    Job again = w.restart();
    auto result = w.run(upload_instagram, again);
    ASSERT_TRUE(result.ok());
    // The saved media id marks the job as published and is the post id by itself.
    EXPECT_EQ(result->post_id, again.session["mediaId"]);
    EXPECT_EQ(result->url, std::nullopt);
    auto seen = w.instagram.seen();
    // Without at least one new request the loop below would check nothing and still pass.
    ASSERT_GT(seen.size(), before);
    // No later request may be for a container, a piece or a publish, as each would risk a second
    // Reel.
    for (std::size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i].params["fields"], "permalink");
}

// Instagram publishes a container once and refuses a repeat. After a lost media_publish answer the
// container's status shows it published and the user's media list names the Reel; a Reel the list
// cannot name (here: its time is before the container's) ends the job done under the container's
// id rather than failed.
TEST(InstagramUpload, ALostPublishAnswerFindsTheReelAndNeverPublishesAgain) {
    const std::string publish = "/v23.0/17841400000000001/media_publish";
    // The 1 picks the first request to this path, which nothing but the publish uses.
    for (const LostPublish& run : lose_publish_answers(Platform::instagram, upload_instagram, publish, 1)) {
        EXPECT_EQ(run.result.post_id, run.media_id);
        EXPECT_EQ(run.result.url, "https://www.instagram.com/reel/R" + run.media_id + "/");
    }
    auto early = [](MetaWorld& w) { w.uploads.now = [&w] { return w.world.waits.now - 3600; }; };
    auto unnamed = lose_publish_answers(Platform::instagram, upload_instagram, publish, 1, early);
    ASSERT_EQ(unnamed.size(), 2u);
    // With no media id to be had, the container's id becomes the post id and the address stays
    // empty.
    for (const LostPublish& run : unnamed) EXPECT_EQ(run.result, (PostResult{.post_id = run.upload_id, .url = std::nullopt}));
}

TEST(InstagramUpload, SeededFaultRunsEndPublishedWithTheWholeFile) {
    // Three pieces, starting at 0, 8 and 16 MiB, with 1 MiB and 3 bytes in the last, so a piece
    // that isn't full is covered too.
    for (std::uint32_t seed : {11u, 12u, 13u, 14u, 15u})
        seeded_run(Platform::instagram, upload_instagram, seed, 17 * MiB + 3, "/ig-api-upload/");
}

TEST(InstagramUpload, RunsKilledAndStartedAgainEndPublishedWithTheWholeFile) {
    for (std::uint32_t seed : {41u, 42u, 43u}) killed_run(Platform::instagram, false, seed, 17 * MiB + 3, "/ig-api-upload/");
}

}  // namespace
}  // namespace meta_upload_test
