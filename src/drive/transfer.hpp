// Media transfers between this computer and the drive: a local file streamed up to a drive path,
// and a drive file streamed down into the cache folder, both reporting progress as they go.
// Blocking; the commands run them on the network pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class JobGuard;
struct Scope;
}
namespace mirvane_lib::auth {
struct SignInState;
}

namespace mirvane_lib::drive {

// The largest file either way; a file of exactly this size still moves.
inline constexpr std::uint64_t kTransferLimit = 2147483648ull;

using ProgressReport = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Spaces the reports of one transfer: one per chunk that completes it, otherwise only when done
// has grown by the step (1% of the total, at least 256 KiB) since the last report.
class ProgressMeter {
public:
    explicit ProgressMeter(ProgressReport report) : report_(std::move(report)) {}
    // A fresh start, done and last report at 0 (an upload's second attempt starts again).
    void restart(std::uint64_t total);
    // After an upload chunk: the total is known and a chunk completes when done reaches it.
    void sent(std::uint64_t bytes);
    // After a download chunk: the total is what the answer declared, 0 when it declared none.
    void received(std::uint64_t bytes);
    std::uint64_t done() const { return done_; }

private:
    void maybe_report(bool completes, std::uint64_t total_shown);
    ProgressReport report_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t last_ = 0;
};

struct Upload {
    std::string src;   // the local file, checked against the scope
    std::string path;  // the drive path
    std::optional<std::string> if_match;
    const JobGuard* cancel = nullptr;
    ProgressReport progress;
};
// The service's answer body as JSON (null when it is not JSON).
Result<nlohmann::ordered_json> upload_file(auth::SignInState& session, const Scope& scope, const Upload& upload);

struct Download {
    std::string project_id;
    std::string path;       // the drive path
    std::string cache_dir;  // the application's cache folder
    const JobGuard* cancel = nullptr;
    ProgressReport progress;
};
// The canonical local path of the file in <cache>/drive/<project id>/, made readable by the page.
Result<std::string> download_media(auth::SignInState& session, Scope& scope, const Download& download);

// Where a download lands before and after it is whole.
std::string download_target(const std::string& cache_dir, const std::string& project_id, const std::string& name);

}  // namespace mirvane_lib::drive
