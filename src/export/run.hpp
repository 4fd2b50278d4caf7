// The export run: side files and the filter script put in place, the job checked, ffmpeg run
// into a partial output with progress events and cancel, the partial moved onto the output when
// ffmpeg ended well, and the work folder cleaned up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/jobs.hpp"
#include "export/checks.hpp"
#include "export/job.hpp"
#include "media/progress.hpp"
#include "core/notify.hpp"

namespace mirvane_lib {
class Runtime;
struct AppState;
}  // namespace mirvane_lib

namespace mirvane_lib::exporting {

struct ExportHooks {
    // Sends one "export-progress" payload; failures are the caller's to ignore.
    std::function<void(nlohmann::ordered_json)> progress;
    // Raises the end-of-export desktop notification. Called on the blocking pool.
    std::function<void(const JobDone&)> notify;
};

// {jobId, fraction, outTime, speed, eta} for one progress snapshot of a job `duration` long.
nlohmann::ordered_json progress_payload(const std::string& job_id, const media::FfmpegProgress& snapshot,
                                        double duration);

// Whether ffmpeg's version line names a release that reads "-/filter_complex FILE" (7 and
// later, and development builds, whose version is not a release number).
bool version_takes_new_script_form(std::string_view version_output);

// Checks the page's job (`check_job`) and runs it.
asio::awaitable<Result<std::string>> run_export(Runtime& runtime, AppState& state, ExportHooks hooks,
                                                std::string job_id, FfmpegJob job,
                                                std::optional<std::string> temp_dir);

// Places the checked job's side files and script, runs ffmpeg under the job's registry entry and
// finishes: the partial moved into place, or removed. A job cancelled before ffmpeg starts never
// starts it.
asio::awaitable<Result<std::string>> run_checked_export(Runtime& runtime, AppState& state, ExportHooks hooks,
                                                        std::string job_id, CheckedJob job, JobGuard guard);

#ifdef MIRVANE_TEST_SEAMS
// Test builds only: runs the job with the argument checks switched off (paths are still settled).
asio::awaitable<Result<std::string>> run_export_unchecked_for_tests(Runtime& runtime, AppState& state,
                                                                    ExportHooks hooks, std::string job_id,
                                                                    FfmpegJob job,
                                                                    std::optional<std::string> temp_dir);
#endif

}  // namespace mirvane_lib::exporting
