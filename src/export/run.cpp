#include "export/run.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/atomic.hpp"
#include "export/checks.hpp"
#include "export/naming.hpp"
#include "export/overlay.hpp"
#include "core/jobs.hpp"
#include "media/confine.hpp"
#include "media/runner.hpp"
#include "media/spawned.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace mirvane_lib::exporting {

namespace fs = std::filesystem;
using media::Child;
using media::ChildOptions;
using media::Stdio;

namespace {

Result<void> write_text_file(const std::string& path, std::string_view text) {
    std::error_code ec;
    fs::remove(path, ec);
    return write_file_atomic(path, text);
}

// Puts what the checked job settled onto the disk: its side files (the bytes already parsed),
// its filter script and, for a sequence, the partial folder. A script already written is removed
// again when a later step fails; side files stay in the work folder, which goes with it.
Result<void> place_files(const CheckedJob& job) {
    for (const PlacedFile& file : job.side_files()) TRY(write_text_file(file.path, file.bytes));
    if (job.script_path()) TRY(write_text_file(*job.script_path(), job.script_text().value_or("")));
    if (job.sequence()) {
        auto made = create_folders(job.partial_path());
        if (!made && job.script_path()) {
            std::error_code ec;
            fs::remove(*job.script_path(), ec);
        }
        return made;
    }
    return {};
}

// Whether the ffmpeg beside the executable reads the new script form, asked once per folder.
asio::awaitable<bool> takes_new_script_form() {
    static std::mutex lock;
    static std::map<std::string, bool> known;
    const std::string folder = media::sidecar_folder().value_or("");
    {
        std::lock_guard guard(lock);
        if (auto it = known.find(folder); it != known.end()) co_return it->second;
    }
    std::vector<std::string> args;
    args.push_back("-version");
    auto out = co_await media::run_sidecar("ffmpeg", std::move(args));
    // An ffmpeg that cannot say its version fails again at the real run, with its own message.
    if (!out) co_return false;
    bool answer = version_takes_new_script_form(out.value());
    std::lock_guard guard(lock);
    known[folder] = answer;
    co_return answer;
}

asio::awaitable<void> follow_progress(Child& child, const ExportHooks& hooks, const std::string& job_id,
                                      double duration) {
    media::LineReader lines(*child.out());
    media::FfmpegProgress state;
    while (auto line = co_await lines.next()) {
        auto snapshot = media::parse_progress_line(state, *line);
        if (snapshot && hooks.progress) hooks.progress(progress_payload(job_id, *snapshot, duration));
    }
}

// Runs ffmpeg with the checked arguments until it ends or the job is cancelled.
asio::awaitable<Result<void>> run_ffmpeg(const CheckedJob& prepared, const ExportHooks& hooks, const JobGuard& job,
                                         const std::string& job_id, double duration) {
    using namespace asio::experimental::awaitable_operators;
    auto command = CO_TRY(media::sidecar_command("ffmpeg"));
    command.args = prepared.args();
    // Defence in depth behind the argument checks: the kernel lets the child read only this run's
    // inputs, side files, script and work folder, and write only the partial output and the work
    // folder, whatever its arguments ask for. Without Landlock the runner says so once and runs it
    // as it is.
    command.confinement = media::ffmpeg_confinement(prepared.read_paths(), prepared.write_paths());
    auto ex = co_await asio::this_coro::executor;
    auto child = CO_TRY(Child::spawn(ex, command, ChildOptions{.out = Stdio::pipe, .err = Stdio::pipe}));
    auto tail = media::spawn_task(ex, media::stderr_tail(*child->err()));
    auto race = follow_progress(*child, hooks, job_id, duration) || job.wait_cancelled();
    auto raced = co_await std::move(race);
    if (raced.index() == 1) {
        child->kill();
        (void)co_await child->wait();
        (void)co_await tail.get();
        co_return AppError::cancelled();
    }
    child->close_out();
    auto status = co_await child->wait();
    if (!status) {
        child->kill();
        co_return std::move(status).error();
    }
    auto tail_text = co_await tail.get();
    if (job.cancelled()) co_return AppError::cancelled();
    if (!status->success()) co_return AppError::ffmpeg(media::sidecar_failure_message(tail_text.value_or("")));
    co_return Result<void>();
}

// The run's races (ffmpeg's output against the cancel signal) stay on one strand of their own;
// nothing else happens on it, so the blocking pool never posts back onto it. Nothing means success.
asio::awaitable<std::optional<AppError>> run_ffmpeg_on_strand(const CheckedJob& prepared, const ExportHooks& hooks,
                                                              const JobGuard& job, const std::string& job_id,
                                                              double duration) {
    auto r = co_await run_ffmpeg(prepared, hooks, job, job_id, duration);
    if (!r) co_return std::move(r).error();
    co_return std::nullopt;
}

void remove_quietly(const std::string& path, bool tree) {
    std::error_code ec;
    if (tree)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
}

// The work folder goes only when it lies strictly below the export root: never the root itself,
// never anything outside it. Every failure here is ignored; clean-up never changes the outcome.
void remove_work_folder(const AppState& state, const std::optional<std::string>& temp_dir) {
    if (!temp_dir) return;
    auto work = scope_check_read(state.scope, *temp_dir);
    if (!work) return;
    auto root = canonical_path(export_root(state.cache_dir));
    if (!root) return;
    if (!path_inside(work.value(), root.value()) || work.value() == root.value()) return;
    remove_quietly(work.value(), true);
}

Result<std::string> finish_success(AppState& state, const CheckedJob& prepared, const ExportHooks& hooks) {
    std::error_code ec;
    fs::rename(prepared.partial_path(), prepared.final_path(), ec);
    if (ec) return io_error(ec);
    if (!prepared.sequence()) {
        (void)scope_allow_read(state.scope, prepared.final_path());
        if (hooks.notify) hooks.notify(job_done::ExportFinished{fs::path(prepared.final_path()).filename().string()});
        return media::utf8_lossy(prepared.final_path());
    }
    std::vector<std::string> entries;
    fs::directory_iterator it(prepared.final_path(), ec);
    if (ec) return io_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path().string());
    }
    std::sort(entries.begin(), entries.end());
    std::string first = entries.empty() ? prepared.final_path() : entries.front();
    (void)scope_allow_read(state.scope, first);
    if (hooks.notify) hooks.notify(job_done::ExportFinished{fs::path(prepared.final_path()).filename().string()});
    return media::utf8_lossy(first);
}

// Blocking work on the pool; a job that ends abnormally is the error io "interrupted". The work is a
// named object of the caller, as every hand-off into a coroutine takes it (core/runtime.hpp).
template <class T, class Fn>
asio::awaitable<Result<T>> blocking(Runtime& runtime, Fn&& fn) {
    require_named_work<Fn>();
    std::optional<Result<T>> out;
    try {
        auto pool = runtime.blocking().get_executor();
        auto task = [fn = std::decay_t<Fn>(fn)]() mutable -> asio::awaitable<std::optional<Result<T>>> { co_return fn(); };
        auto spawned = asio::co_spawn(pool, std::move(task), asio::use_awaitable);
        out = co_await std::move(spawned);
    } catch (...) {
        out.reset();
    }
    if (!out) co_return AppError::io("interrupted");
    co_return std::move(*out);
}

}  // namespace

nlohmann::ordered_json progress_payload(const std::string& job_id, const media::FfmpegProgress& snapshot,
                                        double duration) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    double fraction = 0;
    nlohmann::ordered_json eta = nullptr;
    if (snapshot.end) {
        fraction = 1;
        eta = 0.0;
    } else if (duration > 0) {
        fraction = std::clamp(snapshot.out_time / duration, 0.0, 1.0);
        if (snapshot.speed > 0.01) eta = std::max(duration - snapshot.out_time, 0.0) / snapshot.speed;
    }
    out["jobId"] = job_id;
    out["fraction"] = fraction;
    out["outTime"] = snapshot.out_time;
    out["speed"] = snapshot.speed;
    out["eta"] = eta;
    return out;
}

bool version_takes_new_script_form(std::string_view text) {
    constexpr std::string_view marker = "ffmpeg version ";
    auto at = text.find(marker);
    if (at == std::string_view::npos) return false;
    std::string_view rest = text.substr(at + marker.size());
    // Release builds start with their number ("5.1.9-0+deb12u1", "7.1"); development builds with
    // "N-" or a git description, and are newer than any release without the new form.
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return rest.substr(0, 2) == "N-" || rest.substr(0, 3) == "git";
    auto major = media::parse_u64(rest.substr(0, digits));
    return major && *major >= 7;
}

CheckContext check_context(const AppState& state, bool new_form) {
    return CheckContext{.scope = &state.scope, .cache_dir = state.cache_dir, .data_dir = state.data_dir,
                        .takes_new_script_form = new_form};
}

namespace {

// The job is registered before anything else, so that a cancel sent while the job is checked or
// its files placed is not lost; the first progress event (nothing done yet) says it is known, and
// a cancel the page sent before that, when the back end did not know the job, is sent again then.
JobGuard register_export(AppState& state, const ExportHooks& hooks, const std::string& job_id) {
    JobGuard guard = job_register(state.jobs, "export:" + job_id);
    if (hooks.progress) hooks.progress(progress_payload(job_id, media::FfmpegProgress{}, 0));
    return guard;
}

}  // namespace

asio::awaitable<Result<std::string>> run_export(Runtime& runtime, AppState& state, ExportHooks hooks,
                                                std::string job_id, FfmpegJob job,
                                                std::optional<std::string> temp_dir) {
    JobGuard guard = register_export(state, hooks, job_id);
    const bool new_form = job.filter_script ? co_await takes_new_script_form() : false;
    auto check_step = [&] { return check_job(check_context(state, new_form), job, temp_dir); };
    auto checked = co_await blocking<CheckedJob>(runtime, check_step);
    if (!checked) co_return std::move(checked).error();
    co_return co_await run_checked_export(runtime, state, std::move(hooks), std::move(job_id), std::move(checked).value(),
                                          std::move(guard));
}

asio::awaitable<Result<std::string>> run_checked_export(Runtime& runtime, AppState& state, ExportHooks hooks,
                                                        std::string job_id, CheckedJob prepared, JobGuard guard) {
    std::optional<AppError> failure;
    if (guard.cancelled()) failure = AppError::cancelled();
    if (!failure) {
        auto place_step = [&]() -> Result<bool> {
            TRY(place_files(prepared));
            return true;
        };
        auto placed = co_await blocking<bool>(runtime, place_step);
        if (!placed) co_return std::move(placed).error();
        if (guard.cancelled()) failure = AppError::cancelled();
    }
    if (!failure) {
        try {
            auto strand = asio::make_strand(runtime.io());
            auto spawned = asio::co_spawn(strand, run_ffmpeg_on_strand(prepared, hooks, guard, job_id, prepared.duration()),
                                          asio::use_awaitable);
            failure = co_await std::move(spawned);
        } catch (...) {
            failure = AppError::io("interrupted");
        }
    }
    Result<void> outcome = failure ? Result<void>(*failure) : Result<void>();

    auto finish_step = [&]() -> Result<std::string> {
        if (prepared.script_path()) remove_quietly(*prepared.script_path(), false);
        remove_work_folder(state, prepared.temp_dir());
        if (!outcome) {
            remove_quietly(prepared.partial_path(), prepared.sequence());
            if (outcome.error().kind != ErrorKind::cancelled && hooks.notify) hooks.notify(job_done::ExportFailed{});
            return outcome.error();
        }
        return finish_success(state, prepared, hooks);
    };
    co_return co_await blocking<std::string>(runtime, finish_step);
}

#ifdef MIRVANE_TEST_SEAMS
asio::awaitable<Result<std::string>> run_export_unchecked_for_tests(Runtime& runtime, AppState& state,
                                                                    ExportHooks hooks, std::string job_id,
                                                                    FfmpegJob job,
                                                                    std::optional<std::string> temp_dir) {
    JobGuard guard = register_export(state, hooks, job_id);
    auto settle = [&] { return unchecked_job_for_tests(check_context(state, false), job, temp_dir); };
    auto settled = co_await blocking<CheckedJob>(runtime, settle);
    if (!settled) co_return std::move(settled).error();
    co_return co_await run_checked_export(runtime, state, std::move(hooks), std::move(job_id), std::move(settled).value(),
                                          std::move(guard));
}
#endif

}  // namespace mirvane_lib::exporting
