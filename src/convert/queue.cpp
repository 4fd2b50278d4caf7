/*
 * Keeps the job records and moves them between states for the page's commands. Commands change a
 * record under the queue's lock, copy a view of it, and only after unlocking emit that view and
 * call pump_queue, which fills free places by starting queued jobs. A started job is shared with
 * its task through a control channel: pause, resume and cancel go over it, while a job that has no
 * task is changed here directly. The lock is not recursive, so the functions that take it must not
 * be called by a holder.
 */
#include "convert/queue.hpp"

#include <cmath>

#include "convert/runner.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"

namespace mirvane_lib::convert::queue {

namespace {

const char* state_name(ConvertState s) {
    switch (s) {
        case ConvertState::queued: return "queued";
        case ConvertState::running: return "running";
        case ConvertState::paused: return "paused";
        case ConvertState::done: return "done";
        case ConvertState::failed: return "failed";
        case ConvertState::cancelled: return "cancelled";
    }
    return "queued";
}

// JSON has no notation for infinity or NaN, so such a value goes out as null.
nlohmann::ordered_json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nullptr; }

}  // namespace

// The replaced channel is closed first, so a task still receiving on it wakes and reads the close
// as a cancel. The self-check keeps an assignment to itself from closing a channel in use.
ControlSender& ControlSender::operator=(ControlSender&& other) noexcept {
    if (this != &other) {
        if (channel_) channel_->wake.close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

// A moved-from sender holds no channel, so job records can move about inside the vector without
// cancelling their tasks.
ControlSender::~ControlSender() {
    if (channel_) channel_->wake.close();
}

void ControlSender::send(ConvertSignal signal) {
    if (!channel_) return;
    // Stored before the wake-up is sent, so a receiver it wakes finds this signal or a newer one.
    channel_->value.store(static_cast<int>(signal));
    // The receiver reads the latest value whenever it wakes; a full buffer already wakes it.
    (void)channel_->wake.try_send(asio::error_code{}, static_cast<int>(signal));
}

// The pointer leads into the vector: use it only under the lock, and not after jobs are added or
// erased.
ConvertJob* Queue::find(const std::string& id) {
    for (auto& job : jobs)
        if (job.id == id) return &job;
    return nullptr;
}

ConvertJobView view_of(const ConvertJob& j) {
    return ConvertJobView{.id = j.id, .name = j.name, .state = j.state, .fraction = j.fraction, .eta = j.eta,
                          .speed = j.speed, .step = j.step, .output = j.output, .sequence = j.sequence,
                          .fell_back = j.fell_back, .error = j.error, .bytes = j.bytes};
}

nlohmann::ordered_json write_job_view_json(const ConvertJobView& v) {
    nlohmann::ordered_json o;
    o["id"] = v.id;
    o["name"] = v.name;
    o["state"] = state_name(v.state);
    o["fraction"] = finite_or_null(v.fraction);
    // A missing estimate is written as null, while `error` and `bytes` are left out altogether
    // when unset.
    o["eta"] = v.eta ? finite_or_null(*v.eta) : nullptr;
    o["speed"] = finite_or_null(v.speed);
    o["step"] = v.step;
    o["output"] = v.output;
    o["sequence"] = v.sequence;
    o["fellBack"] = v.fell_back;
    if (v.error) o["error"] = *v.error;
    if (v.bytes) o["bytes"] = *v.bytes;
    return o;
}

nlohmann::ordered_json write_job_list_json(const std::vector<ConvertJobView>& views) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& v : views) list.push_back(write_job_view_json(v));
    return list;
}

void emit_convert_progress(Services& app, const ConvertJobView& view) {
    if (app.emit) app.emit("convert-progress", write_job_view_json(view));
}

// Works in two phases: places are claimed under the lock, then events and tasks start from copies
// after it is released. With a limit of 2, one job running and three queued, the first queued job
// in list order starts and two stay.
void pump_queue(Services& app, Queue& queue) {
    struct Start {
        ConvertJobView view;
        std::shared_ptr<const ConvertPlan> plan;
        std::shared_ptr<ControlChannel> channel;
    };
    std::vector<Start> started;
    {
        auto guard = queue.lock();
        if (queue.held) return;
        // Counted afresh each time; a paused job takes no place. The count can exceed the limit,
        // after the limit was lowered or a suspended job went on, which is why the test below is
        // `>=`.
        unsigned running = 0;
        for (const auto& j : queue.jobs)
            if (j.state == ConvertState::running) ++running;
        for (auto& j : queue.jobs) {
            if (running >= queue.concurrency) break;
            if (j.state != ConvertState::queued) continue;
            auto channel = std::make_shared<ControlChannel>(app.runtime->executor());
            j.control.emplace(channel);
            // Marked running under the same lock that found it queued, so another pump cannot
            // start it a second time.
            j.state = ConvertState::running;
            j.step = "Starting";
            j.error.reset();
            started.push_back({view_of(j), j.plan, std::move(channel)});
            ++running;
        }
    }
    for (auto& s : started) {
        emit_convert_progress(app, s.view);
        spawn_job_task(app, queue, s.view.id, std::move(s.plan), std::move(s.channel));
    }
}

// Only unfinished jobs reserve their output path; a done, failed or cancelled one no longer blocks
// the name.
bool output_in_use(Queue& queue, const std::string& path) {
    auto guard = queue.lock();
    for (const auto& j : queue.jobs)
        if (!finished(j.state) && j.output == path) return true;
    return false;
}

void add_picked_folder(Queue& queue, const std::string& folder) {
    auto guard = queue.lock();
    queue.picked_folders.insert(folder);
}

bool is_picked_folder(Queue& queue, const std::string& folder) {
    auto guard = queue.lock();
    return queue.picked_folders.contains(folder);
}

void queue_pause_job(Services& app, Queue& queue, const std::string& id) {
    ConvertJobView view;
    {
        auto guard = queue.lock();
        ConvertJob* j = queue.find(id);
        if (j == nullptr) return;
        if (j->state == ConvertState::running) {
            if (j->control) j->control->send(ConvertSignal::pause);
            // Tells this pause from that of a job never started: resuming must then wake the
            // existing task instead of queueing the job again.
            j->suspended = true;
            j->state = ConvertState::paused;
            j->eta.reset();
            j->speed = 0;
        } else if (j->state == ConvertState::queued) {
            j->state = ConvertState::paused;
        } else {
            return;
        }
        view = view_of(*j);
    }
    emit_convert_progress(app, view);
    // Pausing a running job frees its place, so another may start.
    pump_queue(app, queue);
}

void queue_resume_job(Services& app, Queue& queue, const std::string& id) {
    ConvertJobView view;
    {
        auto guard = queue.lock();
        ConvertJob* j = queue.find(id);
        if (j == nullptr || j->state != ConvertState::paused) return;
        if (j->suspended) {
            if (j->control) j->control->send(ConvertSignal::go_on);
            j->suspended = false;
            // Goes straight back to running, without waiting for a place, because its ffmpeg
            // process already exists.
            j->state = ConvertState::running;
        } else {
            j->state = ConvertState::queued;
            j->step = "Waiting";
        }
        view = view_of(*j);
    }
    emit_convert_progress(app, view);
    pump_queue(app, queue);
}

void queue_cancel_job(Services& app, Queue& queue, const std::string& id) {
    ConvertJobView view;
    {
        auto guard = queue.lock();
        ConvertJob* j = queue.find(id);
        if (j == nullptr || finished(j->state)) return;
        // The control exists from the start until the task has ended, so a suspended job also
        // takes this path. Only a job without a task is marked cancelled below.
        if (j->control) {
            // The task stops ffmpeg, cleans up and reports the cancelled job itself.
            j->control->send(ConvertSignal::cancel);
            return;
        }
        j->state = ConvertState::cancelled;
        j->step = "Cancelled";
        view = view_of(*j);
    }
    emit_convert_progress(app, view);
    pump_queue(app, queue);
}

void queue_hold(Services& app, Queue& queue, bool held) {
    std::vector<std::string> ids;
    {
        auto guard = queue.lock();
        // Set before the jobs are touched: each pause below ends in a pump, which would otherwise
        // fill the freed place with the next queued job.
        queue.held = held;
        for (const auto& j : queue.jobs) {
            bool change = held ? (j.state == ConvertState::queued || j.state == ConvertState::running)
                               : j.state == ConvertState::paused;
            if (change) ids.push_back(j.id);
        }
    }
    // Works from collected ids because the calls take the lock themselves. A job that changed
    // state meanwhile is checked again there.
    for (const auto& id : ids) {
        if (held)
            queue_pause_job(app, queue, id);
        else
            queue_resume_job(app, queue, id);
    }
    pump_queue(app, queue);
}

unsigned queue_set_concurrency(Services& app, Queue& queue, std::uint64_t n) {
    {
        auto guard = queue.lock();
        // Clamped to 1 to 8: 0 becomes 1, 5 stays 5, 20 becomes 8. Lowering it stops no running
        // job; it only delays new starts.
        queue.concurrency = n == 0 ? 1u : n > 8 ? 8u : static_cast<unsigned>(n);
    }
    pump_queue(app, queue);
    auto guard = queue.lock();
    return queue.concurrency;
}

std::vector<ConvertJobView> queue_clear(Queue& queue) {
    auto guard = queue.lock();
    std::erase_if(queue.jobs, [](const ConvertJob& j) { return finished(j.state); });
    std::vector<ConvertJobView> out;
    for (const auto& j : queue.jobs) out.push_back(view_of(j));
    return out;
}

void queue_remove(Queue& queue, const std::string& id) {
    auto guard = queue.lock();
    // An unfinished job is left in place, so a running one must be cancelled before it can be
    // removed.
    std::erase_if(queue.jobs, [&](const ConvertJob& j) { return j.id == id && finished(j.state); });
}

std::vector<ConvertJobView> queue_list(Queue& queue) {
    auto guard = queue.lock();
    std::vector<ConvertJobView> out;
    for (const auto& j : queue.jobs) out.push_back(view_of(j));
    return out;
}

Result<std::string> queue_job_output(Queue& queue, const std::string& id) {
    auto guard = queue.lock();
    const ConvertJob* j = queue.find(id);
    if (j == nullptr) return AppError::not_found();
    // Failed and cancelled jobs get this answer too, since only a done job has a complete output.
    if (j->state != ConvertState::done) return AppError::invalid("That file isn't ready yet.");
    return j->output;
}

}  // namespace mirvane_lib::convert::queue
