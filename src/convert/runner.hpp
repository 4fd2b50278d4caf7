// The task that runs one started conversion: its folder, its side files, its ffmpeg steps with
// progress, pause and cancel, the loudness measurement, the one retry with the fallback steps, and
// the finished output moved into place without ever replacing a file that is there.
#pragma once

#include <memory>
#include <string>

#include "convert/plan.hpp"
#include "convert/queue.hpp"

namespace mirvane_lib::convert {

// Starts the job's task on the runtime; nothing waits for it.
void spawn_job_task(Services& app, queue::Queue& queue, std::string id, std::shared_ptr<const ConvertPlan> plan,
                    std::shared_ptr<queue::ControlChannel> control);

// The loudness text that replaces "{loudnorm}", read from a measuring step's error output; none
// when it holds no usable summary.
std::optional<std::string> loudnorm_text(std::string_view tail);

// The job's fraction from one progress snapshot.
double job_fraction(double step_fraction, double weight, double finished, double total);

}  // namespace mirvane_lib::convert
