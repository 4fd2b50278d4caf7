/*
 * Exercises the job list, which is held in memory and mirrored in a file. Restarting the world
 * forces a reload, which shows what really reached the file, and comparing the file's bytes shows
 * whether a call wrote at all. Two kinds of save are kept apart: a plain save adds a job it
 * doesn't know, while the ones for a running job refuse it. Saving progress may also leave the
 * file behind the list in memory, as the registry's interval allows.
 */
#include "social/uploads/store.hpp"

#include <chrono>
#include <filesystem>
#include <functional>

#include "upload_world.hpp"

namespace upload_test {
namespace {

// directory_iterator promises no order, so the names are sorted to let a test refer to them by
// index.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UploadJobStore, SavesAppendNewJobsAndReplaceKnownOnesInPlace) {
    UploadWorld w;
    std::string file = w.video("v.mp4");
    w.queued("a", file);
    w.queued("b", file);
    Job changed = w.stored("a");
    changed.sent = 5;
    save_upload_job(*w.state, changed);
    auto jobs = snapshot_upload_jobs(*w.state);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, "a");
    EXPECT_EQ(jobs[0].sent, 5u);
    EXPECT_EQ(jobs[1].id, "b");
    // From here the jobs come from the file, so the comparison covers what was written and read
    // back.
    w.restart();
    EXPECT_EQ(snapshot_upload_jobs(*w.state), jobs);
}

TEST(UploadJobStore, AChangeThatChangesNothingWritesNothing) {
    UploadWorld w;
    w.queued("a", w.video("v.mp4"));
    // With the file gone, any write would show itself by creating it again.
    std::filesystem::remove(w.state->uploads_file);
    save_upload_job(*w.state, w.stored("a"));
    (void)snapshot_upload_jobs(*w.state);
    EXPECT_FALSE(std::filesystem::exists(w.state->uploads_file));
}

TEST(UploadJobStore, LoadingAloneNeverRewritesTheFile) {
    UploadWorld w;
    w.queued("a", w.video("v.mp4"));
    // JSON ignores this padding, so the list loads as before, but writing it out again would lose
    // the extra bytes.
    std::string spaced = "  " + test_support::read_text(w.state->uploads_file) + "\n";
    test_support::write_text(w.state->uploads_file, spaced);
    w.restart();
    EXPECT_EQ(snapshot_upload_jobs(*w.state).size(), 1u);
    EXPECT_EQ(test_support::read_text(w.state->uploads_file), spaced);
}

TEST(UploadJobStore, AnUnreadableFileIsPutAsideAndTheUserToldOnce) {
    UploadWorld w;
    // This is well-formed JSON but not a complete job, so it is the reading of jobs that fails,
    // not the parsing of text.
    test_support::write_text(w.state->uploads_file, R"([{"id":"broken"}])");
    EXPECT_TRUE(snapshot_upload_jobs(*w.state).empty());
    EXPECT_EQ(take_upload_store_notice(*w.state), std::optional<std::string>(kUploadsSetAsideNotice));
    EXPECT_EQ(take_upload_store_notice(*w.state), std::nullopt);
    // The next save starts a new file under the usual name, beside the one put aside, whose bytes
    // must be unchanged.
    w.queued("a", w.video("v.mp4"));
    auto names = files_in(w.state->folder);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "uploads.json");
    EXPECT_TRUE(names[1].starts_with("uploads.json.unreadable-"));
    EXPECT_EQ(test_support::read_text(w.state->folder + "/" + names[1]), R"([{"id":"broken"}])");
}

TEST(UploadJobStore, AMissingFileIsAnEmptyListWithNothingToTell) {
    UploadWorld w;
    EXPECT_TRUE(snapshot_upload_jobs(*w.state).empty());
    EXPECT_EQ(take_upload_store_notice(*w.state), std::nullopt);
}

TEST(UploadJobStore, ARunnerSaveDoesNotBringBackARemovedJob) {
    UploadWorld w;
    Job job = w.queued("a", w.video("v.mp4"));
    remove_upload_job(*w.state, "a");
    // job is a copy that outlives the removal, as a runner's copy would. False says that the store
    // has no such job and took nothing.
    EXPECT_FALSE(replace_upload_job(*w.state, job));
    EXPECT_FALSE(find_upload_job(*w.state, "a"));
}

// Bytes sent alone may wait for the file, which a crash then lacks; anything a restart resumes
// from (the session, the state) reaches the file at once, carrying the progress with it.
TEST(UploadJobStore, ProgressAloneWaitsForTheFileWhileEveryOtherChangeIsWrittenAtOnce) {
    UploadWorld w;
    // An hour won't pass during the test, so a write can't be put down to the interval running
    // out.
    upload_registry(*w.state).progress_write_interval = std::chrono::hours(1);
    Job job = w.queued("a", w.video("v.mp4"));
    // Gives an empty job unless the file parses to exactly one, so a bad file shows up as a failed
    // comparison.
    auto on_disk = [&] {
        auto jobs = parse_upload_jobs(test_support::read_text(w.state->uploads_file));
        return jobs && jobs->size() == 1 ? (*jobs)[0] : Job{};
    };
    const std::string written = test_support::read_text(w.state->uploads_file);

    job.sent = 8;
    // A newer update time goes along with progress and doesn't force a write either.
    job.updated += 5;
    EXPECT_TRUE(save_upload_progress(*w.state, job));
    EXPECT_EQ(test_support::read_text(w.state->uploads_file), written);
    EXPECT_EQ(w.stored("a").sent, 8u) << "the list in memory is the truth";

    struct Change {
        const char* what;
        std::function<void(Job&)> apply;
    };
    const std::vector<Change> changes = {
        {"a session member", [](Job& j) { j.session["uri"] = "https://upload.example/1"; }},
        {"the state", [](Job& j) { j.state = UploadState::processing; }},
        {"a note", [](Job& j) { j.notes.push_back("A note."); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // The changes pile up on one job while sent goes to 16, 24 and 32. Comparing whole jobs
        // shows that each write carries the new byte count too.
        job.sent += 8;
        change.apply(job);
        EXPECT_TRUE(save_upload_progress(*w.state, job));
        EXPECT_EQ(on_disk(), job);
    }

    // A job the store no longer holds is not brought back, progress or not.
    remove_upload_job(*w.state, "a");
    job.sent += 8;
    EXPECT_FALSE(save_upload_progress(*w.state, job));
    EXPECT_FALSE(find_upload_job(*w.state, "a"));
}

TEST(UploadJobStore, WithoutAnIntervalEveryProgressIsWritten) {
    UploadWorld w;
    // With zero there is nothing to wait for: after each of the three saves the file must already
    // hold that count.
    upload_registry(*w.state).progress_write_interval = std::chrono::milliseconds(0);
    Job job = w.queued("a", w.video("v.mp4"));
    for (std::uint64_t sent : {1u, 2u, 3u}) {
        job.sent = sent;
        EXPECT_TRUE(save_upload_progress(*w.state, job));
        auto jobs = parse_upload_jobs(test_support::read_text(w.state->uploads_file));
        ASSERT_TRUE(jobs && jobs->size() == 1);
        EXPECT_EQ((*jobs)[0].sent, sent);
    }
}

}  // namespace
}  // namespace upload_test
