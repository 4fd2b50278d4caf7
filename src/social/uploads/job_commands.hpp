// What the job commands do to the job list and the live runners: listing, pause, resume, cancel
// and forget, the taking up of unfinished jobs after a start, and the clean-up of a disconnected
// account's jobs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/uploads/running.hpp"

namespace mirvane_lib::social {

struct SocialState;

// The views of every job, newest first; jobs made in the same second keep their list order.
nlohmann::ordered_json list_upload_jobs(SocialState& state);

// "pause", "resume", "cancel" or "forget" (exactly); anything else is the error invalid
// "Unknown action.". An id that names no job, or an action that does not apply, changes nothing.
Result<void> control_upload_job(const std::shared_ptr<SocialState>& state, const std::string& id,
                                const std::string& action, const UploadNotifier& notify);

// Starts a runner for every queued, waiting, uploading or processing job, in list order.
void resume_unfinished_uploads(const std::shared_ptr<SocialState>& state, const UploadNotifier& notify);

// Cancels the live runners of the accounts' jobs, then removes all of their jobs.
void forget_account_uploads(SocialState& state, const std::vector<std::string>& keys);

// When the list of uploads could not be read and was put aside, tells the user once through the
// "social-upload-notice" event ({"message": ...}).
void tell_upload_store_notice(SocialState& state, const EventSink& emit);

// Has the accounts' disconnection clean their jobs up.
void install_upload_hooks(const std::shared_ptr<SocialState>& state);

}  // namespace mirvane_lib::social
