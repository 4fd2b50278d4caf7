// One run of a stored upload job through its platform's routine, carried the way the runner
// carries it: set to uploading and saved, the routine, then done, paused, cancelled or failed and
// saved again. The runner's own checks (the file unchanged, the scheduled time) are left out, so a
// test reaches the routine at once, can stop it from a stand-in's hook and can restart the
// program's state from its files between runs.
#pragma once

#include <string>

#include "social/uploads/context.hpp"
#include "social/uploads/runner.hpp"
#include "social/uploads/store.hpp"

namespace social_test {

struct RoutineRun {
    mirvane_lib::social::Job job;  // as the run saved it last
    mirvane_lib::Result<mirvane_lib::social::PostResult> outcome;
};

inline RoutineRun run_routine_once(mirvane_lib::social::SocialState& state, const std::string& id,
                                   mirvane_lib::social::ControlReceiver control,
                                   mirvane_lib::social::UploadNotifier notify) {
    using namespace mirvane_lib;
    using namespace mirvane_lib::social;
    UploadContext context{.job = find_upload_job(state, id).value(), .social = state, .control = std::move(control),
                          .notify = std::move(notify)};
    context.job.state = UploadState::uploading;
    context.job.error.reset();
    report_upload_progress(context);
    Result<PostResult> outcome = upload_routine_for(context.job)(context);
    end_upload_job(context.job, outcome);
    report_upload_progress(context);
    return RoutineRun{.job = std::move(context.job), .outcome = std::move(outcome)};
}

}  // namespace social_test
