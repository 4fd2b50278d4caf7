// What one runner holds and hands to its platform's upload routine, and the small operations the
// routines use on the job they carry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "social/control.hpp"
#include "social/request.hpp"
#include "social/uploads/job.hpp"
#include "social/uploads/running.hpp"

namespace mirvane_lib::social {

struct SocialState;

struct UploadContext {
    // The runner's working copy; a change lasts only once report_upload_progress has saved it.
    Job job;
    SocialState& social;
    ControlReceiver control;
    UploadNotifier notify;
    // The run's requests go one after another over this one kept connection where they can.
    std::shared_ptr<KeptConnection> connection = std::make_shared<KeptConnection>();

    // For the requests, which take the channel itself.
    const ControlChannel* control_channel() const { return control.get(); }
};

// Stamps "updated", saves a copy of the job and announces its view. Cannot fail. A job that the
// store no longer holds (its account was disconnected) is neither saved again nor announced.
// Everything but bare progress ("sent") is on disk when this returns (save_upload_progress).
void report_upload_progress(UploadContext& context);

// One request of the run: the step's request for every attempt, sent over the run's kept
// connection, with retries, raced against the job's control.
Result<PlatformAnswer> send_upload_request(UploadContext& context, const RequestStep& step);

// The text member of the job's session; none when the session is not an object, lacks the member
// or holds something else there.
std::optional<std::string> session_text(const Job& job, std::string_view name);
// Sets the member to true, first making the session an object when it is not one.
void set_session_flag(Job& job, std::string_view name);
// Appends the line unless the job already has an equal one.
void add_job_note(Job& job, const std::string& text);

}  // namespace mirvane_lib::social
