// The runner of one upload job: it makes sure the video is still the queued one, waits for the
// scheduled time where the platform cannot schedule a post itself, hands the job to its
// platform's routine and saves how the job ended. Each runner has a thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "social/control.hpp"
#include "social/uploads/running.hpp"
#include "social/uploads/store.hpp"

namespace mirvane_lib::social {

struct SocialState;

inline constexpr const char* kVideoChangedMessage = "The video changed or moved since it was queued. Publish it again.";
// The session member that holds the fingerprint of the video as it was queued.
inline constexpr const char* kSourceFingerprintMember = "sourceFingerprint";

// The platform routine for the job: by platform, and for Facebook by the request's "asReel".
UploadRoutine upload_routine_for(const Job& job);

// Sets where the job ends from its routine's outcome: done with the post and every byte sent,
// cancelled, paused, or failed with the error's sentence.
void end_upload_job(Job& job, const Result<PostResult>& outcome);

// Carries the job to done, failed, cancelled or paused; started only by start_upload_runner,
// which has put the job's entry into the running table. Blocking.
void run_upload_job(const std::shared_ptr<SocialState>& state, const std::string& id, ControlReceiver control,
                    const UploadNotifier& notify);

// Starts a runner on a thread of its own unless the job already has one.
void start_upload_runner(const std::shared_ptr<SocialState>& state, const std::string& id, UploadNotifier notify);
// Sends the value to the job's live runner; false when it has none (or it is finishing).
bool signal_upload_job(SocialState& state, const std::string& id, UploadControl value);
// Waits until no runner is live, at most `limit`; answers whether none is.
bool wait_for_upload_runners(SocialState& state, std::chrono::milliseconds limit);

}  // namespace mirvane_lib::social
