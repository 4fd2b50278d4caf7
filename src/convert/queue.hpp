// The conversion queue: every job the converter screen handed over, kept in memory only, started
// as ffmpeg jobs under a limit on how many run at once, and paused, resumed, cancelled, held,
// cleared and listed by the page's commands. A restart begins with an empty queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <nlohmann/json.hpp>

#include "convert/plan.hpp"
#include "core/error.hpp"

namespace mirvane_lib {
struct Services;
}

namespace mirvane_lib::convert::queue {

enum class ConvertState { queued = 0, running = 1, paused = 2, done = 3, failed = 4, cancelled = 5 };
inline bool finished(ConvertState s) { return static_cast<int>(s) > 2; }

// What a job's control channel carries; the last value sent wins.
enum class ConvertSignal { go_on = 0, pause = 1, cancel = 2 };

// The channel between a job's record and its running task. The task holds the receiver; the
// sender lives in the job record and closes the channel when it goes.
struct ControlChannel {
    explicit ControlChannel(asio::any_io_executor ex) : wake(ex, 64) {}
    std::atomic<int> value{0};
    asio::experimental::concurrent_channel<void(asio::error_code, int)> wake;
};

class ControlSender {
public:
    explicit ControlSender(std::shared_ptr<ControlChannel> channel) : channel_(std::move(channel)) {}
    ControlSender(ControlSender&&) = default;
    ControlSender& operator=(ControlSender&& other) noexcept;
    ~ControlSender();
    void send(ConvertSignal signal);

private:
    std::shared_ptr<ControlChannel> channel_;
};

struct ConvertJob {
    std::string id;
    std::string name;
    ConvertState state = ConvertState::queued;
    double fraction = 0;
    std::optional<double> eta;
    double speed = 0;
    std::string step = "Waiting";
    std::string output;
    bool sequence = false;
    bool fell_back = false;
    std::optional<std::string> error;
    std::optional<std::uint64_t> bytes;
    std::shared_ptr<const ConvertPlan> plan;
    std::optional<ControlSender> control;
    bool suspended = false;
};

// What the page sees of a job.
struct ConvertJobView {
    std::string id, name;
    ConvertState state = ConvertState::queued;
    double fraction = 0;
    std::optional<double> eta;
    double speed = 0;
    std::string step, output;
    bool sequence = false, fell_back = false;
    std::optional<std::string> error;
    std::optional<std::uint64_t> bytes;
};

ConvertJobView view_of(const ConvertJob& job);
nlohmann::ordered_json write_job_view_json(const ConvertJobView& view);
nlohmann::ordered_json write_job_list_json(const std::vector<ConvertJobView>& views);

class Queue {
public:
    // Everything inside is read and changed only under this lock, held for a few steps and never
    // across a wait, an event or a spawn.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    std::vector<ConvertJob> jobs;
    std::set<std::string> picked_folders;
    unsigned concurrency = 2;
    std::uint32_t done_count = 0;
    std::uint32_t failed_count = 0;
    bool held = false;

    ConvertJob* find(const std::string& id);

private:
    std::mutex mutex_;
};

// Starts queued jobs while fewer than the limit run (nothing while held).
void pump_queue(Services& app, Queue& queue);
bool output_in_use(Queue& queue, const std::string& path);
void add_picked_folder(Queue& queue, const std::string& folder);
bool is_picked_folder(Queue& queue, const std::string& folder);
void emit_convert_progress(Services& app, const ConvertJobView& view);
void queue_pause_job(Services& app, Queue& queue, const std::string& id);
void queue_resume_job(Services& app, Queue& queue, const std::string& id);
void queue_cancel_job(Services& app, Queue& queue, const std::string& id);
void queue_hold(Services& app, Queue& queue, bool held);
unsigned queue_set_concurrency(Services& app, Queue& queue, std::uint64_t n);
std::vector<ConvertJobView> queue_clear(Queue& queue);
void queue_remove(Queue& queue, const std::string& id);
std::vector<ConvertJobView> queue_list(Queue& queue);
// The output of a finished job, "That file isn't ready yet." before, not_found for no such job.
Result<std::string> queue_job_output(Queue& queue, const std::string& id);

}  // namespace mirvane_lib::convert::queue
