#include "media/proxy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/jobs.hpp"
#include "media/detect.hpp"
#include "media/probe.hpp"
#include "media/progress.hpp"
#include "media/runner.hpp"
#include "media/spawned.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

namespace fs = std::filesystem;

std::string pick_proxy_encoder(const std::vector<std::string>& available) {
    for (const char* name : {"h264_videotoolbox", "h264_nvenc", "h264_qsv", "h264_amf", "libx264", "libopenh264"})
        if (std::find(available.begin(), available.end(), name) != available.end()) return name;
    return "mpeg4";
}

std::vector<std::string> proxy_args(const std::string& input, const std::string& output, const std::string& encoder) {
    std::vector<std::string> a = {"-hide_banner", "-v", "error", "-y", "-i", input, "-map", "0:v:0", "-map", "0:a:0?",
                                  "-vf", "scale=-2:'min(720,ih)',format=yuv420p", "-c:v", encoder};
    if (encoder == "mpeg4")
        a.insert(a.end(), {"-q:v", "4"});
    else if (encoder == "libx264")
        a.insert(a.end(), {"-preset", "veryfast", "-crf", "23", "-tune", "fastdecode"});
    else
        a.insert(a.end(), {"-b:v", "6M"});
    a.insert(a.end(), {"-g", "15", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1",
                       "-nostats", output});
    return a;
}

std::string proxy_path(const std::string& cache_dir, const std::string& hash) {
    return cache_dir + "/proxies/" + hash + ".mp4";
}

namespace {

// Guards the sweep for stale partial files against the creation of new ones, so that a run never
// takes another's partial file for stale in the moment between its creation and its lock.
std::mutex& partials_lock() {
    static std::mutex* lock = new std::mutex;  // used until the process ends
    return *lock;
}

bool partial_of(const std::string& name, const std::string& hash) {
    const std::string suffix = ".part.mp4";
    if (name.size() < hash.size() + suffix.size() || name.compare(0, hash.size(), hash) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return name.size() == hash.size() + suffix.size() || name[hash.size()] == '-';
}

// Removes the partial files of `hash` that no run holds locked: each was left by a run whose
// process ended (killed, or the power went) before it could clean up.
void remove_stale_partials(const std::string& folder, const std::string& hash) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!partial_of(name, hash)) continue;
        const std::string path = it->path().string();
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
}

// The partial file of one run, created and locked before ffmpeg writes into it (ffmpeg's "-y"
// truncates the same file, so the lock stays on what it writes). The lock lasts as long as the
// run, and the operating system drops it when the process ends however it ends: a partial file
// that nobody holds locked is stale. Destroyed, it removes its name if that is still there (the
// rename into place took it), on every way out of the run, a dropped command included.
class PartialFile {
public:
    static Result<std::unique_ptr<PartialFile>> create(const std::string& folder, const std::string& hash) {
        std::lock_guard guard(partials_lock());
        remove_stale_partials(folder, hash);
        // Each run has a partial file of its own, so that a superseded run, removing its partial
        // file, never touches the work of the run that replaced it.
        std::string path = folder + "/" + hash + "-" + random_uuid_hex() + ".part.mp4";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return io_error(errno);
        std::unique_ptr<PartialFile> partial(new PartialFile(std::move(path), fd));
        if (::flock(fd, LOCK_EX) != 0) return io_error(errno);
        return partial;
    }
    ~PartialFile() {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    const std::string& path() const { return path_; }

private:
    PartialFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

// Reads progress lines until the end of output and emits fractions at least 0.01 apart.
asio::awaitable<void> follow_progress(Child& child, const ProxyHooks& hooks, const std::string& asset_id,
                                      double duration) {
    LineReader lines(*child.out());
    FfmpegProgress state;
    double last = -1;
    while (auto line = co_await lines.next()) {
        auto snapshot = parse_progress_line(state, *line);
        if (!snapshot) continue;
        double fraction = snapshot->end ? 1.0 : duration > 0 ? std::clamp(snapshot->out_time / duration, 0.0, 1.0) : 0.0;
        if (fraction >= 1.0 || fraction >= last + 0.01) {
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["assetId"] = asset_id;
            payload["fraction"] = fraction;
            if (hooks.emit) hooks.emit("proxy-progress", std::move(payload));
            last = fraction;
        }
    }
}

}  // namespace

asio::awaitable<Result<std::string>> make_proxy(Runtime& runtime, AppState& state, ProxyHooks hooks,
                                                std::string asset_id, std::string path) {
    using namespace asio::experimental::awaitable_operators;
    auto canonical = CO_TRY(scope_check_read(state.scope, path));
    auto info_r = co_await run_ffprobe(runtime, canonical);
    if (!info_r) co_return std::move(info_r).error();
    auto info = std::move(info_r).value();
    if (info.kind != "video") co_return AppError::invalid("Only videos need an optimised copy.");
    auto encoders = co_await available_encoders(state);
    JobGuard job = job_register(state.jobs, "proxy:" + asset_id);

    std::error_code ec;
    fs::create_directories(state.cache_dir + "/proxies", ec);
    if (ec) co_return io_error(ec);
    const std::string target = proxy_path(state.cache_dir, info.hash);
    if (!fs::is_regular_file(target, ec)) {
        auto partial_file = CO_TRY(PartialFile::create(state.cache_dir + "/proxies", info.hash));
        const std::string partial = partial_file->path();
        auto encode = [&]() -> asio::awaitable<Result<void>> {
            // Shut in to the file and the run's own partial file: a playlist or list inside
            // the file must not reach files the scope does not allow.
            std::vector<std::string> read(1, canonical);
            std::vector<std::string> write(1, partial);
            auto command = CO_TRY(confined_sidecar_command("ffmpeg", std::move(read), std::move(write)));
            command.args = proxy_args(canonical, partial, pick_proxy_encoder(encoders));
            auto ex = co_await asio::this_coro::executor;
            auto child = CO_TRY(Child::spawn(ex, command, ChildOptions{.out = Stdio::pipe, .err = Stdio::pipe, .niceness = 10}));
            if (child->out() == nullptr || child->err() == nullptr) co_return AppError::ffmpeg("no output");
            auto tail = spawn_task(ex, stderr_tail(*child->err()));
            auto raced = co_await (follow_progress(*child, hooks, asset_id, info.duration) || job.wait_cancelled());
            if (raced.index() == 1) {
                child->kill();
                (void)co_await child->wait();
                (void)co_await tail.get();
                co_return AppError::cancelled();
            }
            child->close_out();
            auto status_r = co_await child->wait();
            if (!status_r) co_return std::move(status_r).error();
            auto status = std::move(status_r).value();
            auto tail_text = co_await tail.get();
            if (job.cancelled()) co_return AppError::cancelled();
            if (!status.success()) co_return AppError::ffmpeg(sidecar_failure_message(tail_text.value_or("")));
            co_return Result<void>();
        };
        // On failure the partial file goes with partial_file.
        auto run = co_await encode();
        if (!run) co_return run.error();
        fs::rename(partial, target, ec);
        if (ec) co_return io_error(ec);
    }
    if (hooks.ready) hooks.ready(info.name);
    co_return utf8_lossy(target);
}

}  // namespace mirvane_lib::media
