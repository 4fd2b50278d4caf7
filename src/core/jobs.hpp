// The job registry: long work that the user may stop registers under a text id; cancel_job raises
// that job's cancel signal. Registering an id again tells the older job to cancel.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <asio/awaitable.hpp>

namespace mirvane_lib {

struct CancelState;  // the signal shared by one job's sending and receiving sides

struct JobRegistry {
    std::mutex lock;  // "jobs lock"
    // id -> the newest job's signal; the entry's own identity lets a replaced job leave its
    // successor's entry alone when it finishes.
    std::unordered_map<std::string, std::shared_ptr<CancelState>> jobs;
};

// What a job holds for its whole run. Destroying it finishes the job (removes its own entry only).
class JobGuard {
public:
    JobGuard(JobRegistry& registry, std::string id, std::shared_ptr<CancelState> state);
    ~JobGuard();
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;
    JobGuard(JobGuard&&) noexcept;

    const std::string& id() const { return id_; }
    // True once cancel was asked, or the job was replaced.
    bool cancelled() const;
    // Completes when cancel is asked (at once if it already was). Race it against the job's work.
    // Safe on a multi-threaded io_context: the sending side may raise the signal from any thread.
    // Dropping the wait (the losing branch of a race) is safe too.
    asio::awaitable<void> wait_cancelled() const;
    // Finishes the job early: removes its entry if it is still this job's. Idempotent; the
    // destructor calls it.
    void finish();

private:
    JobRegistry* registry_;
    std::string id_;
    std::shared_ptr<CancelState> state_;
};

JobGuard job_register(JobRegistry& registry, std::string id);
// The body of cancel_job: true when a running job received the request.
bool job_cancel(JobRegistry& registry, const std::string& id);

}  // namespace mirvane_lib
