// The commands never change a job that has a live runner except through its control channel, so
// the runner stays the only writer of a running job; a job without one is changed here directly.
#include "social/uploads/job_commands.hpp"

#include <algorithm>
#include <set>

#include "social/store.hpp"
#include "social/uploads/runner.hpp"
#include "social/uploads/store.hpp"

namespace mirvane_lib::social {

nlohmann::ordered_json list_upload_jobs(SocialState& state) {
    std::vector<JobView> views;
    for (const Job& job : snapshot_upload_jobs(state)) views.push_back(upload_job_view(job));
    // The sort must be stable: jobs with equal "created" compare as equal, and std::sort could
    // swap them from one call to the next.
    std::stable_sort(views.begin(), views.end(), [](const JobView& a, const JobView& b) { return a.created > b.created; });
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const JobView& view : views) list.push_back(job_view_to_json(view));
    return list;
}

namespace {

void resume(const std::shared_ptr<SocialState>& state, const std::string& id, const UploadNotifier& notify) {
    std::optional<Job> job = find_upload_job(*state, id);
    // A job that is queued or in progress is left alone, so a second resume in a row does not
    // queue it again. Done and cancelled jobs cannot be resumed.
    if (!job || (job->state != UploadState::paused && job->state != UploadState::failed)) return;
    // The bytes sent and the session are kept; the state and the old error are all that is reset.
    job->state = UploadState::queued;
    job->error.reset();
    // Saved before the runner starts, because start_upload_runner receives just the id and not
    // this changed copy.
    save_upload_job(*state, *job);
    if (notify) notify(upload_job_view(*job));
    start_upload_runner(state, id, notify);
}

void cancel(SocialState& state, const std::string& id, const UploadNotifier& notify) {
    // When the signal was delivered, the runner owns the job and records the end of it; writing
    // here as well would make two writers. The rest handles a job without a live runner, such as a
    // paused one.
    if (signal_upload_job(state, id, UploadControl::cancel)) return;
    std::optional<Job> job = find_upload_job(state, id);
    // Keeps a done, failed or already cancelled job in the state it ended in.
    if (!job || !is_unfinished(job->state)) return;
    job->state = UploadState::cancelled;
    job->updated = state.net.waits.now();
    save_upload_job(state, *job);
    if (notify) notify(upload_job_view(*job));
}

void forget(SocialState& state, const std::string& id) {
    // A job with a live runner stays in the list, so it has to be paused or cancelled before it
    // can be forgotten.
    if (running_has(upload_registry(state).running, id)) return;
    remove_upload_job(state, id);
}

}  // namespace

Result<void> control_upload_job(const std::shared_ptr<SocialState>& state, const std::string& id,
                                const std::string& action, const UploadNotifier& notify) {
    if (action == "pause")
        (void)signal_upload_job(*state, id, UploadControl::pause);
    else if (action == "resume")
        resume(state, id, notify);
    else if (action == "cancel")
        cancel(*state, id, notify);
    else if (action == "forget")
        forget(*state, id);
    else
        return AppError::invalid("Unknown action.");
    return {};
}

void resume_unfinished_uploads(const std::shared_ptr<SocialState>& state, const UploadNotifier& notify) {
    for (const Job& job : snapshot_upload_jobs(*state))
        if (is_unfinished(job.state) && job.state != UploadState::paused) start_upload_runner(state, job.id, notify);
}

void forget_account_uploads(SocialState& state, const std::vector<std::string>& keys) {
    std::set<std::string> gone(keys.begin(), keys.end());
    // The runners are signalled before the jobs go. A runner that reports after the removal finds
    // its job gone from the store, so report_upload_progress neither saves nor announces it.
    for (const Job& job : snapshot_upload_jobs(state))
        if (gone.count(job.account) != 0) (void)signal_upload_job(state, job.id, UploadControl::cancel);
    update_upload_jobs(state, [&](std::vector<Job>& jobs) {
        // Matches by account and not by the ids of the snapshot above, so a job added in between
        // is removed as well.
        std::erase_if(jobs, [&](const Job& j) { return gone.count(j.account) != 0; });
    });
}

void tell_upload_store_notice(SocialState& state, const EventSink& emit) {
    auto notice = take_upload_store_notice(state);
    if (!notice || !emit) return;
    nlohmann::ordered_json payload;
    payload["message"] = *notice;
    try {
        emit("social-upload-notice", std::move(payload));
    } catch (...) {
        // A notice that cannot be shown changes nothing.
    }
}

void install_upload_hooks(const std::shared_ptr<SocialState>& state) {
    // The hook lives inside the state, so it must not keep the state alive.
    std::weak_ptr<SocialState> weak = state;
    register_accounts_gone(*state, [weak](const std::vector<std::string>& keys) {
        // The lock holds the state for the length of the clean-up; if the state is already gone,
        // the hook does nothing.
        if (auto held = weak.lock()) forget_account_uploads(*held, keys);
    });
}

}  // namespace mirvane_lib::social
