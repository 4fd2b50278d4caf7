/*
 * Checks how upload jobs are steered from outside a run: commands by id, the list, pick-up after a
 * restart, removal along with an account, and the notice about an unreadable list. A test builds
 * an UploadWorld, stores jobs in it and, where a job has to run, installs a routine that takes the
 * place of the platform upload. Runners work in the background, so those tests call
 * wait_for_upload_runners before reading the stored job or the recorded events. Where a command
 * must meet a running job, a Gate holds the routine still until the command has been given.
 */
#include "social/uploads/job_commands.hpp"

#include "social/accounts.hpp"
#include "upload_world.hpp"

namespace upload_test {
namespace {

PostResult posted() { return PostResult{.post_id = "p1"}; }

// Stores a job that looks as if it had already run. The sent count and session differ from their
// defaults so that a command which drops progress shows up, and an error is set for the failed
// state alone. The returned copy serves as the "before" in comparisons.
Job with_state(UploadWorld& w, const std::string& id, UploadState state) {
    Job job = w.queued(id, w.video(id + ".mp4"));
    job.state = state;
    job.error = state == UploadState::failed ? std::optional<std::string>("bad") : std::nullopt;
    job.sent = 4;
    job.session = {{"k", "v"}};
    save_upload_job(*w.state, job);
    return job;
}

TEST(UploadJobCommands, AnUnknownActionIsRefused) {
    UploadWorld w;
    // The match is exact, so a capital letter is enough to be refused. No job "a" exists here,
    // which shows the action is judged before the job is looked up.
    for (const char* action : {"Pause", "stop", ""}) {
        auto done = control_upload_job(w.state, "a", action, w.notifier());
        ASSERT_FALSE(done) << action;
        EXPECT_EQ(error_message(done.error()), "Unknown action.");
    }
}

TEST(UploadJobCommands, ActionsOnJobsWithoutARunnerFollowTheirState) {
    struct Case {
        const char* action;
        UploadState before;
        std::optional<UploadState> after;  // none: removed
        bool announced;
    };
    // With no runner to signal, pause leaves an uploading job as it is. Cancel ends a paused or
    // queued job but leaves failed and done ones alone, and resume doesn't revive what is done or
    // cancelled.
    const std::vector<Case> cases = {
        {"pause", UploadState::uploading, UploadState::uploading, false},
        {"cancel", UploadState::paused, UploadState::cancelled, true},
        {"cancel", UploadState::queued, UploadState::cancelled, true},
        {"cancel", UploadState::failed, UploadState::failed, false},
        {"cancel", UploadState::done, UploadState::done, false},
        {"resume", UploadState::done, UploadState::done, false},
        {"resume", UploadState::cancelled, UploadState::cancelled, false},
        {"forget", UploadState::done, std::nullopt, false},
        {"forget", UploadState::paused, std::nullopt, false},
    };
    for (const Case& c : cases) {
        UploadWorld w;
        Job before = with_state(w, "a", c.before);
        // Moving the clock makes a rewrite visible: a cancelled job must carry the old time plus
        // 10, an untouched one the old time.
        w.clock.now += 10;
        ASSERT_TRUE(control_upload_job(w.state, "a", c.action, w.notifier()));
        auto after = find_upload_job(*w.state, "a");
        ASSERT_EQ(after.has_value(), c.after.has_value()) << c.action;
        if (after) {
            EXPECT_EQ(after->state, *c.after) << c.action << " " << upload_state_text(c.before);
            EXPECT_EQ(after->updated, c.announced ? before.updated + 10 : before.updated) << c.action;
        }
        EXPECT_EQ(w.events.states().size(), c.announced ? 1u : 0u) << c.action;
        // An id that names no job changes nothing.
        ASSERT_TRUE(control_upload_job(w.state, "nobody", c.action, w.notifier()));
    }
}

TEST(UploadJobCommands, ResumingAFailedJobQueuesItKeepingItsProgressAndRunsIt) {
    UploadWorld w;
    std::optional<Job> seen;
    w.routine([&](UploadContext& c) -> Result<PostResult> {
        seen = c.job;
        return posted();
    });
    with_state(w, "a", UploadState::failed);
    ASSERT_TRUE(control_upload_job(w.state, "a", "resume", w.notifier()));
    ASSERT_TRUE(wait_for_upload_runners(*w.state, std::chrono::seconds(60)));
    ASSERT_TRUE(seen);
    // The 4 and the "k" entry come from with_state. Losing either would make a resumed upload
    // start over, while the old error has to go.
    EXPECT_EQ(seen->sent, 4u);
    EXPECT_EQ(session_text(*seen, "k"), "v");
    EXPECT_FALSE(seen->error);
    EXPECT_EQ(w.stored("a").state, UploadState::done);
    EXPECT_EQ(w.events.states(), (std::vector<std::string>{"queued", "uploading", "done"}));
}

TEST(UploadJobCommands, PauseAndCancelReachALiveRunnerWhichForgetLeavesAlone) {
    for (const char* action : {"pause", "cancel"}) {
        UploadWorld w;
        Gate gate;
        w.routine([&](UploadContext& c) -> Result<PostResult> {
            gate.enter_and_wait();
            return wait_for_stop(*c.control);
        });
        w.queued("a", w.video("v.mp4"));
        start_upload_runner(w.state, "a", w.notifier());
        // Without this wait the commands could arrive before the routine runs, and the test would
        // no longer be about a live runner.
        ASSERT_TRUE(gate.wait_entered());
        ASSERT_TRUE(control_upload_job(w.state, "a", "forget", w.notifier()));
        EXPECT_TRUE(find_upload_job(*w.state, "a"));
        // The routine is still held at the gate and not yet listening, so the command has to be
        // kept until wait_for_stop reads it.
        ASSERT_TRUE(control_upload_job(w.state, "a", action, w.notifier()));
        gate.release();
        ASSERT_TRUE(wait_for_upload_runners(*w.state, std::chrono::seconds(60)));
        EXPECT_EQ(w.stored("a").state, std::string(action) == "pause" ? UploadState::paused : UploadState::cancelled);
    }
}

TEST(UploadJobCommands, TheListIsNewestFirstAndStableForEqualTimes) {
    UploadWorld w;
    std::string file = w.video("v.mp4");
    // Expected order: 9 first, then the two 5s in the order they were added, then -1, which must
    // sort as a negative number and not as a huge unsigned one.
    for (auto [id, created] : std::vector<std::pair<std::string, std::int64_t>>{{"a", 5}, {"b", 9}, {"c", 5}, {"d", -1}}) {
        Job job = w.queued(id, file);
        job.created = created;
        save_upload_job(*w.state, job);
    }
    std::vector<std::string> ids;
    for (const auto& view : list_upload_jobs(*w.state)) ids.push_back(view["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST(UploadJobCommands, AfterARestartUnfinishedJobsRunAndPausedOnesWait) {
    UploadWorld w;
    w.routine([](UploadContext&) -> Result<PostResult> { return posted(); });
    for (UploadState s : {UploadState::uploading, UploadState::paused, UploadState::failed, UploadState::processing})
        with_state(w, std::string(upload_state_text(s)), s);
    w.restart();
    w.routine([](UploadContext&) -> Result<PostResult> { return posted(); });
    // Uploading and processing count as cut short and run again. A failed job waits like a paused
    // one until it is resumed by a command.
    resume_unfinished_uploads(w.state, w.notifier());
    ASSERT_TRUE(wait_for_upload_runners(*w.state, std::chrono::seconds(60)));
    EXPECT_EQ(w.stored("uploading").state, UploadState::done);
    EXPECT_EQ(w.stored("processing").state, UploadState::done);
    EXPECT_EQ(w.stored("paused").state, UploadState::paused);
    EXPECT_EQ(w.stored("failed").state, UploadState::failed);
}

TEST(UploadJobCommands, DisconnectingAnAccountCancelsItsRunnerAndRemovesItsJobs) {
    UploadWorld w;
    install_upload_hooks(w.state);
    w.connect("tiktok:1", Platform::tiktok);
    Gate gate;
    w.routine([&](UploadContext& c) -> Result<PostResult> {
        gate.enter_and_wait();
        return wait_for_stop(*c.control);
    });
    w.queued("running", w.video("v.mp4"));
    with_state(w, "finished", UploadState::done);
    // A job of another platform, which must outlive the disconnect.
    Job other = w.queued("other", w.video("o.mp4"), Platform::x);
    other.state = UploadState::done;
    save_upload_job(*w.state, other);
    start_upload_runner(w.state, "running", w.notifier());
    ASSERT_TRUE(gate.wait_entered());
    // The routine can't end before the gate opens, so disconnecting must not wait for the runner.
    ASSERT_TRUE(social_disconnect(*w.state, "tiktok:1"));
    gate.release();
    ASSERT_TRUE(wait_for_upload_runners(*w.state, std::chrono::seconds(60)));
    // Read after the runner has ended: its last save must not bring the removed job back.
    auto jobs = snapshot_upload_jobs(*w.state);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, "other");
}

TEST(UploadJobCommands, AListThatWasPutAsideIsToldOnce) {
    UploadWorld w;
    std::vector<std::string> told;
    auto sink = [&](std::string_view name, nlohmann::ordered_json payload) {
        told.push_back(std::string(name) + " " + payload["message"].get<std::string>());
    };
    tell_upload_store_notice(*w.state, sink);
    EXPECT_TRUE(told.empty());
    w.restart();
    // A lone brace is no readable list. It is written after the restart, so the notice can come
    // only from a read made later, and the second call must stay silent.
    test_support::write_text(w.state->uploads_file, "{");
    tell_upload_store_notice(*w.state, sink);
    tell_upload_store_notice(*w.state, sink);
    EXPECT_EQ(told, std::vector<std::string>{"social-upload-notice " + std::string(kUploadsSetAsideNotice)});
}

}  // namespace
}  // namespace upload_test
