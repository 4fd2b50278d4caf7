// Facebook Page videos against the Graph video host's stand-in: the ranges Facebook names, sent
// whole and in order; resumption from the last saved answer; the finish form; the offset readers;
// the multipart body; and a run of seeded faults.
#include "social/providers/facebook_video_upload.hpp"
#include "social/providers/multipart.hpp"
#include "social/uploads/meta_upload_world.hpp"

namespace meta_upload_test {
namespace {

// Start, ranges and finish all go to this one path, so faults, pauses and counts set on it run
// through the phases in the order they are sent.
const std::string kVideos = "/v23.0/101/videos";

TEST(FacebookVideoUpload, ACleanUploadSendsTheRangesFacebookNamesAndFinishes) {
    MetaWorld w(Platform::facebook);
    // In ranges of 1 MiB this size gives starts at 0, 1048576 and 2097152, the last range holding
    // 902848 bytes.
    Job job = w.job(3'000'000, PostRequest{.title = "Harbour", .caption = "Boats at dawn"});
    auto result = w.run(upload_facebook_video, job);
    ASSERT_TRUE(result.ok()) << message_of(result.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 1}, {MiB, 1}, {2 * MiB, 1}}));
    // Unlike the Reel form, this one has no video_state when the video is to appear at once.
    EXPECT_EQ(held->finish_fields,
              (std::map<std::string, std::string>{{"description", "Boats at dawn"}, {"title", "Harbour"}}));

    // From here the checks read the job as it was saved, not the one the run worked on.
    Job stored = w.restart();
    std::string video = stored.session["videoId"];
    EXPECT_TRUE(stored.session["sessionId"].is_string());
    // Facebook hands out two ids: the session id goes into the finish form, the video id into the
    // post's id and address.
    EXPECT_EQ(w.uploads.video_of_session(stored.session["sessionId"]), video);
    // A start equal to the end leaves no range to send; both then stand at the file size.
    EXPECT_EQ(stored.session["start"], 3'000'000u);
    EXPECT_EQ(stored.session["end"], 3'000'000u);
    EXPECT_EQ(stored.session["finished"], true);
    EXPECT_EQ(stored.state, UploadState::processing);
    EXPECT_EQ(stored.sent, 3'000'000u);
    EXPECT_EQ(result->post_id, video);
    EXPECT_EQ(result->url, "https://www.facebook.com/101/videos/" + video);
    // The start told Facebook the size; no request carried an authorization header.
    for (auto& s : w.facebook.seen()) {
        EXPECT_EQ(s.headers.count("authorization"), 0u);
        if (s.path == kVideos && s.params["upload_phase"] == "start") {
            EXPECT_EQ(s.body, "upload_phase=start&file_size=3000000&access_token=" + w.facebook.handed_out().back());
        }
    }
}

TEST(FacebookVideoUpload, TheFinishFormCarriesTheTitleOnlyWhenGivenAndTheSchedule) {
    struct Case {
        std::string title;
        std::optional<std::int64_t> publish_at;
        std::string tail;
    };
    // A publish time adds published=false and the time itself, where a Reel says SCHEDULED. With
    // neither title nor time the form ends at the access token.
    const std::vector<Case> cases = {
        {"", std::nullopt, ""},
        {"Harbour", std::nullopt, "&title=Harbour"},
        {"Harbour", 1'900'000'000, "&title=Harbour&published=false&scheduled_publish_time=1900000000"},
        {"", 1'700'000'000, "&published=false&scheduled_publish_time=1700000000"},
    };
    for (const Case& c : cases) {
        MetaWorld w(Platform::facebook);
        Job job = w.job(100, PostRequest{.title = c.title, .caption = "x y", .publish_at = c.publish_at});
        ASSERT_TRUE(w.run(upload_facebook_video, job).ok());
        std::string finish;
        for (auto& s : w.facebook.seen())
            if (s.path == kVideos && s.params["upload_phase"] == "finish") finish = s.body;
        // The blank in "x y" arrives as a plus sign, the form encoding of a space. The upload is
        // named by its session id here, where the Reel form names the video.
        EXPECT_EQ(finish, "upload_phase=finish&upload_session_id=" + job.session["sessionId"].get<std::string>() +
                              "&description=x+y&access_token=" + w.facebook.handed_out().back() + c.tail);
    }
}

TEST(FacebookVideoUpload, APausedTransferSendsTheSavedRangeAgainWhole) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(3'000'000);
    w.pause_at(kVideos, 3);  // the start, the first range, then the second range in flight
    auto first = w.run(upload_facebook_video, job);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().kind, ErrorKind::paused);
    Job stored = w.restart();
    // The answer to the first range named the second one, and it was saved before that range was
    // sent.
    EXPECT_EQ(stored.session["start"], MiB);
    EXPECT_EQ(stored.session["end"], 2 * MiB);

    w.uploads.on_request = nullptr;
    auto second = w.run(upload_facebook_video, stored);
    ASSERT_TRUE(second.ok()) << message_of(second.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    // The second range was taken in the paused run, but its answer was not heard. The saved range
    // goes again whole, so it counts 2, where a resumed Reel would skip it.
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 1}, {MiB, 2}, {2 * MiB, 1}}));
    // One id means the second run went on with the saved session and did not start another upload.
    EXPECT_EQ(w.uploads.upload_ids().size(), 1u);
}

TEST(FacebookVideoUpload, LostAnswersServerErrorsAndRateLimitsAreRetried) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(3'000'000);
    // These three faults use up the first three tries of the start.
    w.uploads.fault_next(sp::UploadFault::rate_limited, kVideos);
    w.uploads.fault_next(sp::UploadFault::server_error, kVideos);
    w.uploads.fault_next(sp::UploadFault::drop_before, kVideos);
    // The start goes through at its fourth attempt; the answer to the first range is lost.
    auto count = std::make_shared<int>(0);
    // A fourth fault queued up front would hit the start's fourth try, which has to succeed. The
    // hook counts requests and adds the fault when the fifth, the first range, comes in.
    w.uploads.on_request = [&w, count](const std::string&) {
        if (++*count == 5) w.uploads.fault_next(sp::UploadFault::drop_after_accept, kVideos);
    };
    auto result = w.run(upload_facebook_video, job);
    ASSERT_TRUE(result.ok()) << message_of(result.error());
    auto held = w.published();
    ASSERT_TRUE(held);
    EXPECT_EQ(sp::sha256_hex(held->bytes), sp::sha256_hex(w.source));
    // The first range was taken twice, once with its answer lost. The failed tries before it
    // concern the start and leave no trace here.
    EXPECT_EQ(held->pieces, (std::map<std::uint64_t, int>{{0, 2}, {MiB, 1}, {2 * MiB, 1}}));
}

TEST(FacebookVideoUpload, AnExpiredTokenAsksForReconnectingWithoutRetrying) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(100);
    w.facebook.expire_tokens();
    auto result = w.run(upload_facebook_video, job);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::reconnect);
    EXPECT_EQ(message_of(result.error()), "Connect your Facebook account again.");
    EXPECT_EQ(w.facebook.count("POST", kVideos), 1);
}

TEST(FacebookVideoUpload, AFinishedJobAnswersItsResultWithoutAnyRequest) {
    MetaWorld w(Platform::facebook);
    Job job = w.job(100);
    // With the finished mark set, the result comes from the session alone: the video id becomes
    // the post id and, with the Page's 101, the address.
    job.session = {{"sessionId", "77"}, {"videoId", "55"}, {"start", 100}, {"end", 100}, {"finished", true}};
    // Counted before the run, so that requests made earlier don't matter.
    auto before = w.facebook.seen().size();
    auto result = w.run(upload_facebook_video, job);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, (PostResult{.post_id = "55", .url = "https://www.facebook.com/101/videos/55"}));
    EXPECT_EQ(job.state, UploadState::processing);
    EXPECT_EQ(w.facebook.seen().size(), before);
}

TEST(FacebookVideoUpload, OffsetsAreReadFromTextsOrNumbers) {
    struct Case {
        nlohmann::json value;
        std::optional<std::uint64_t> expected;
    };
    // The largest 64-bit value is read, and one more is refused instead of wrapping round to 0.
    // One leading plus is allowed; a minus, a second plus, a blank or a trailing letter is not. Of
    // the JSON values that aren't text, the whole number that isn't negative is read.
    const std::vector<Case> cases = {
        {"0", 0},
        {"1048576", 1048576},
        {"+42", 42},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {1048576, 1048576},
        {-1, std::nullopt},
        {1.5, std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_offset_member({{"start_offset", c.value}}, "start_offset"), c.expected) << c.value.dump();
    EXPECT_EQ(read_offset_member(nlohmann::json::object(), "start_offset"), std::nullopt);
}

TEST(FacebookVideoUpload, AnAnswerWithoutBothOffsetsLosesTrackAndWritesNothing) {
    Job job;
    // Values that none of the answers below carry as a pair, so a partial write would show.
    job.session = {{"start", 5}, {"end", 9}};
    // Start missing, end missing, start unreadable beside a good end, and no object at all.
    for (nlohmann::json answer : {nlohmann::json{{"start_offset", "0"}}, nlohmann::json{{"end_offset", "10"}},
                                  nlohmann::json{{"start_offset", "-1"}, {"end_offset", "10"}}, nlohmann::json()}) {
        auto read = read_facebook_offsets(answer, job);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(error_message(read.error()), "Facebook lost track of the upload.");
        // Both offsets must be read before either is stored. Writing the good end of the third
        // answer would leave 5 to 10, a range Facebook did not name.
        EXPECT_EQ(job.session, (nlohmann::json{{"start", 5}, {"end", 9}}));
    }
    // Text and number may be mixed in one answer; both end up in the session as numbers.
    ASSERT_TRUE(read_facebook_offsets({{"start_offset", "+7"}, {"end_offset", 12}}, job).ok());
    EXPECT_EQ(job.session, (nlohmann::json{{"start", 7u}, {"end", 12u}}));
}

TEST(FacebookVideoUpload, AMultipartBodyHasOneFreshBoundaryThroughout) {
    MultipartBody body = multipart_new();
    multipart_add_text(body, "upload_phase", "transfer");
    // The length is given because a string built from the literal alone would stop at the leading
    // zero byte and be empty.
    multipart_add_file(body, "video_file_chunk", "chunk.bin", std::string("\0\r\n", 3));
    MultipartForm form = multipart_finish(std::move(body));
    const std::string boundary = form.content_type.substr(std::string("multipart/form-data; boundary=").size());
    // Eight characters for the fixed "mirvane-" and sixteen that differ from body to body.
    ASSERT_EQ(boundary.size(), 8u + 16u);
    EXPECT_EQ(boundary.rfind("mirvane-", 0), 0u);
    // Every part opens with two dashes and the boundary, and the closing line has two more dashes
    // at its end. The file's own line break stays as it is, followed by the one that belongs to
    // the next boundary.
    EXPECT_EQ(form.body, "--" + boundary + "\r\ncontent-disposition: form-data; name=\"upload_phase\"\r\n\r\ntransfer\r\n"
                         "--" + boundary + "\r\ncontent-disposition: form-data; name=\"video_file_chunk\"; "
                         "filename=\"chunk.bin\"\r\ncontent-type: application/octet-stream\r\n\r\n" +
                         std::string("\0\r\n", 3) + "\r\n--" + boundary + "--\r\n");
    EXPECT_NE(multipart_finish(multipart_new()).content_type, form.content_type);
}

// The same for a Page video: the start, the one range, then the finish whose answer is lost.
TEST(FacebookVideoUpload, ALostFinishAnswerIsReadFromTheVideosStatusNeverSentAgain) {
    auto runs = lose_publish_answers(Platform::facebook, upload_facebook_video, "/v23.0/101/videos", 3);
    ASSERT_EQ(runs.size(), 2u);
    for (const LostPublish& run : runs) EXPECT_EQ(run.result.post_id, run.upload_id);
}

TEST(FacebookVideoUpload, SeededFaultRunsEndPublishedWithTheWholeFile) {
    // In ranges of 1 MiB, as in the clean upload, this size makes ten full ranges and a last one
    // of 7 bytes.
    for (std::uint32_t seed : {31u, 32u, 33u, 34u, 35u})
        seeded_run(Platform::facebook, upload_facebook_video, seed, 10 * MiB + 7, "/v23.0/101/videos");
}

TEST(FacebookVideoUpload, RunsKilledAndStartedAgainEndPublishedWithTheWholeFile) {
    for (std::uint32_t seed : {41u, 42u, 43u}) killed_run(Platform::facebook, false, seed, 10 * MiB + 7, "/v23.0/101/videos");
}

}  // namespace
}  // namespace meta_upload_test
