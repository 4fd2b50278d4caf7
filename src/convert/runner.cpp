/*
 * Runs one conversion job from its private folder to its final state. The task writes the side
 * files, runs the planned steps as ffmpeg processes into a partial output, tries the fallback
 * steps once if that pass fails, and renames the result onto a free name. During a step three
 * coroutines share one strand: one reads progress, one collects the error output, one obeys the
 * control channel. The task alone records the outcome of a job it has started, and then pumps the
 * queue so that the next can begin.
 */
#include "convert/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <nlohmann/json.hpp>

#include "core/atomic.hpp"
#include "core/dispatcher.hpp"
#include "core/json_reader.hpp"
#include "core/notify.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "export/naming.hpp"
#include "media/confine.hpp"
#include "media/progress.hpp"
#include "media/runner.hpp"
#include "media/spawned.hpp"

namespace mirvane_lib::convert {

namespace fs = std::filesystem;
using namespace queue;
using Clock = std::chrono::steady_clock;
// Errors come back as a value instead of an exception, since the end of a pipe and a closed
// channel are ordinary ends here.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

struct Done { std::uint64_t bytes; };
struct Cancelled {};
struct Failed { std::string reason; };
using Outcome = std::variant<Done, Cancelled, Failed>;

std::string uuid_v4() {
    std::string h = random_uuid_hex();
    // Cuts the hex text after 8, 12, 16 and 20 digits; 32 digits give the usual 8-4-4-4-12 groups.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// The pass's active time: paused stretches do not count towards the time-left estimate.
struct RunClock {
    // Empty while paused; `before` then holds the sum of the stretches already ended.
    std::optional<Clock::time_point> started = Clock::now();
    Clock::duration before{};
    void stop() {
        if (started) before += Clock::now() - *started, started.reset();
    }
    void restart() {
        if (!started) started = Clock::now();
    }
    double active_seconds() const {
        auto total = before + (started ? Clock::now() - *started : Clock::duration{});
        return std::chrono::duration<double>(total).count();
    }
};

// Everything one job's run shares between its passes.
struct JobRun {
    // The references are good only while run_job_task's frame lives; it holds the plan's shared
    // pointer and awaits everything that uses this. `state` may be null.
    Services& app;
    Queue& queue;
    std::string id;
    const ConvertPlan& plan;
    std::string folder;
    std::shared_ptr<ControlChannel> control;
    AppState* state;
};

template <class F>
std::optional<ConvertJobView> with_job(Queue& queue, const std::string& id, F change) {
    // `change` runs under the lock, so it must not call anything that locks the queue. When the
    // record is gone nothing runs and the caller gets no view to emit.
    auto guard = queue.lock();
    ConvertJob* job = queue.find(id);
    if (job == nullptr) return std::nullopt;
    change(*job);
    return view_of(*job);
}

std::string sentence(const AppError& error) { return error_message(error); }

void remove_partial(const std::string& path, bool sequence) {
    // The error is dropped on purpose: a pass may fail before ffmpeg has created any output.
    std::error_code ec;
    if (sequence)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
}

std::uint64_t size_of(const std::string& path, bool sequence) {
    std::error_code ec;
    if (!sequence) {
        auto n = fs::file_size(path, ec);
        return ec ? 0 : n;
    }
    // Adds up the entries directly inside the folder; one whose size can't be read counts as
    // nothing.
    std::uint64_t total = 0;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        auto n = it->file_size(e);
        if (!e) total += n;
    }
    return total;
}

// The last `limit` bytes of a pipe, read to its end in 8 KiB chunks.
asio::awaitable<std::string> read_stderr_tail(asio::posix::stream_descriptor& pipe, std::size_t limit) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(chunk), tuple_awaitable);
        if (ec || n == 0) break;
        buffer.append(chunk, n);
        // Trimmed only past twice the limit, so that not each chunk shifts the whole buffer: with
        // a limit of 4096, the text may grow to 8192 before it is cut back. The cut after the loop
        // makes the result exact.
        if (buffer.size() > 2 * limit) buffer.erase(0, buffer.size() - limit);
    }
    if (buffer.size() > limit) buffer.erase(0, buffer.size() - limit);
    co_return buffer;
}

// The files go under their bare names into the folder ffmpeg later works in, so step arguments can
// name them without a path.
Result<void> write_side_files(const ConvertPlan& plan, const std::string& folder) {
    for (const auto& file : plan.files) {
        std::string target = folder + "/" + file.name;
        if (const auto* link = std::get_if<PlanFile::Link>(&file.content)) {
            std::error_code ec;
            fs::create_symlink(link->source, target, ec);
            if (ec) return io_error(ec);
        } else if (const auto* text = std::get_if<PlanFile::Text>(&file.content)) {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out.write(text->text.data(), static_cast<std::streamsize>(text->text.size()));
            // Closed before the check, because buffered bytes may fail to reach the disk only at
            // this point.
            out.close();
            if (!out) return io_error(errno ? errno : EIO);
        } else {
            const auto& copy = std::get<PlanFile::Copy>(file.content);
            std::error_code ec;
            fs::copy_file(copy.source, target, fs::copy_options::overwrite_existing, ec);
            if (ec) return io_error(ec);
        }
    }
    return {};
}

// What a converter child may touch: the job's inputs, its own folder and its partial output;
// the fonts that burned-in subtitles draw with; the one render node a hardware encoder asks for.
media::Confinement confinement_for(const ConvertPlan& plan, const std::string& folder, const std::string& partial) {
    std::vector<std::string> read = plan.inputs;
    // Reading the folder covers the side files; a link in it leads to a real input, whose own path
    // is already in the list.
    read.push_back(folder);
    for (const char* fonts : {"/usr/share/fonts", "/usr/local/share/fonts", "/etc/fonts", "/usr/share/fontconfig",
                              "/var/cache/fontconfig"})
        read.emplace_back(fonts);
    std::vector<std::string> write = {folder, partial};
    bool vaapi = false;
    // Both step lists are searched, so the main and the fallback pass get the same answer.
    for (const auto* steps : {&plan.steps, plan.fallback ? &*plan.fallback : nullptr})
        if (steps)
            for (const auto& s : *steps)
                for (const auto& a : s.args)
                    if (a == "-vaapi_device") vaapi = true;
    std::error_code ec;
    if (vaapi && fs::exists("/dev/dri/renderD128", ec)) write.emplace_back("/dev/dri/renderD128");
    return media::ffmpeg_confinement(std::move(read), std::move(write));
}

// Doubles each percent sign, as "50%" to "50%%", so that ffmpeg's pattern expansion yields the
// original text again.
std::string percent_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

enum class StepEnd { finished, cancelled, failed };

// State of one pass over a step list. `finished` collects the weights of ended steps, and
// `loudnorm` carries the text measured by one step into the arguments of later ones. The fallback
// pass starts with a fresh one.
struct Pass {
    const std::vector<PlanStep>& steps;
    std::string out_value;
    std::string partial;
    std::string loudnorm;
    double total = 0;
    double finished = 0;
    RunClock clock;
    // Set a second back so that the first report is not held up by the 150 ms spacing.
    Clock::time_point last_emit = Clock::now() - std::chrono::seconds(1);
    std::string failure;
};

void report_progress(JobRun& run, Pass& pass, const PlanStep& step, const media::FfmpegProgress& snap) {
    // Without a known duration the step stays at 0 until its end marker. With 10 seconds planned
    // and 4 written it stands at 0.4.
    double step_fraction = snap.end ? 1.0 : step.duration > 0 ? std::clamp(snap.out_time / step.duration, 0.0, 1.0) : 0.0;
    double fraction = job_fraction(step_fraction, step.weight, pass.finished, pass.total);
    auto now = Clock::now();
    // The end marker is let through whatever the spacing, so a step's last state is not dropped.
    if (!snap.end && now - pass.last_emit < std::chrono::milliseconds(150)) return;
    pass.last_emit = now;
    double active = pass.clock.active_seconds();
    auto view = with_job(run.queue, run.id, [&](ConvertJob& job) {
        // Lines already in the pipe can arrive after a pause; they must not bring back the speed
        // and estimate that the pause cleared.
        if (job.state != ConvertState::running) return;
        job.fraction = fraction;
        job.speed = snap.speed;
        // Waits for a second of active time and one percent of progress, as the ratio is too rough
        // before that. At 0.25 after 30 active seconds the estimate is 0.75 * 30 / 0.25 = 90
        // seconds.
        if (active >= 1 && fraction >= 0.01 && fraction < 1)
            job.eta = (1 - fraction) * active / fraction;
        else
            job.eta.reset();
    });
    if (view) emit_convert_progress(run.app, *view);
}

// Waits for the next change on the control channel; a closed channel reads as cancel.
asio::awaitable<int> next_signal(ControlChannel& control) {
    auto [ec, sent] = co_await control.wake.async_receive(tuple_awaitable);
    (void)sent;
    // The stored value is returned, not the one received: older wake-ups may still be queued, and
    // the latest signal must win.
    co_return ec ? static_cast<int>(ConvertSignal::cancel) : control.value.load();
}

// Stops and continues ffmpeg as the job's control channel says, until the step's output has
// ended (`over`, set by the reader, which then wakes the channel). True when the job was
// cancelled: ffmpeg has been killed, so the reader sees its output end. Runs on the step's
// strand, beside the reader.
asio::awaitable<bool> follow_signals(ControlChannel& control, Pass& pass, media::Child& child, const bool& over) {
    bool stopped = false;
    // Reads the current value before the first wait, since a pause or cancel may have been sent
    // between steps, when nobody was receiving. The wake-up for it may already be used up.
    int signal = control.wake.is_open() ? control.value.load() : static_cast<int>(ConvertSignal::cancel);
    while (!over) {
        if (signal == static_cast<int>(ConvertSignal::cancel)) {
            child.kill();
            co_return true;
        }
        // `stopped` makes repeated wake-ups with the same value harmless: the process is signalled
        // and the clock switched only on a real change.
        if (signal == static_cast<int>(ConvertSignal::pause) && !stopped) {
            ::kill(child.pid(), SIGSTOP);
            pass.clock.stop();
            stopped = true;
        } else if (signal == static_cast<int>(ConvertSignal::go_on) && stopped) {
            ::kill(child.pid(), SIGCONT);
            pass.clock.restart();
            stopped = false;
        }
        signal = co_await next_signal(control);
    }
    co_return false;
}

// Runs one step to its end and leaves its results in the pass: the failure text, the measured
// loudness or the finished weight. The child, the `over` flag and the pass are lent to the helper
// tasks by reference, so once those are spawned each way out must await them first.
asio::awaitable<StepEnd> run_step(JobRun& run, Pass& pass, const PlanStep& step) {
    // A measuring step needs the info level, because ffmpeg prints the loudness report there.
    // Progress goes to standard output, apart from the messages on standard error.
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y", "-loglevel", step.measure ? "info" : "error",
                                     "-progress", "pipe:1", "-nostats"};
    for (const auto& a : step.args) {
        // This placeholder counts only as a whole argument, whereas the loudness one is also
        // filled in inside a longer text.
        if (a == out_placeholder) {
            args.push_back(pass.out_value);
            continue;
        }
        std::string filled = a;
        // The search goes on behind the inserted text, so that text is never searched itself and
        // the loop must end.
        for (auto at = filled.find(loudnorm_placeholder); at != std::string::npos;
             at = filled.find(loudnorm_placeholder, at + pass.loudnorm.size()))
            filled.replace(at, std::string_view(loudnorm_placeholder).size(), pass.loudnorm);
        args.push_back(std::move(filled));
    }
    with_job(run.queue, run.id, [&](ConvertJob& job) { job.step = step.label; });

    auto command = media::sidecar_command("ffmpeg");
    if (!command) {
        pass.failure = sentence(command.error());
        co_return StepEnd::failed;
    }
    command->args = std::move(args);
    command->working_folder = run.folder;
    // The partial output is granted besides the job's folder, since it is named after the final
    // output and lies outside that folder.
    command->confinement = confinement_for(run.plan, run.folder, pass.partial);
    auto ex = co_await asio::this_coro::executor;
    auto spawned = media::Child::spawn(ex, *command);
    if (!spawned) {
        pass.failure = sentence(spawned.error());
        co_return StepEnd::failed;
    }
    auto child = std::move(spawned).value();
    if (child->out() == nullptr || child->err() == nullptr) {
        child->kill();
        (void)co_await child->wait();
        pass.failure = "no output";
        co_return StepEnd::failed;
    }
    // Read beside the progress: if nobody emptied this pipe, ffmpeg would block once it was full
    // and the step would hang. Measuring steps keep 4 MiB so that the report survives later
    // messages; for others 4 KiB is enough for an error text.
    auto tail = media::spawn_task(ex, read_stderr_tail(*child->err(), step.measure ? 4194304 : 4096));

    media::FfmpegProgress progress;
    std::string buffer;
    char chunk[8192];
    // The pauses, resumes and the cancel are followed by a task of their own, the channel's only
    // receiver. Racing the channel against each read instead lost a resume now and then: a
    // receive cancelled as the read won could stay queued on the channel and swallow the next
    // wake-up, leaving ffmpeg stopped for good.
    bool over = false;
    auto follower = media::spawn_task(ex, follow_signals(*run.control, pass, *child, over));
    for (;;) {
        auto [ec, n] = co_await child->out()->async_read_some(asio::buffer(chunk), tuple_awaitable);
        if (ec || n == 0) break;
        buffer.append(chunk, n);
        std::size_t start = 0;
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', start)) {
            std::string_view line(buffer.data() + start, nl - start);
            if (auto snap = media::parse_progress_line(progress, line)) report_progress(run, pass, step, *snap);
            start = nl + 1;
        }
        // Removes only whole lines. A line cut by the chunk's end, such as "out_ti", stays and is
        // completed by the next read. The views into the buffer are no longer used here.
        buffer.erase(0, start);
    }
    // Set before the wake-up, so the follower sees it when it wakes and leaves its loop. The
    // wake-up repeats the stored value and so changes no signal; if the channel is full, one is
    // already waiting.
    over = true;
    (void)run.control->wake.try_send(asio::error_code{}, run.control->value.load());
    // A follower that ended without an answer counts as cancelled, so the child is killed rather
    // than left without control.
    const bool cancelled = (co_await follower.get()).value_or(true);
    if (cancelled) {
        child->kill();
        (void)co_await child->wait();
        (void)co_await tail.get();
        co_return StepEnd::cancelled;
    }
    child->close_out();
    auto status = co_await child->wait();
    auto tail_text = (co_await tail.get()).value_or("");
    // A cancel that came after the output had ended found no follower, so it is looked up once
    // more here. It goes before the exit status: a cancelled job must not be reported as failed or
    // sent to the fallback.
    if (run.control->value.load() == static_cast<int>(ConvertSignal::cancel)) co_return StepEnd::cancelled;
    if (!status) {
        pass.failure = sentence(status.error());
        co_return StepEnd::failed;
    }
    if (!status->success()) {
        pass.failure = media::sidecar_failure_message(tail_text);
        co_return StepEnd::failed;
    }
    if (step.measure) {
        auto text = loudnorm_text(tail_text);
        if (!text) {
            pass.failure = "the loudness could not be measured";
            co_return StepEnd::failed;
        }
        pass.loudnorm = *text;
    }
    // Uses the same floor as the total in run_pass, so the finished weights add up to that total.
    pass.finished += std::max(step.weight, 0.001);
    co_return StepEnd::finished;
}

// One pass over a list of steps into the partial output.
asio::awaitable<StepEnd> run_pass(JobRun& run, const std::vector<PlanStep>& steps, const std::string& partial,
                                  std::string& failure) {
    const ConvertPlan& plan = run.plan;
    Pass pass{.steps = steps, .out_value = partial, .partial = partial};
    // A sequence is a folder of numbered pictures, which must exist before ffmpeg writes into it.
    // With partial folder "/v/50%", name "a" and extension "png" the argument is
    // "/v/50%%/a-%05d.png", and picture 7 becomes "a-00007.png".
    if (plan.sequence) {
        std::error_code ec;
        fs::create_directories(partial, ec);
        if (ec) {
            failure = sentence(io_error(ec));
            co_return StepEnd::failed;
        }
        std::string name = fs::path(plan.output).filename().string();
        std::string stem = exporting::sanitize_file_name(name.empty() ? "frame" : name);
        // ffmpeg expands the whole text as a pattern: a '%' of the folder or the name is doubled.
        pass.out_value = percent_escaped(partial + "/" + stem) + "-%05d." + plan.extension;
    }
    // The floor keeps the total above zero when all weights are 0: weights 0 and 3 give 3.001.
    for (const auto& s : steps) pass.total += std::max(s.weight, 0.001);
    for (const auto& step : steps) {
        StepEnd end = co_await run_step(run, pass, step);
        if (end != StepEnd::finished) {
            failure = pass.failure;
            co_return end;
        }
    }
    co_return StepEnd::finished;
}

// Moves the partial output onto a free name; a file that appeared meanwhile is never replaced.
Result<std::uint64_t> finish_output(JobRun& run, const std::string& partial) {
    const ConvertPlan& plan = run.plan;
    std::string target = plan.output;
    for (int attempt = 0;; ++attempt) {
        // The kernel checks for the name and moves in one step, so no file can slip in between.
        // Being a rename, it needs the partial output on the same file system as the target.
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) break;
        // Saved at once, because removing the partial output may overwrite errno.
        int error = errno;
        // Only a taken name is worth another try, at most 100 times; other errors would just
        // repeat.
        if (error != EEXIST || attempt >= 100) {
            remove_partial(partial, plan.sequence);
            return io_error(error);
        }
        fs::path out(plan.output);
        // A folder name is kept whole, dots included, while a file name loses its extension:
        // "take.1" stays as a sequence, "clip.mp4" becomes "clip".
        std::string stem = plan.sequence ? out.filename().string() : out.stem().string();
        target = exporting::unique_output_name(out.parent_path().string(), stem, plan.extension, plan.sequence,
                                               nullptr, plan.inputs);
        // The record follows each new name before the next try, so output_in_use already sees it
        // as reserved.
        with_job(run.queue, run.id, [&](ConvertJob& job) { job.output = target; });
    }
    std::uint64_t bytes = size_of(target, plan.sequence);
    if (!plan.sequence && run.state != nullptr) {
        // The page may show the finished file; a refusal changes nothing about the job.
        (void)scope_allow_read(run.state->scope, target);
    }
    return bytes;
}

asio::awaitable<Outcome> run_ffmpeg_steps(JobRun& run) {
    const ConvertPlan& plan = run.plan;
    if (auto written = write_side_files(plan, run.folder); !written) co_return Failed{sentence(written.error())};
    const std::string partial = exporting::part_file_name(plan.output, plan.sequence);
    const std::vector<PlanStep>* steps = &plan.steps;
    bool fallback_used = false;
    for (;;) {
        std::string failure;
        StepEnd end = co_await run_pass(run, *steps, partial, failure);
        if (end == StepEnd::finished) break;
        // Both passes write to the same partial path, so leftovers must go before the fallback
        // starts, and also when the job ends here.
        remove_partial(partial, plan.sequence);
        if (end == StepEnd::cancelled) co_return Cancelled{};
        // The fallback runs at most once, and a cancelled job never gets that far. When it fails
        // too, its own reason is the one reported.
        if (!plan.fallback || fallback_used) co_return Failed{failure};
        fallback_used = true;
        steps = &*plan.fallback;
        auto view = with_job(run.queue, run.id, [](ConvertJob& job) {
            job.fell_back = true;
            job.fraction = 0;
            job.step = "Trying again without the graphics chip";
        });
        if (view) emit_convert_progress(run.app, *view);
    }
    auto bytes = finish_output(run, partial);
    if (!bytes) co_return Failed{sentence(bytes.error())};
    co_return Done{bytes.value()};
}

// The id and the shared pointers are taken by value because the detached coroutine outlives its
// caller; `app` and `queue` must outlive the task.
asio::awaitable<void> run_job_task(Services& app, Queue& queue, std::string id, std::shared_ptr<const ConvertPlan> plan,
                                   std::shared_ptr<ControlChannel> control) {
    AppState* state = app.managed.state.get();
    std::string cache = state != nullptr ? state->cache_dir : std::string();
    std::string folder = cache + "/convert-tmp/" + uuid_v4();
    Outcome outcome;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (cache.empty() || ec) {
        outcome = Failed{sentence(ec ? io_error(ec) : AppError::not_found())};
    } else {
        JobRun run{app, queue, id, *plan, folder, control, state};
        outcome = co_await run_ffmpeg_steps(run);
        // Deletes links as links, so the real inputs they point to are untouched.
        fs::remove_all(folder, ec);
    }

    bool notify = false;
    std::uint32_t done = 0, failed = 0;
    std::optional<ConvertJobView> view;
    {
        auto guard = queue.lock();
        // The record may be gone by now; the outcome is still counted below.
        if (ConvertJob* job = queue.find(id)) {
            // Destroys the sender and closes the channel. The steps are over, so nothing is
            // receiving on it any more.
            job->control.reset();
            job->suspended = false;
            job->eta.reset();
            job->speed = 0;
            if (const auto* d = std::get_if<Done>(&outcome)) {
                job->state = ConvertState::done;
                job->fraction = 1;
                job->bytes = d->bytes;
                job->step = "Done";
            } else if (std::holds_alternative<Cancelled>(outcome)) {
                job->state = ConvertState::cancelled;
                job->step = "Cancelled";
            } else {
                job->state = ConvertState::failed;
                job->error = "The video engine stopped: " + std::get<Failed>(outcome).reason;
                job->step = "Didn't finish";
            }
            view = view_of(*job);
        }
    }
    {
        auto guard = queue.lock();
        if (std::holds_alternative<Done>(outcome)) ++queue.done_count;
        if (std::holds_alternative<Failed>(outcome)) ++queue.failed_count;
        // A suspended job still has a task and holds the notice back; one paused before it started
        // does not.
        bool over = std::none_of(queue.jobs.begin(), queue.jobs.end(), [](const ConvertJob& j) {
            return j.state == ConvertState::queued || j.state == ConvertState::running || j.suspended;
        });
        // Cancelled jobs are in neither count, so a batch of nothing but cancelled jobs gives no
        // notice. Taking the counts resets them for the next batch.
        if (over && queue.done_count + queue.failed_count > 0) {
            done = std::exchange(queue.done_count, 0);
            failed = std::exchange(queue.failed_count, 0);
            notify = true;
        }
    }
    if (view) emit_convert_progress(app, *view);
    if (notify) notify_job_done(app, job_done::ConversionsEnded{.done = done, .failed = failed});
    // This job's place is free only now that its state is final.
    pump_queue(app, queue);
}

std::optional<double> finite_json_number(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    // The loudness report writes its numbers as strings. The whole text must be a finite number:
    // "-27.61" passes, while "-inf", "3 dB" and the empty text are refused.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

// Turns ffmpeg's loudness report into filter options for a later step. The last report in the text
// is taken: from the last "input_i" key back to its opening brace, then on to the closing one. A
// missing or unusable value refuses the whole report, as the options are only of use together.
std::optional<std::string> loudnorm_text(std::string_view tail) {
    auto key = tail.rfind("\"input_i\"");
    if (key == std::string_view::npos) return std::nullopt;
    auto open = tail.rfind('{', key);
    if (open == std::string_view::npos) return std::nullopt;
    auto close = tail.find('}', open);
    if (close == std::string_view::npos) return std::nullopt;
    auto object = mirvane_lib::read_json(tail.substr(open, close - open + 1));
    if (!object.is_object()) return std::nullopt;
    const char* names[] = {"input_i", "input_tp", "input_lra", "input_thresh", "target_offset"};
    const char* labels[] = {"measured_I=", ":measured_TP=", ":measured_LRA=", ":measured_thresh=", ":offset="};
    std::string out;
    for (int i = 0; i < 5; ++i) {
        auto v = finite_json_number(object, names[i]);
        if (!v) return std::nullopt;
        char number[64];
        // Two decimals: "-27.614" yields "measured_I=-27.61". The labels after the first bring
        // their own colon.
        std::snprintf(number, sizeof number, "%.2f", *v);
        out += labels[i];
        out += number;
    }
    return out;
}

double job_fraction(double step_fraction, double weight, double finished, double total) {
    // Written as a negation so that NaN is caught as well as zero and negative totals.
    if (!(total > 0)) return 0;
    // With weight 1, finished 1, total 2 and the step at 0.4 this gives 0.7. It stops at 0.999,
    // since 1 is set only once the output has its final name.
    return std::clamp((step_fraction * std::max(weight, 0.001) + finished) / total, 0.0, 0.999);
}

void spawn_job_task(Services& app, Queue& queue, std::string id, std::shared_ptr<const ConvertPlan> plan,
                    std::shared_ptr<ControlChannel> control) {
    // The strand keeps the task and its helpers from running at the same moment, so the pass and
    // its flags need no lock of their own.
    asio::co_spawn(asio::make_strand(app.runtime->io()),
                   run_job_task(app, queue, std::move(id), std::move(plan), std::move(control)), asio::detached);
}

}  // namespace mirvane_lib::convert
