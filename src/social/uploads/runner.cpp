// A runner is the only writer of its job while it lives: the commands reach it through the
// control channel, and every change it makes becomes permanent through one report that saves the
// whole working copy. A job that was removed while its runner worked (its account was
// disconnected) is never brought back by the runner's later saves.
#include "social/uploads/runner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "media/fingerprint.hpp"
#include "social/insights/record.hpp"
#include "social/providers/upload_routines.hpp"
#include "social/store.hpp"
#include "social/uploads/context.hpp"

namespace mirvane_lib::social {

namespace {

std::uint64_t current_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The video must still be the one that was queued: same size, same modification time and, where
// the job kept it, the same fingerprint of its first and last mebibyte.
bool still_the_queued_file(const Job& job) {
    if (file_mtime_secs(job.file) != job.modified || current_size(job.file) != job.size) return false;
    auto kept = session_text(job, kSourceFingerprintMember);
    if (!kept) return true;
    auto now = media::file_fingerprint(job.file);
    return now && now->hex == *kept;
}

bool schedules_itself(Platform platform) {
    switch (platform) {
        case Platform::youtube:
        case Platform::facebook: return true;
        case Platform::tiktok:
        case Platform::instagram:
        case Platform::x:
        case Platform::linkedin: return false;
    }
    return false;
}

Result<void> wait_for_publish_time(UploadContext& context) {
    const Waits& waits = context.social.net.waits;
    std::int64_t publish_at = *context.job.request.publish_at;
    for (std::int64_t now = waits.now(); now < publish_at; now = waits.now()) {
        std::int64_t seconds = std::clamp<std::int64_t>(publish_at - now, 1, 60);
        TRY(waits.sleep(std::chrono::seconds(seconds), context.control_channel()));
    }
    return {};
}

Result<PostResult> run_steps(UploadContext& context) {
    Job& job = context.job;
    if (!still_the_queued_file(job)) return AppError::platform(kVideoChangedMessage);
    job.error.reset();
    if (job.request.publish_at && context.social.net.waits.now() < *job.request.publish_at &&
        !schedules_itself(job.platform)) {
        job.state = UploadState::waiting;
        report_upload_progress(context);
        TRY(wait_for_publish_time(context));
    }
    if (auto stop = stop_requested(*context.control)) return *stop;
    job.state = UploadState::uploading;
    report_upload_progress(context);
    UploadRoutine routine = upload_routine_for(job);
#if MIRVANE_TEST_SEAMS
    if (auto& seam = upload_registry(context.social).test_routine) routine = seam;
#endif
    try {
        return routine(context);
    } catch (const std::exception&) {
        // A routine that met an answer it could not read fails its job instead of the program.
        return bad_data_error();
    }
}

}  // namespace

UploadRoutine upload_routine_for(const Job& job) {
    switch (job.platform) {
        case Platform::youtube: return upload_youtube;
        case Platform::tiktok: return upload_tiktok;
        case Platform::instagram: return upload_instagram;
        case Platform::facebook: return job.request.as_reel ? upload_facebook_reel : upload_facebook_video;
        case Platform::x: return upload_x;
        case Platform::linkedin: return upload_linkedin;
    }
    return upload_youtube;
}

void end_upload_job(Job& job, const Result<PostResult>& outcome) {
    if (outcome) {
        job.state = UploadState::done;
        job.error.reset();
        job.sent = job.size;
        job.result = *outcome;
    } else if (outcome.error().kind == ErrorKind::cancelled) {
        job.state = UploadState::cancelled;
    } else if (outcome.error().kind == ErrorKind::paused) {
        job.state = UploadState::paused;
    } else {
        job.state = UploadState::failed;
        job.error = error_message(outcome.error());
    }
}

void run_upload_job(const std::shared_ptr<SocialState>& state, const std::string& id, ControlReceiver control,
                    const UploadNotifier& notify) {
    RunningTable& running = upload_registry(*state).running;
    std::optional<Job> stored = find_upload_job(*state, id);
    if (!stored || !is_unfinished(stored->state)) {
        running_remove(running, id);
        return;
    }
    UploadContext context{.job = std::move(*stored), .social = *state, .control = std::move(control), .notify = notify};
    Result<PostResult> outcome = run_steps(context);
    Job& job = context.job;
    if (outcome) {
        if (auto account = find_account(*state, job.account))
            record_published_post(*state, *account, job.request, *outcome);
    }
    end_upload_job(job, outcome);
    job.updated = state->net.waits.now();
    if (replace_upload_job(*state, job) && notify) notify(upload_job_view(job));
    context.control.reset();
    running_remove(running, id);
    // A resume that came while this runner was finishing found its entry and started nothing; the
    // job it left queued is taken up here instead of waiting for the next start of the program.
    if (auto after = find_upload_job(*state, id); after && after->state == UploadState::queued)
        start_upload_runner(state, id, notify);
}

void start_upload_runner(const std::shared_ptr<SocialState>& state, const std::string& id, UploadNotifier notify) {
    auto control = running_insert(upload_registry(*state).running, id);
    if (!control) return;
    std::thread([state, id, control = std::move(*control), notify = std::move(notify)]() mutable {
        run_upload_job(state, id, std::move(control), notify);
    }).detach();
}

bool signal_upload_job(SocialState& state, const std::string& id, UploadControl value) {
    return running_signal(upload_registry(state).running, id, value);
}

bool wait_for_upload_runners(SocialState& state, std::chrono::milliseconds limit) {
    RunningTable& running = upload_registry(state).running;
    std::unique_lock hold(running.lock);
    return running.removed.wait_for(hold, limit, [&] { return running.entries.empty(); });
}

}  // namespace mirvane_lib::social
