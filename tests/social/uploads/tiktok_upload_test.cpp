// TikTok's chunked upload against the TikTok stand-in: the chunk plan, the init saved before any
// chunk, the chunks from the first one TikTok lacks after a pause or a lost answer, a new upload
// when the address is old or refused, the status polls and their endings, and no token or byte
// for an address that is not TikTok's.
#include "social/providers/providers.hpp"
#include "social/providers/tiktok_upload.hpp"
#include "social/uploads/transport.hpp"
#include "platform_upload_world.hpp"

namespace social_test {
namespace {

// Chunks are picked from the request log in arrival order, repeats and failed attempts included,
// so a test can compare the exact sequence. A chunk request without a content-range header makes
// `at` throw, which fails the test instead of dropping that chunk from the list.
std::vector<std::string> chunk_ranges(const sp::PlatformStandIn& s) {
    std::vector<std::string> out;
    for (const auto& seen : s.seen())
        if (seen.method == "PUT" && seen.path == "/upload/") out.push_back(seen.headers.at("content-range"));
    return out;
}

// Direct posts and drafts begin at different paths, so both are summed. The total runs over the
// whole life of the world, not per job: a test that uploads several files compares running totals,
// such as 2 after one job and 4 after the next.
int inits(const sp::PlatformStandIn& s) {
    return s.count("POST", "/v2/post/publish/video/init/") + s.count("POST", "/v2/post/publish/inbox/video/init/");
}

// The table pins a count rounded down, with at least one chunk, where the last chunk takes the
// remainder. For 26214400 bytes at 10485760 the count is 2 and the last chunk is 26214400 -
// 10485760 = 15728640 bytes; rounding up would make a short third chunk instead.
TEST(TikTokChunkPlan, TheFileIsSplitByTikToksRules) {
    struct Case {
        std::uint64_t size, chunk, count, last_chunk;
    };
    // The sizes sit on the edges where the plan changes. At 5242880 bytes the file is one chunk of
    // its own size; one byte more moves to 10485760-byte chunks, though the count stays 1.
    // 10485760001 bytes still make 1000 chunks of that size, but 10496245760 would make 1001, so
    // the chunk size doubles and the count falls to 500. The 200 GiB file gets 67108864-byte
    // chunks even though that makes 3200 of them.
    const std::vector<Case> cases = {
        {1000, 1000, 1, 1000},
        {5242880, 5242880, 1, 5242880},
        {5242881, 10485760, 1, 5242881},
        {20971520, 10485760, 2, 10485760},
        {26214400, 10485760, 2, 15728640},
        {31457279, 10485760, 2, 20971519},
        {10496245760ULL, 20971520, 500, 31457280},
        {10485760001ULL, 10485760, 1000, 10485761},
        {200ULL * 1024 * 1024 * 1024, 67108864, 3200, 67108864},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto plan = tiktok_chunk_plan(c.size);
        EXPECT_EQ(plan.chunk_size, c.chunk);
        EXPECT_EQ(plan.count, c.count);
        // The range is half-open: `end` is one past the last byte, so the final chunk must end at
        // the file size itself and `end - start` is its length.
        auto [start, end] = tiktok_chunk_range(plan, c.size, plan.count - 1);
        EXPECT_EQ(end, c.size);
        EXPECT_EQ(end - start, c.last_chunk);
        EXPECT_EQ(tiktok_chunk_range(plan, c.size, 0).first, 0u);
    }
}

// The code inside the answer has to be read even under status 200, because a refusal can arrive
// with it. A known code gives its own sentence, an unknown code with a message quotes that
// message, and an unknown code without one falls back to the sentence for the status.
TEST(TikTokErrors, TikToksCodesBecomeSentences) {
    struct Case {
        long status;
        nlohmann::json answer;
        std::optional<AppError> error;
    };
    // An object with no error member passes at status 200, the same as the code "ok". A null
    // answer carries no code at all, so the status alone picks the sentence, and 403 reads
    // differently from 400.
    const std::vector<Case> cases = {
        {200, {{"error", {{"code", "ok"}}}}, std::nullopt},
        {200, nlohmann::json::object(), std::nullopt},
        {200, {{"error", {{"code", "spam_risk_too_many_posts"}}}},
         AppError::platform("TikTok says this account has posted too much today. Try again tomorrow.")},
        {400, {{"error", {{"code", "privacy_level_option_mismatch"}, {"message", "x"}}}},
         AppError::platform("That privacy choice isn't open to this account. Choose another.")},
        {403, {{"error", {{"code", "unaudited_client_can_only_post_to_private_accounts"}}}},
         AppError::platform("Until TikTok approves Mirvane, it can only post to private accounts. Make the account "
                            "private in TikTok, or send it as a draft.")},
        {429, {{"error", {{"code", "rate_limit_exceeded"}}}},
         AppError::platform("TikTok asked Mirvane to slow down. Try again in a few minutes.")},
        {200, {{"error", {{"code", "reached_active_user_cap"}}}},
         AppError::platform("Mirvane has reached TikTok's daily limit for apps under review. Try again tomorrow.")},
        {200, {{"error", {{"code", "spam_risk_user_banned_from_posting"}}}},
         AppError::platform("TikTok isn't letting this account post right now.")},
        {200, {{"error", {{"code", "access_token_invalid"}}}}, AppError::reconnect("TikTok")},
        {400, {{"error", {{"code", "invalid_params"}, {"message", "Bad chunk"}}}}, AppError::platform("TikTok said: Bad chunk.")},
        {400, nullptr, AppError::platform("TikTok didn't accept that (400).")},
        {403, nullptr, AppError::platform("TikTok didn't allow that.")},
        {200, {{"error", {{"code", "strange"}}}}, AppError::platform("TikTok didn't accept that (200).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.answer.dump());
        // `nullopt` on both sides also compares equal, so the accepted answers go through the same
        // check as the errors.
        EXPECT_EQ(map_tiktok_error(c.answer, c.status), c.error);
    }
}

TEST(TikTokUpload, EachKindOfPostEndsAsTikTokSays) {
    struct Case {
        const char* name;
        PostRequest request;
        bool linked;  // false: no post address, the publish id is the post id
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"public", {.caption = "Caption", .privacy = "PUBLIC_TO_EVERYONE", .cover_ms = 1500, .disable_duet = true},
         true, {}},
        {"private", {.caption = "Caption", .privacy = "SELF_ONLY"}, false,
         {"It is on TikTok, visible only to you."}},
        {"draft", {.caption = "Caption", .privacy = "PUBLIC_TO_EVERYONE", .draft = true}, false,
         {"It is in your TikTok inbox. Open TikTok to finish and post it."}},
    };
    // One world serves the three cases, so its request log and its list of waits keep growing.
    // Checks on a single case must therefore look at the last upload or at what was added since
    // the case began.
    UploadWorld w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job = w.make_job(Platform::tiktok, 25 * kMiB + 3, c.request);
        // The hook runs while the first chunk is being answered, so this copy is what a restart
        // would find on disk had the program died at that moment. Later chunks leave it alone.
        std::optional<nlohmann::json> session_at_first_chunk;
        w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) {
            if (!session_at_first_chunk) session_at_first_chunk = w.stored(job.id).session;
        };
        const std::size_t waits_before = w.world.waits.seconds().size();
        JobRun run;
        auto result = run(*w.world.state, job.id);
        // The hook refers to locals of this pass of the loop, so it is taken off before they go
        // out of scope.
        w.tiktok.after_chunk = nullptr;
        ASSERT_TRUE(result.ok()) << error_message(result.error());
        auto up = w.tiktok.last().value();
        // The digest of the bytes received is compared with that of the source file, which catches
        // a chunk that was cut, repeated or placed wrongly even when the counts agree.
        EXPECT_EQ(up.sha256, w.digest_of(job));
        EXPECT_EQ(up.chunks, 2);
        EXPECT_EQ(up.content_types, std::vector<std::string>(2, "video/mp4"));
        EXPECT_EQ(up.direct, !c.request.draft);
        if (c.linked) {
            // The expected post id is the upload id added to a fixed base, so upload 1 would give
            // 7300000000000000001. A private post or a draft gets no such id, and there the
            // publish id takes its place and the address stays empty.
            const std::string post = std::to_string(7300000000000000000ULL + std::stoull(up.upload_id));
            EXPECT_EQ(result->post_id, post);
            EXPECT_EQ(result->url, "https://www.tiktok.com/@kestrel/video/" + post);
        } else {
            EXPECT_EQ(result->post_id, up.publish_id);
            EXPECT_EQ(result->url, std::nullopt);
        }
        if (up.direct) {
            EXPECT_EQ(up.post_info["title"], "Caption");
            EXPECT_EQ(up.post_info["privacy_level"], c.request.privacy);
            EXPECT_EQ(up.post_info["disable_duet"], c.request.disable_duet);
            // The cover time is sent when the request sets one and left out otherwise, rather than
            // sent as 0.
            EXPECT_EQ(up.post_info.contains("video_cover_timestamp_ms"), c.request.cover_ms.has_value());
        }
        ASSERT_TRUE(session_at_first_chunk.has_value());
        EXPECT_EQ(session_at_first_chunk->value("publishId", ""), up.publish_id);
        // Progress is still 0 here because the chunk counts once its answer has come back, while
        // the publish id is already saved. The default of 99 makes a missing member fail the check
        // instead of passing as 0.
        EXPECT_EQ(session_at_first_chunk->value("chunk", 99), 0);
        Job stored = w.stored(job.id);
        EXPECT_EQ(stored.notes, c.notes);
        EXPECT_EQ(stored.session["uploaded"], true);
        // `chunk` is the index of the next chunk to send, so after chunks 0 and 1 it equals the
        // count.
        EXPECT_EQ(stored.session["chunk"], 2);
        // Two answers of "still working" before the last, each followed by its pause.
        auto waits = w.world.waits.seconds();
        EXPECT_EQ(std::vector<double>(waits.begin() + static_cast<std::ptrdiff_t>(waits_before), waits.end()),
                  (std::vector<double>{3, 5}));
    }
    // 25 MiB + 3 is 26214403 bytes, split into 10485760 and 15728643. Content-Range ends are
    // inclusive, hence 10485759 and 26214402. The three jobs have the same size, so the first and
    // last entries of the shared log hold for them alike.
    EXPECT_EQ(chunk_ranges(w.platforms.tiktok).front(), "bytes 0-10485759/26214403");
    EXPECT_EQ(chunk_ranges(w.platforms.tiktok).back(), "bytes 10485760-26214402/26214403");
}

// 45 MiB makes four chunks, three of 10 MiB and a last one of 15 MiB. The pause is sent while the
// second is being answered, and the restart drops what was in memory, so the second run has the
// saved session alone to go on.
TEST(TikTokUpload, APauseResumesAtTheFirstChunkTikTokLacksAtTheSameAddress) {
    UploadWorld w;
    Job job = w.make_job(Platform::tiktok, 45 * kMiB, {.caption = "c", .privacy = "SELF_ONLY"}, "webm");
    JobRun first;
    int kept = 0;
    w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) {
        if (++kept == 2) first.control->send(UploadControl::pause);
    };
    EXPECT_EQ(first(*w.world.state, job.id).error(), AppError::paused());
    w.tiktok.after_chunk = nullptr;
    w.world.restart();
    JobRun second;
    auto result = second(*w.world.state, job.id);
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    auto up = w.tiktok.last().value();
    // A single init over both runs shows that the resumed run kept the saved address instead of
    // starting over.
    EXPECT_EQ(inits(w.platforms.tiktok), 1);
    EXPECT_EQ(up.sha256, w.digest_of(job));
    EXPECT_EQ(up.content_types.front(), "video/webm");
    // The chunk in flight at the pause may go twice; nothing else does.
    EXPECT_LE(up.duplicates, 1);
    // The chunk that may repeat is the second one, 10 MiB long, so that is the most extra data
    // allowed on top of the file itself.
    EXPECT_LE(up.bytes_in, job.size + 10 * kMiB);
}

TEST(TikTokUpload, LostAnswersAndRefusalsAreRetriedWithoutSendingAChunkTwiceMore) {
    UploadWorld w;
    Job job = w.make_job(Platform::tiktok, 31 * kMiB, {.caption = "c", .privacy = "PUBLIC_TO_EVERYONE"});
    // `n` numbers the chunk requests, not the chunks. Request 0 is kept but its answer is lost, so
    // request 1 repeats chunk 0. Requests 2, 3 and 4 fail for chunk 1 before request 5 delivers
    // it, and request 6 carries chunk 2.
    w.tiktok.fault_plan = [](int n) {
        switch (n) {
            case 0: return sp::ChunkFault::keep_then_drop;
            case 2: return sp::ChunkFault::drop;
            case 3: return sp::ChunkFault::server_error;
            case 4: return sp::ChunkFault::rate_limited;
            default: return sp::ChunkFault::none;
        }
    };
    // The init is refused once with a wait of 9 seconds, and the last check of the test looks for
    // that exact pause.
    w.platforms.tiktok.fail_next(sp::Fault::rate_limited, 1, "/v2/post/publish/video/init/", "9");
    JobRun run;
    auto result = run(*w.world.state, job.id);
    w.tiktok.fault_plan = nullptr;
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    auto up = w.tiktok.last().value();
    EXPECT_EQ(up.sha256, w.digest_of(job));
    // Seven requests are sent for three chunks, yet one alone is a duplicate: the three failed
    // attempts at chunk 1 left nothing behind, while chunk 0 had been kept the first time.
    EXPECT_EQ(up.duplicates, 1);
    EXPECT_EQ(chunk_ranges(w.platforms.tiktok),
              (std::vector<std::string>{"bytes 0-10485759/32505856", "bytes 0-10485759/32505856",
                                        "bytes 10485760-20971519/32505856", "bytes 10485760-20971519/32505856",
                                        "bytes 10485760-20971519/32505856", "bytes 10485760-20971519/32505856",
                                        "bytes 20971520-32505855/32505856"}));
    auto waits = w.world.waits.seconds();
    EXPECT_NE(std::find(waits.begin(), waits.end(), 9.0), waits.end());
}

// TikTok posts a publish id once its last chunk is in. An init whose answer was lost leaves a
// publish id that never gets a byte; a last chunk whose answer was lost, also when the run ends
// there, is followed by the status fetch, never by a second upload: one post each time.
TEST(TikTokUpload, ALostInitOrLastChunkAnswerNeverMakesASecondPost) {
    UploadWorld w;
    // An upload counts as a post once its next expected chunk equals its chunk count. An upload
    // abandoned after a lost init answer stays at its start and adds nothing.
    auto posts = [&] {
        int made = 0;
        for (const auto& up : w.tiktok.uploads()) made += up.next == up.count ? 1 : 0;
        return made;
    };
    Job job = w.make_job(Platform::tiktok, 21 * kMiB, {.caption = "c", .privacy = "PUBLIC_TO_EVERYONE"});
    w.tiktok.lose_init_answers = 1;
    // 21 MiB is split into 10 MiB and 11 MiB, so request 1 is the last chunk: it completes the
    // upload and the client doesn't hear of it.
    w.tiktok.fault_plan = [](int n) { return n == 1 ? sp::ChunkFault::keep_then_drop : sp::ChunkFault::none; };
    JobRun run;
    auto result = run(*w.world.state, job.id);
    w.tiktok.fault_plan = nullptr;
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    EXPECT_EQ(inits(w.platforms.tiktok), 2);
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(w.tiktok.last()->sha256, w.digest_of(job));
    EXPECT_EQ(result->post_id, std::to_string(7300000000000000000ULL + std::stoull(w.tiktok.last()->upload_id)));

    // 3 MiB is a single chunk, so the first run completes the upload, loses the answer and is
    // paused, all on the same request. The saved session can't yet say that the file is in.
    Job other = w.make_job(Platform::tiktok, 3 * kMiB, {.caption = "d", .privacy = "PUBLIC_TO_EVERYONE"});
    JobRun stopped;
    w.tiktok.fault_plan = [](int) { return sp::ChunkFault::keep_then_drop; };
    w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) { stopped.control->send(UploadControl::pause); };
    EXPECT_EQ(stopped(*w.world.state, other.id).error(), AppError::paused());
    w.tiktok.fault_plan = nullptr;
    w.tiktok.after_chunk = nullptr;
    w.world.restart();
    JobRun resumed;
    auto again = resumed(*w.world.state, other.id);
    ASSERT_TRUE(again.ok()) << error_message(again.error());
    // The total covers both jobs, so 2 means the resumed run made no new post. The one duplicate
    // shows that the chunk went to the same upload a second time.
    EXPECT_EQ(posts(), 2);
    EXPECT_EQ(w.tiktok.last()->duplicates, 1);
}

TEST(TikTokUpload, AnOldOrRefusedAddressStartsOneNewUploadAndASecondRefusalFails) {
    UploadWorld w;
    // Paused after the first chunk, resumed 3400 s later: the address is too old, so the whole
    // file goes again to a new one, with a token renewed on the way.
    Job job = w.make_job(Platform::tiktok, 25 * kMiB, {.caption = "c", .privacy = "PUBLIC_TO_EVERYONE"});
    JobRun first;
    w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) { first.control->send(UploadControl::pause); };
    EXPECT_EQ(first(*w.world.state, job.id).error(), AppError::paused());
    w.tiktok.after_chunk = nullptr;
    // The clock jumps and the tokens expire while no run is active, so the second run meets an
    // outdated address and an unusable token together and has to get past both.
    w.world.waits.now += 90'000;
    w.platforms.tiktok.expire_tokens();
    JobRun second;
    ASSERT_TRUE(second(*w.world.state, job.id).ok());
    EXPECT_EQ(inits(w.platforms.tiktok), 2);
    EXPECT_EQ(w.tiktok.last()->sha256, w.digest_of(job));
    // The new upload must hold the whole file: the chunk sent to the old address doesn't count
    // towards it, so progress has to go back to 0 with the new address.
    EXPECT_EQ(w.tiktok.last()->received, job.size);

    // TikTok refuses the address mid-way: one new start in the same run.
    Job refused = w.make_job(Platform::tiktok, 25 * kMiB, {.caption = "c", .privacy = "PUBLIC_TO_EVERYONE"});
    int kept = 0;
    w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) {
        // Addresses expire after the first chunk alone. The second chunk is refused, a new init
        // follows, and the new address is left to work.
        if (++kept == 1) w.tiktok.expire_addresses();
    };
    JobRun third;
    ASSERT_TRUE(third(*w.world.state, refused.id).ok());
    // The first job took two inits and this one takes two more, its first and the one new start.
    EXPECT_EQ(inits(w.platforms.tiktok), 4);
    EXPECT_EQ(w.tiktok.last()->sha256, w.digest_of(refused));

    // Refused again after the new start: the job fails.
    Job twice = w.make_job(Platform::tiktok, 25 * kMiB, {.caption = "c", .privacy = "PUBLIC_TO_EVERYONE"});
    // Here the hook spoils each new address as soon as a chunk is in. Chunk 0 is kept, chunk 1
    // refused, a new upload begun, and its chunk 1 refused as well, which uses up the one new
    // start a run may make.
    w.tiktok.after_chunk = [&](const sp::TikTokUploads::Upload&) { w.tiktok.expire_addresses(); };
    JobRun fourth;
    EXPECT_EQ(fourth(*w.world.state, twice.id).error(), AppError::platform("TikTok stopped taking the upload. Try again."));
    w.tiktok.after_chunk = nullptr;
    EXPECT_EQ(w.stored(twice.id).error, "TikTok stopped taking the upload. Try again.");
}

TEST(TikTokUpload, AnUploadAddressThatIsNotTikToksGetsNoByte) {
    UploadWorld w;
    // Each address but the last breaks one rule: plain http, another port, a user name before the
    // host, a host that merely ends in the same letters, and a host that merely begins with the
    // right name.
    const std::vector<std::string> addresses = {
        "http://open-upload.tiktokapis.com/upload/?upload_id=1",
        "https://open-upload.tiktokapis.com:444/upload/?upload_id=1",
        "https://me@open-upload.tiktokapis.com/upload/?upload_id=1",
        "https://eviltiktokapis.com/upload/?upload_id=1",
        "https://open-upload.tiktokapis.com.evil.example/upload/",
        "",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        w.tiktok.upload_url_override = address;
        Job job = w.make_job(Platform::tiktok, 1000, {.caption = "c", .privacy = "SELF_ONLY"});
        JobRun run;
        EXPECT_EQ(run(*w.world.state, job.id).error(), untrusted_upload_address_error());
        // The address is checked before it is saved, so a later resume can't pick it up from the
        // session.
        EXPECT_FALSE(w.stored(job.id).session.contains("uploadUrl"));
    }
    w.tiktok.upload_url_override.reset();
    // The jobs share one log, so this single check covers all the addresses: no chunk request
    // reached the upload path.
    EXPECT_TRUE(chunk_ranges(w.platforms.tiktok).empty());
}

// Underscores in the reason become spaces for the reader, and a reason that isn't text is replaced
// by "no reason given" rather than failing the parse. Processing that outlasts the polls ends as a
// success with a note, because the file is already with TikTok.
TEST(TikTokUpload, TikToksFailureAndEndlessProcessingEndTheRun) {
    UploadWorld w;
    struct Case {
        nlohmann::json final_data;
        int processing;
        std::optional<std::string> error;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {{{"status", "FAILED"}, {"fail_reason", "duration_check_failed"}}, 0,
         "TikTok couldn't post it: duration check failed.", {}},
        {{{"status", "FAILED"}, {"fail_reason", 5}}, 0, "TikTok couldn't post it: no reason given.", {}},
        {nullptr, 1000, std::nullopt, {"TikTok is still working on it. It will appear on your profile when it's ready."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.final_data.dump());
        if (c.final_data.is_null()) w.tiktok.final_data.reset();
        else w.tiktok.final_data = c.final_data;
        w.tiktok.processing_polls = c.processing;
        Job job = w.make_job(Platform::tiktok, 1000, {.caption = "c", .privacy = "PUBLIC_TO_EVERYONE"});
        const std::size_t waits_before = w.world.waits.seconds().size();
        JobRun run;
        auto result = run(*w.world.state, job.id);
        Job stored = w.stored(job.id);
        if (c.error) {
            EXPECT_EQ(result.error(), AppError::platform(*c.error));
            // The session still says the file was sent, so the failure is recorded as one of
            // processing and not of sending.
            EXPECT_EQ(stored.session["uploaded"], true);
        } else {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result->post_id, stored.session["publishId"]);
            auto waits = w.world.waits.seconds();
            // The run gives up after 80 pauses although 1000 polls would still say processing. The
            // pauses fit 3 + 2i seconds with a ceiling of 30: i = 13 gives 29, and i = 14 would
            // give 31 and is cut to 30. The count is asserted first because the checks below index
            // into the list.
            ASSERT_EQ(waits.size() - waits_before, 80u);
            EXPECT_EQ(waits[waits_before], 3);
            EXPECT_EQ(waits[waits_before + 13], 29);
            EXPECT_EQ(waits[waits_before + 14], 30);
            EXPECT_EQ(waits.back(), 30);
        }
        EXPECT_EQ(stored.notes, c.notes);
    }
}

TEST(TikTokUploadFaults, SeededRunsEndPublishedWithTheSourceBytes) {
    UploadWorld w;
    int disturbed = 0;
    // A file of 45 MiB + 99 bytes makes four chunks, the last of them 15 MiB + 99 long. The sum
    // over the seeds is checked, not each seed, so one run may pass undisturbed, but the test
    // fails if none met a fault.
    for (unsigned seed = 1; seed <= 5; ++seed) disturbed += seeded_fault_run(w, Platform::tiktok, seed, 45 * kMiB + 99, 15 * kMiB + 99);
    EXPECT_GT(disturbed, 0);
}

TEST(TikTokUploadFaults, KilledAndRestartedRunsEndPublishedWithTheSourceBytes) {
    UploadWorld w;
    int kills = 0;
    // The kills are summed for the same reason: without at least one, the runs would prove nothing
    // about restarting.
    for (unsigned seed = 1; seed <= 3; ++seed) kills += seeded_kill_run(w, Platform::tiktok, seed, 45 * kMiB + 99, 15 * kMiB + 99);
    EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace social_test
