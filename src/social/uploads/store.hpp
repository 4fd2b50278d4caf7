// The upload job store: the job list, loaded from uploads.json on first use and held in memory
// from then on, behind the upload jobs lock; every read and change of a job goes through here.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "social/uploads/job.hpp"
#include "social/uploads/running.hpp"

namespace mirvane_lib::social {

struct SocialState;
struct UploadContext;
using UploadRoutine = std::function<Result<PostResult>(UploadContext&)>;

struct UploadRegistry {
    // "upload jobs lock": held across one read-change-write of the list, its first load and the
    // write of the file.
    std::mutex jobs_lock;
    std::optional<std::vector<Job>> jobs;
    // Set when a file that could not be read was put aside, until the user has been told.
    bool set_aside_untold = false;
    // Progress alone (bytes sent and the time stamp) is written at most once per interval: every
    // routine resumes from its session and the platform's own answer, never from "sent", so a
    // crash that loses a little progress costs nothing, while a synced write per chunk would cost
    // the upload a good share of its speed. Zero writes every report at once.
    std::chrono::milliseconds progress_write_interval{1000};
    // When the file was last written.
    std::chrono::steady_clock::time_point last_write{};
    RunningTable running;
#if MIRVANE_TEST_SEAMS
    // Test builds only: when set, every job runs through this routine instead of its platform's.
    UploadRoutine test_routine;
#endif
};

std::shared_ptr<UploadRegistry> new_upload_registry();
UploadRegistry& upload_registry(SocialState& state);

// One read-change-write of the list; the file is written only when the list's text changed, and a
// failed write is ignored (the list in memory keeps the change).
void update_upload_jobs(SocialState& state, const std::function<void(std::vector<Job>&)>& change);
std::vector<Job> snapshot_upload_jobs(SocialState& state);
std::optional<Job> find_upload_job(SocialState& state, const std::string& id);
// Replaces the first job with the same id in place, or appends the job.
void save_upload_job(SocialState& state, const Job& job);
// Replaces the first job with the same id in place; answers false, changing nothing, when the
// list no longer holds it. The runner saves through this so that a job removed while it ran
// (its account was disconnected) does not come back.
bool replace_upload_job(SocialState& state, const Job& job);
// The runner's progress report: as replace_upload_job, except that a change of "sent" and
// "updated" alone is kept in memory and reaches the file with the next write, at the latest once
// the registry's interval has passed. Any other change (the session, the state, a note) is written
// and synced before this returns, so it is on disk before the bytes it describes are sent.
bool save_upload_progress(SocialState& state, const Job& job);
// Removes every job with the id (forget).
void remove_upload_job(SocialState& state, const std::string& id);

// The sentence the user reads once when uploads.json could not be read and was put aside.
inline constexpr const char* kUploadsSetAsideNotice =
    "Mirvane couldn't read its list of uploads, so it kept the old file aside and started a new list.";
// Answers the notice once after a load that put the file aside; none otherwise.
std::optional<std::string> take_upload_store_notice(SocialState& state);

}  // namespace mirvane_lib::social
