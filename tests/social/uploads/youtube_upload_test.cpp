// YouTube's resumable upload against the YouTube stand-in: the session saved before any byte, the
// bytes from YouTube's own offset after a pause, a lost answer or a restart, the optional steps
// done once, and no token or byte for an address that is not YouTube's.
#include "social/providers/youtube_upload.hpp"
#include "social/uploads/transport.hpp"
#include "platform_upload_world.hpp"

namespace social_test {
namespace {

constexpr std::uint64_t kChunk = 8 * kMiB;

std::vector<std::string> chunk_ranges(const sp::PlatformStandIn& s) {
    std::vector<std::string> out;
    for (const auto& seen : s.seen())
        if (seen.method == "PUT" && seen.path == "/upload/youtube/v3/videos") out.push_back(seen.headers.at("content-range"));
    return out;
}

TEST(YouTubeUploadStatus, AnswersAreReadAsYouTubeMeansThem) {
    struct Case {
        long status;
        std::optional<std::string> range;
        // The alternatives rely on how variant converts: a string literal goes to std::string
        // because pointer to bool is refused, and offsets are written as std::uint64_t{...}
        // because a plain int would be a narrowing conversion.
        std::variant<std::uint64_t, std::string, bool> expect;  // offset, error text, or true = complete / false = gone
    };
    const std::string lost = "YouTube lost track of the upload.";
    // The end of a Range is inclusive, so the next offset is one more: 8388607 gives 8388608, and
    // 18446744073709551614 gives the largest 64-bit value. No Range on a 308 means nothing is held
    // yet, so offset 0. Extra spaces and a plus sign are let through, but a range that starts past
    // 0, lacks its end or doesn't fit 64 bits counts as lost.
    const std::vector<Case> cases = {
        {200, std::nullopt, true},
        {201, "bytes=0-5", true},
        {308, std::nullopt, std::uint64_t{0}},
        {308, "bytes=0-8388607", std::uint64_t{8388608}},
        {308, "  bytes= 0 - +99 ", std::uint64_t{100}},
        {308, "bytes=0-18446744073709551614", std::uint64_t{18446744073709551615ULL}},
        {308, "bytes=5-10", lost},
        {308, "bytes 0-10", lost},
        {308, "bytes=0-", lost},
        {308, "bytes=0-1x", lost},
        {308, "bytes=0--1", lost},
        {308, "bytes=0-18446744073709551616", lost},
        {404, std::nullopt, false},
        {410, "bytes=0-5", false},
        {500, std::nullopt, "YouTube didn't accept that (500)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.range.value_or("(none)"));
        auto got = parse_youtube_upload_status(c.status, c.range, nullptr);
        if (auto* offset = std::get_if<std::uint64_t>(&c.expect)) {
            ASSERT_TRUE(got.ok());
            ASSERT_TRUE(std::holds_alternative<ResumeAt>(*got));
            EXPECT_EQ(std::get<ResumeAt>(*got).offset, *offset);
        } else if (auto* message = std::get_if<std::string>(&c.expect)) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(error_message(got.error()), *message);
        } else {
            ASSERT_TRUE(got.ok());
            // Both alternatives are checked for both values, so an answer read as an offset to
            // resume at fails here too.
            EXPECT_EQ(std::holds_alternative<UploadComplete>(*got), std::get<bool>(c.expect));
            EXPECT_EQ(std::holds_alternative<SessionGone>(*got), !std::get<bool>(c.expect));
        }
    }
}

TEST(YouTubeUploadStatus, TimesAreWrittenInUtcAcrossTheEpochAndLeapDays) {
    // The negative times need division that rounds down: -1 is the last second of the day before
    // the epoch, not a second of day 0. 951782400 falls on 29 February 2000, a leap day in a
    // century year, and the last two are the ends of the four-digit years, with year 1 padded to
    // 0001.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1970-01-01T00:00:00Z"},          {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},  {1893553445, "2030-01-02T03:04:05Z"},
        {-62135596800, "0001-01-01T00:00:00Z"}, {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_rfc3339(seconds), text) << seconds;
}

TEST(YouTubeUpload, ACleanUploadSendsTheSessionFirstThenEveryChunkInOrder) {
    UploadWorld w;
    test_support::write_text(w.world.folder / "cover.PNG", std::string(2 * kMiB, 'p'));
    // `privacy` says public but `publish_at` is set, so the video goes up as private with a
    // publishAt time; that is what the metadata checks below expect. 1893553445 is
    // 2030-01-02T03:04:05Z. The title is trimmed while the description stays as typed, and the
    // tags keep their order.
    PostRequest request{.title = "  Holiday  ", .caption = " as typed ", .tags = {"b", "a"}, .privacy = "public",
                        .publish_at = 1893553445, .thumbnail = w.world.folder / "cover.PNG", .playlist_id = "PL1"};
    Job job = w.make_job(Platform::youtube, 2 * kChunk + 12345, request, "MOV");
    // When the first chunk arrives, the session that describes it is already in the store.
    std::optional<nlohmann::json> session_at_first_chunk;
    w.youtube.after_chunk = [&](const sp::YouTubeUploads::Upload& up) {
        if (!session_at_first_chunk) session_at_first_chunk = w.stored(job.id).session;
        EXPECT_GT(up.received, 0u);
    };
    JobRun run;
    auto result = run(*w.world.state, job.id);
    w.youtube.after_chunk = nullptr;
    ASSERT_TRUE(result.ok()) << error_message(result.error());

    auto up = w.youtube.last().value();
    EXPECT_EQ(result->post_id, up.video_id);
    EXPECT_EQ(result->url, "https://www.youtube.com/watch?v=" + up.video_id);
    EXPECT_EQ(up.sha256, w.digest_of(job));
    EXPECT_EQ(up.content_type, "video/quicktime");
    EXPECT_EQ(up.metadata["snippet"]["title"], "Holiday");
    EXPECT_EQ(up.metadata["snippet"]["description"], " as typed ");
    EXPECT_EQ(up.metadata["snippet"]["tags"], nlohmann::json({"b", "a"}));
    EXPECT_EQ(up.metadata["snippet"]["categoryId"], "22");
    EXPECT_EQ(up.metadata["status"]["privacyStatus"], "private");
    EXPECT_EQ(up.metadata["status"]["publishAt"], "2030-01-02T03:04:05Z");
    EXPECT_EQ(up.metadata["status"]["selfDeclaredMadeForKids"], false);
    // The size is 2 * 8388608 + 12345 = 16789561, so the last chunk carries 12345 bytes and its
    // range ends at 16789560, one below the total.
    EXPECT_EQ(chunk_ranges(w.platforms.youtube),
              (std::vector<std::string>{"bytes 0-8388607/16789561", "bytes 8388608-16777215/16789561",
                                        "bytes 16777216-16789560/16789561"}));
    EXPECT_EQ(up.queries, 0);
    const std::string bearer = "Bearer " + w.platforms.youtube.handed_out().back();
    // One entry for each of the three chunks, all under the same token: nothing was renewed in
    // between.
    EXPECT_EQ(up.authorizations, std::vector<std::string>(3, bearer));
    ASSERT_TRUE(session_at_first_chunk.has_value());
    EXPECT_EQ(session_at_first_chunk->value("uri", ""),
              "https://www.googleapis.com/upload/youtube/v3/videos?uploadType=resumable&upload_id=" + up.id);
    EXPECT_EQ(w.youtube.thumbnails().at(up.video_id), (std::pair<std::string, std::size_t>{"image/png", 2 * kMiB}));
    EXPECT_EQ(w.youtube.playlist_items(), (std::vector<std::pair<std::string, std::string>>{{"PL1", up.video_id}}));

    Job stored = w.stored(job.id);
    EXPECT_EQ(stored.state, UploadState::done);
    EXPECT_TRUE(stored.notes.empty());
    EXPECT_EQ(stored.session["videoId"], up.video_id);
    EXPECT_EQ(stored.session["thumbDone"], true);
    EXPECT_EQ(stored.session["playlistDone"], true);
    // Progress went up chunk by chunk, then the job was processing before it was done.
    std::vector<std::uint64_t> sent;
    // Several views can carry the same count, so repeats are folded; what remains is the points at
    // which the count moved.
    for (const JobView& v : run.views)
        if (v.state == UploadState::uploading && (sent.empty() || sent.back() != v.sent)) sent.push_back(v.sent);
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{0, kChunk, 2 * kChunk, job.size}));
    EXPECT_EQ(run.views.back().state, UploadState::done);

    // A second run of a finished upload sends nothing more.
    const auto requests = w.platforms.youtube.seen().size();
    JobRun again;
    EXPECT_EQ(again(*w.world.state, job.id).value(), *result);
    EXPECT_EQ(w.platforms.youtube.seen().size(), requests);
}

TEST(YouTubeUpload, APauseAndARestartResumeFromYouTubesOffsetWithARenewedToken) {
    UploadWorld w;
    Job job = w.make_job(Platform::youtube, 3 * kChunk + 1, {.title = "t", .privacy = "unlisted"});
    JobRun first;
    // The pause is sent as the first of four chunks arrives, which leaves most of the file for the
    // second run.
    w.youtube.after_chunk = [&](const sp::YouTubeUploads::Upload&) { first.control->send(UploadControl::pause); };
    EXPECT_EQ(first(*w.world.state, job.id).error(), AppError::paused());
    w.youtube.after_chunk = nullptr;
    Job paused = w.stored(job.id);
    EXPECT_EQ(paused.state, UploadState::paused);
    EXPECT_TRUE(paused.session.contains("uri"));

    // The program restarts an hour later: the token is due and the old one no longer works.
    w.world.restart();
    // Both this step and the expiry after it matter. Moving the clock makes the stored token due,
    // so the routine renews it before use. A token that YouTube refuses while its stored expiry is
    // still ahead ends in the reconnect error instead, as a later test shows.
    w.world.waits.now += 4000;
    w.platforms.youtube.expire_tokens();
    JobRun second;
    auto result = second(*w.world.state, job.id);
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    auto up = w.youtube.last().value();
    EXPECT_EQ(w.youtube.uploads().size(), 1u);
    EXPECT_EQ(up.queries, 1);
    EXPECT_EQ(up.sha256, w.digest_of(job));
    // Bytes that came in equal the file's size, so the resumed run repeated nothing that the first
    // had delivered. The single status query gave it the offset.
    EXPECT_EQ(up.bytes_in, job.size);
    EXPECT_EQ(up.authorizations.back(), "Bearer " + w.platforms.youtube.handed_out().back());
    EXPECT_NE(up.authorizations.front(), up.authorizations.back());
}

TEST(YouTubeUpload, ALostAnswerAndRefusalsAreRetriedFromWhatYouTubeHolds) {
    UploadWorld w;
    Job job = w.make_job(Platform::youtube, 3 * kChunk, {.title = "t", .privacy = "public"});
    // The second chunk is half kept before the connection drops, then the last one meets a 503 and
    // a 429; after each, the status query says where YouTube stands, so nothing it holds is sent
    // again. The session request waits out a retry-after of 7 seconds.
    w.youtube.fault_plan = [](int n) {
        switch (n) {
            case 1: return sp::ChunkFault::keep_then_drop;
            case 3: return sp::ChunkFault::server_error;
            case 4: return sp::ChunkFault::rate_limited;
            default: return sp::ChunkFault::none;
        }
    };
    // The session request is a POST to the same path as the chunks and comes first, so it is the
    // one that uses up this single fault.
    w.platforms.youtube.fail_next(sp::Fault::rate_limited, 1, "/upload/youtube/v3/videos", "7");
    JobRun run;
    auto result = run(*w.world.state, job.id);
    w.youtube.fault_plan = nullptr;
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    auto up = w.youtube.last().value();
    EXPECT_EQ(up.sha256, w.digest_of(job));
    EXPECT_EQ(up.overlaps, 0);
    EXPECT_EQ(chunk_ranges(w.platforms.youtube),
              (std::vector<std::string>{"bytes 0-8388607/25165824", "bytes 8388608-16777215/25165824",
                                        "bytes */25165824", "bytes 12582912-20971519/25165824",
                                        "bytes 20971520-25165823/25165824", "bytes */25165824",
                                        "bytes 20971520-25165823/25165824", "bytes */25165824",
                                        "bytes 20971520-25165823/25165824"}));
    auto waits = w.world.waits.seconds();
    // Looked up by value, not by place, since the faults on the chunks add waits of their own to
    // the list.
    EXPECT_NE(std::find(waits.begin(), waits.end(), 7.0), waits.end());
}

// YouTube makes the video when the last chunk is in, answer or not. After a lost answer to the
// insert or to that chunk, and after a run that ended while the chunk was out, the status query on
// the stored session finds the video: there is one, and the job names it.
TEST(YouTubeUpload, ALostInsertOrFinalAnswerNeverMakesASecondVideo) {
    UploadWorld w;
    // Counts videos, not sessions. A lost answer to the insert leaves a session whose address the
    // program never learned, so it has to ask for another; the orphan gets no bytes and has no
    // video id.
    auto videos = [&] {
        std::vector<std::string> made;
        for (const auto& up : w.youtube.uploads())
            if (!up.video_id.empty()) made.push_back(up.video_id);
        return made;
    };
    Job job = w.make_job(Platform::youtube, 2 * kChunk + 5, {.title = "t", .privacy = "public"});
    w.youtube.lose_insert_answers = 1;
    w.youtube.lose_video_answers = 1;
    JobRun run;
    auto result = run(*w.world.state, job.id);
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    ASSERT_EQ(videos().size(), 1u);
    EXPECT_EQ(result->post_id, videos()[0]);
    EXPECT_EQ(w.youtube.last()->sha256, w.digest_of(job));

    Job other = w.make_job(Platform::youtube, kChunk + 5, {.title = "u", .privacy = "public"});
    JobRun stopped;
    w.youtube.lose_video_answers = 1;
    w.youtube.after_chunk = [&](const sp::YouTubeUploads::Upload& up) {
        if (!up.video_id.empty()) stopped.control->send(UploadControl::pause);
    };
    EXPECT_EQ(stopped(*w.world.state, other.id).error(), AppError::paused());
    w.youtube.after_chunk = nullptr;
    ASSERT_EQ(videos().size(), 2u);
    w.world.restart();
    JobRun resumed;
    auto again = resumed(*w.world.state, other.id);
    ASSERT_TRUE(again.ok()) << error_message(again.error());
    EXPECT_EQ(videos().size(), 2u);
    EXPECT_EQ(again->post_id, videos()[1]);
}

TEST(YouTubeUpload, AnEndedSessionIsBegunAgainOnceAndASecondEndFailsTheJob) {
    UploadWorld w;
    // Two chunks are needed: the first is taken, and the second is what runs into the ended
    // session.
    Job job = w.make_job(Platform::youtube, 2 * kChunk, {.title = "t", .privacy = "public"});
    JobRun first;
    w.youtube.after_chunk = [&](const sp::YouTubeUploads::Upload&) { first.control->send(UploadControl::pause); };
    EXPECT_EQ(first(*w.world.state, job.id).error(), AppError::paused());
    // The status query finds the session gone: a new one from byte 0; when that one ends too, the
    // run gives up.
    w.youtube.end_sessions();
    int chunks = 0;
    w.youtube.after_chunk = [&](const sp::YouTubeUploads::Upload&) {
        // Ends just the replacement session, on its first chunk. The second run has by then spent
        // its one new start, so this end is final for it: two uploads exist, the original and the
        // replacement.
        if (++chunks == 1) w.youtube.end_sessions();
    };
    JobRun second;
    EXPECT_EQ(second(*w.world.state, job.id).error(), AppError::platform("YouTube ended the upload. Try again."));
    w.youtube.after_chunk = nullptr;
    EXPECT_EQ(w.youtube.uploads().size(), 2u);
    // The user tries again: the stored session is gone too, so one more new session succeeds.
    JobRun third;
    // The allowance of one new session is counted per run and isn't stored, so this run may again
    // swap the dead session for a new one, the third upload.
    auto result = third(*w.world.state, job.id);
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    EXPECT_EQ(w.youtube.uploads().size(), 3u);
    EXPECT_EQ(w.youtube.last()->sha256, w.digest_of(job));
}

TEST(YouTubeUpload, AnUploadAddressThatIsNotYouTubesGetsNoTokenAndNoByte) {
    UploadWorld w;
    const std::vector<std::string> addresses = {
        "http://www.googleapis.com/upload/youtube/v3/videos?upload_id=1",
        "https://www.googleapis.com:8443/upload/youtube/v3/videos?upload_id=1",
        "https://user@www.googleapis.com/upload/youtube/v3/videos?upload_id=1",
        "https://notgoogleapis.com/upload/youtube/v3/videos?upload_id=1",
        "https://www.youtube.com.evil.example/upload",
        "no address at all",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        // Handed out by the session request...
        w.youtube.location_override = address;
        Job job = w.make_job(Platform::youtube, 1000, {.title = "t", .privacy = "public"});
        JobRun run;
        EXPECT_EQ(run(*w.world.state, job.id).error(), untrusted_upload_address_error());
        // The refused address must not reach the store, or the next run would take it up as its
        // session.
        EXPECT_FALSE(w.stored(job.id).session.contains("uri"));
        // ...or found in a stored session that was edited.
        w.youtube.location_override.reset();
        Job edited = w.make_job(Platform::youtube, 1000, {.title = "t", .privacy = "public"});
        // This job skips the session request, so the check has to be made on the stored address as
        // well as on the one just handed out.
        edited.session = {{"uri", address}};
        save_upload_job(*w.world.state, edited);
        JobRun again;
        EXPECT_EQ(again(*w.world.state, edited.id).error(), untrusted_upload_address_error());
    }
    // Covers the whole loop: no PUT reached the upload path for either way in, on any of the
    // addresses.
    EXPECT_TRUE(chunk_ranges(w.platforms.youtube).empty());
}

TEST(YouTubeUpload, TheOptionalStepsFailIntoNotesAndAreNotTriedAgain) {
    struct Case {
        std::size_t thumbnail;  // bytes of the picture; 0 for none
        std::string playlist;
        std::vector<std::string> notes;
        bool thumbnail_set;
    };
    // Exactly 2 MiB is accepted and one byte more is refused. The second case has a single note
    // although it also names a playlist, which shows that a failed thumbnail doesn't hold back the
    // playlist step. In the third the playlist is the part that fails. The run itself succeeds in
    // all three, as the video is already up by then.
    const std::vector<Case> cases = {
        {2 * kMiB, "", {}, true},
        {2 * kMiB + 1, "PL2", {"The thumbnail didn't go up: YouTube thumbnails must be under 2 MB"}, false},
        {0, "PL9", {"It isn't in the playlist: YouTube said: Playlist not found."}, false},
    };
    UploadWorld w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playlist + " " + std::to_string(c.thumbnail));
        PostRequest request{.title = "t", .privacy = "public", .playlist_id = c.playlist};
        if (c.thumbnail > 0) {
            request.thumbnail = w.world.folder / "thumb.webp";
            test_support::write_text(*request.thumbnail, std::string(c.thumbnail, 'j'));
        }
        Job job = w.make_job(Platform::youtube, 1000, request);
        JobRun run;
        auto result = run(*w.world.state, job.id);
        ASSERT_TRUE(result.ok()) << error_message(result.error());
        Job stored = w.stored(job.id);
        EXPECT_EQ(stored.notes, c.notes);
        EXPECT_EQ(w.youtube.thumbnails().count(result->post_id), c.thumbnail_set ? 1u : 0u);
        if (c.thumbnail_set) {
            // The picture is named thumb.webp, yet it goes up as image/jpeg, while the cover.PNG
            // of the clean upload went as image/png.
            EXPECT_EQ(w.youtube.thumbnails().at(result->post_id).first, "image/jpeg");
        }
        // Done once: a later run repeats neither step nor its note.
        const auto requests = w.platforms.youtube.seen().size();
        JobRun again;
        ASSERT_TRUE(again(*w.world.state, job.id).ok());
        // The count of requests stands still even for the cases whose step failed, so a failed
        // step is marked as finished just like one that worked.
        EXPECT_EQ(w.platforms.youtube.seen().size(), requests);
        EXPECT_EQ(w.stored(job.id).notes, c.notes);
    }
}

TEST(YouTubeUpload, ATokenYouTubeNoLongerTakesAsksForTheAccountAgain) {
    UploadWorld w;
    Job job = w.make_job(Platform::youtube, 1000, {.title = "t", .privacy = "public"});
    // The clock isn't moved, so the stored token still looks good and is sent; YouTube's refusal
    // is what the run acts on. The caller gets the error value, and the job keeps its text for the
    // user.
    w.platforms.youtube.expire_tokens();
    JobRun run;
    EXPECT_EQ(run(*w.world.state, job.id).error(), AppError::reconnect("YouTube"));
    EXPECT_EQ(w.stored(job.id).error, "Connect your YouTube account again.");
}

TEST(YouTubeUploadFaults, SeededRunsEndPublishedWithTheSourceBytes) {
    UploadWorld w;
    int disturbed = 0;
    // 3 * kChunk + 777 makes four chunks, the last of 777 bytes, so faults can fall on full chunks
    // and on a short one. The seeds share one world, and their disturbances are added up.
    for (unsigned seed = 1; seed <= 5; ++seed) disturbed += seeded_fault_run(w, Platform::youtube, seed, 3 * kChunk + 777, kChunk);
    // A sum of 0 would mean that the runs passed without meeting trouble, which would prove
    // nothing about recovery.
    EXPECT_GT(disturbed, 0);
}

TEST(YouTubeUploadFaults, KilledAndRestartedRunsEndPublishedWithTheSourceBytes) {
    UploadWorld w;
    int kills = 0;
    // Like the fault runs, but the program is stopped and started again on what it had stored. The
    // kills are summed over the three seeds, so a single seed may pass without one as long as
    // another has some.
    for (unsigned seed = 1; seed <= 3; ++seed) kills += seeded_kill_run(w, Platform::youtube, seed, 3 * kChunk + 777, kChunk);
    EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace social_test
