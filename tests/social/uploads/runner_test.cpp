/*
 * Drives the runner through the life of a job with a replaced platform routine, a controlled clock
 * and recorded events. A test saves its changes to a job before starting the runner and afterwards
 * reads the job back, because the runner works from the store and not from the test's copy. The
 * routine is reached only if the job exists, is unfinished and has an unchanged video, and what it
 * returns decides the final state. The session is kept through success, pause, cancellation and
 * failure.
 */
#include "social/uploads/runner.hpp"

#include <filesystem>

#include <sys/time.h>

#include "upload_world.hpp"

namespace upload_test {
namespace {

PostResult posted() { return PostResult{.post_id = "p1", .url = "https://example.com/p1"}; }

TEST(UploadRunner, ASuccessfulJobIsDoneWithEverythingSent) {
    UploadWorld w;
    w.connect("tiktok:1", Platform::tiktok);
    w.routine([](UploadContext& c) -> Result<PostResult> {
        // Fewer bytes than the video holds, so sent can equal size at the end only if the runner
        // fills it in.
        c.job.sent = 10;
        set_session_text(c.job, "uploadUrl", "https://u.example/1");
        report_upload_progress(c);
        return posted();
    });
    Job job = w.queued("a", w.video("v.mp4"));
    // An error left by an earlier run has to be gone once the job succeeds.
    job.error = "earlier";
    save_upload_job(*w.state, job);
    Job done = w.run_to_end("a");
    EXPECT_EQ(done.state, UploadState::done);
    EXPECT_EQ(done.sent, done.size);
    EXPECT_FALSE(done.error);
    EXPECT_EQ(done.result, posted());
    EXPECT_EQ(session_text(done, "uploadUrl"), "https://u.example/1");
    // The first "uploading" comes from the runner as it starts, the second from the routine's own
    // report and "done" from the end of the run.
    EXPECT_EQ(w.events.states(), (std::vector<std::string>{"uploading", "uploading", "done"}));
}

TEST(UploadRunner, EachOutcomeEndsTheJobInItsState) {
    struct Case {
        AppError error;
        UploadState state;
        std::optional<std::string> message;
    };
    // A pause or a cancellation leaves no message on the job; a failure stores the sentence that
    // explains it.
    const std::vector<Case> cases = {
        {AppError::paused(), UploadState::paused, std::nullopt},
        {AppError::cancelled(), UploadState::cancelled, std::nullopt},
        {AppError::network(), UploadState::failed, "Mirvane can't reach the internet. Check your connection."},
    };
    for (const Case& c : cases) {
        UploadWorld w;
        w.routine([&](UploadContext& ctx) -> Result<PostResult> {
            // The routine doesn't report this change itself. It has to reach the store with the
            // final save, even though the routine returns an error.
            set_session_text(ctx.job, "kept", "yes");
            return c.error;
        });
        w.queued("a", w.video("v.mp4"));
        Job end = w.run_to_end("a");
        EXPECT_EQ(end.state, c.state);
        EXPECT_EQ(end.error, c.message);
        EXPECT_EQ(session_text(end, "kept"), "yes");
    }
}

TEST(UploadRunner, AVideoThatChangedOrVanishedFailsWithoutUploading) {
    // The video is removed, given another modification time, or rewritten at the same length. The
    // loop treats index 2 specially, so the order of the entries matters.
    const std::vector<std::function<void(const std::string&)>> changes = {
        [](const std::string& path) { std::filesystem::remove(path); },
        [](const std::string& path) {
            // utimes takes the access time first and the modification time second.
            struct timeval times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
            ::utimes(path.c_str(), times);
        },
        [](const std::string& path) { test_support::write_text(path, std::string(999, 'v') + "w"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        UploadWorld w;
        bool ran = false;
        w.routine([&](UploadContext&) -> Result<PostResult> {
            ran = true;
            return posted();
        });
        std::string file = w.video("v.mp4");
        Job job = w.queued("a", file);
        if (i == 2) {
            // The same size and time, other bytes: only the fingerprint tells.
            set_session_text(job, kSourceFingerprintMember, "0000");
            save_upload_job(*w.state, job);
        }
        // The file changes after the job is queued and before its runner starts, so the job still
        // describes the earlier file.
        changes[i](file);
        Job end = w.run_to_end("a");
        EXPECT_FALSE(ran) << i;
        EXPECT_EQ(end.state, UploadState::failed) << i;
        EXPECT_EQ(end.error, std::optional<std::string>(kVideoChangedMessage)) << i;
        // No "uploading" comes first: the video is checked before the job is announced as started.
        EXPECT_EQ(w.events.states(), std::vector<std::string>{"failed"}) << i;
    }
}

TEST(UploadRunner, WaitsForTheScheduleOnlyWhereThePlatformCannotScheduleItself) {
    struct Case {
        Platform platform;
        bool waits;
    };
    for (const Case& c : std::vector<Case>{{Platform::tiktok, true},
                                          {Platform::linkedin, true},
                                          {Platform::youtube, false},
                                          {Platform::facebook, false}}) {
        UploadWorld w;
        std::int64_t began = 0;
        w.routine([&](UploadContext& ctx) -> Result<PostResult> {
            began = ctx.social.net.waits.now();
            return posted();
        });
        Job job = w.queued("a", w.video("v.mp4"), c.platform);
        std::int64_t publish_at = w.clock.now + 600;
        job.request.publish_at = publish_at;
        save_upload_job(*w.state, job);
        Job end = w.run_to_end("a");
        EXPECT_EQ(end.state, UploadState::done);
        if (c.waits) {
            // The 600 seconds are slept in ten steps of 60, and the clock stands exactly at
            // publish_at when the routine begins. The parentheses give ten elements of 60; braces
            // would give the two elements 10 and 60.
            EXPECT_EQ(w.clock.slept, std::vector<std::int64_t>(10, 60));
            EXPECT_EQ(began, publish_at);
            EXPECT_EQ(w.events.states().front(), "waiting");
        } else {
            // Here the routine is called with publish_at still 600 seconds away.
            EXPECT_TRUE(w.clock.slept.empty());
            EXPECT_EQ(w.events.states().front(), "uploading");
        }
    }
}

TEST(UploadRunner, APauseWhileWaitingPausesAndAResumeWaitsForTheRest) {
    UploadWorld w;
    Job job = w.queued("a", w.video("v.mp4"));
    job.request.publish_at = w.clock.now + 90;
    save_upload_job(*w.state, job);
    // The first sleep is interrupted by a pause sent from inside it.
    bool paused = false;
    // The wrapper keeps a copy of the original sleep; looking it up in the state later would make
    // the wrapper call itself. exchange returns the old flag, so the pause is sent on the first
    // call only and later sleeps go straight through.
    w.state->net.waits.sleep = [&, sleep = w.state->net.waits.sleep](std::chrono::nanoseconds d,
                                                                     const ControlChannel* control) -> Result<void> {
        if (!std::exchange(paused, true)) (void)signal_upload_job(*w.state, "a", UploadControl::pause);
        return sleep(d, control);
    };
    w.routine([](UploadContext&) -> Result<PostResult> { return posted(); });
    EXPECT_EQ(w.run_to_end("a").state, UploadState::paused);
    w.clock.now += 30;
    Job resumed = w.stored("a");
    resumed.state = UploadState::queued;
    save_upload_job(*w.state, resumed);
    EXPECT_EQ(w.run_to_end("a").state, UploadState::done);
    // The wait is worked out afresh from publish_at: 30 of the 90 seconds passed while the job was
    // paused, so one sleep of 60 is left. The interrupted sleep isn't in the list.
    EXPECT_EQ(w.clock.slept, std::vector<std::int64_t>{60});
}

TEST(UploadRunner, AJobThatIsGoneOrFinishedIsLeftAlone) {
    UploadWorld w;
    bool ran = false;
    w.routine([&](UploadContext&) -> Result<PostResult> {
        ran = true;
        return posted();
    });
    Job job = w.queued("done", w.video("v.mp4"));
    job.state = UploadState::done;
    save_upload_job(*w.state, job);
    // Read after the last save, so a difference at the end could come only from a runner.
    std::string before = test_support::read_text(w.state->uploads_file);
    w.run_to_end("done");
    start_upload_runner(w.state, "nobody", w.notifier());
    // Without this wait the checks below could pass merely because a runner had not got far yet.
    ASSERT_TRUE(wait_for_upload_runners(*w.state, std::chrono::seconds(60)));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(w.events.states().empty());
    EXPECT_EQ(test_support::read_text(w.state->uploads_file), before);
}

TEST(UploadRunner, ARunnerStartsOncePerJob) {
    UploadWorld w;
    Gate gate;
    int runs = 0;
    w.routine([&](UploadContext&) -> Result<PostResult> {
        ++runs;
        gate.enter_and_wait();
        return posted();
    });
    w.queued("a", w.video("v.mp4"));
    start_upload_runner(w.state, "a", w.notifier());
    // The second start has to come while the first run is held inside the routine, or it would not
    // be a duplicate.
    ASSERT_TRUE(gate.wait_entered());
    start_upload_runner(w.state, "a", w.notifier());
    gate.release();
    ASSERT_TRUE(wait_for_upload_runners(*w.state, std::chrono::seconds(60)));
    EXPECT_EQ(runs, 1);
}

TEST(UploadRunner, ContextHelpersReadAndWriteTheSession) {
    Job job;
    // A null session reads as having no members, and the first write turns it into an object.
    job.session = nullptr;
    EXPECT_EQ(session_text(job, "a"), std::nullopt);
    set_session_flag(job, "done");
    EXPECT_EQ(job.session, nlohmann::json({{"done", true}}));
    job.session["t"] = "x";
    job.session["n"] = 1;
    EXPECT_EQ(session_text(job, "t"), "x");
    // A member that isn't text counts as absent; it is neither converted nor an error.
    EXPECT_EQ(session_text(job, "n"), std::nullopt);
    add_job_note(job, "one");
    add_job_note(job, "one");
    add_job_note(job, "two");
    EXPECT_EQ(job.notes, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace upload_test
