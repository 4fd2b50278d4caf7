// The export's commands: the work folder, overlay pictures, the checked ffmpeg run and the
// credits file written beside a finished export.
#include <asio.hpp>

#include "core/dispatcher.hpp"
#include "core/json_repeats.hpp"
#include "export/credits.hpp"
#include "export/job.hpp"
#include "export/overlay.hpp"
#include "export/run.hpp"
#include "core/notify.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

using namespace exporting;

// The text becomes one JSON string value and isn't parsed, so a path holding quotes or braces
// stays a single string.
Answer text_answer(const std::string& text) { return JsonAnswer{nlohmann::ordered_json(text)}; }

// Its error side is a ready text answer rather than an AppError, so each way the job can fail to
// read reaches the page as a plain sentence.
Result<FfmpegJob, TextAnswer> job_arg(const Invocation& inv) {
    const auto* body = std::get_if<nlohmann::json>(&inv.body);
    if (body == nullptr)
        return TextAnswer{"command " + inv.command + " expected a value for key job but the IPC call used a bytes payload"};
    // A body that isn't an object yields `end()` and so gets the same "missing required key"
    // answer as an object without `job`.
    auto it = body->is_object() ? body->find("job") : body->end();
    if (it == body->end()) return TextAnswer{"command " + inv.command + " missing required key job"};
    // A parsed JSON object holds one value per key, so keys given twice arrive in a separate list.
    // The reader compares paths relative to the job: it looks for "/args", not "/job/args".
    auto job = read_job(*it, repeats_under(inv.repeated_keys, "/job"));
    if (!job) return TextAnswer{"invalid args `job` for command `" + inv.command + "`: " + job.error().text};
    return std::move(job).value();
}

// Job, hooks and strings are taken by value so that the coroutine owns them across its suspension.
// The runtime and state are references and must outlive the run.
asio::awaitable<Answer> run_to_answer(Runtime& runtime, AppState& state, ExportHooks hooks, std::string job_id,
                                      FfmpegJob job, std::optional<std::string> temp_dir) {
    auto running = run_export(runtime, state, std::move(hooks), std::move(job_id), std::move(job), std::move(temp_dir));
    auto result = co_await std::move(running);
    if (!result) co_return std::move(result).error();
    co_return text_answer(result.value());
}

// Arguments are read in a fixed order (state, `jobId`, `job`, `tempDir`), and the first failure
// ends the command before an export starts. The hooks hold the services by reference, so these
// must live until the run has ended.
asio::awaitable<Answer> start_export(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto job_id = CO_TRY(arg<std::string>(call.inv, "jobId"));
    auto job = CO_TRY(job_arg(call.inv));
    auto temp_dir = CO_TRY(opt_arg<std::string>(call.inv, "tempDir"));
    Services& app = call.app;
    ExportHooks hooks;
    hooks.progress = [&app](nlohmann::ordered_json payload) {
        // The emitter is tested at each event, so with none set progress is dropped and the export
        // goes on.
        if (app.emit) app.emit("export-progress", std::move(payload));
    };
    hooks.notify = [&app](const JobDone& kind) { notify_job_done(app, kind); };
    auto running = run_to_answer(*app.runtime, *state, std::move(hooks), std::move(job_id), std::move(job),
                                 std::move(temp_dir));
    co_return co_await std::move(running);
}

asio::awaitable<Answer> export_temp_dir(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::string cache = state->cache_dir;
    // The cache path is captured by copy, so the pool's thread doesn't read the shared state.
    auto make = [cache] { return make_export_temp_dir(cache); };
    auto folder = co_await on_blocking_pool_checked<std::string>(*call.app.runtime, make);
    if (!folder) co_return std::move(folder).error();
    co_return text_answer(folder.value());
}

asio::awaitable<Answer> write_overlay_png_command(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // The body is the raw picture, which leaves no room for named arguments, so folder and file
    // name travel in headers.
    const auto* bytes = std::get_if<Bytes>(&call.inv.body);
    if (bytes == nullptr) co_return AppError::invalid("Expected image bytes.");
    auto dir = header(call.inv, "x-dir");
    auto name = header(call.inv, "x-name");
    std::string cache = state->cache_dir;
    // Only a pointer to the picture is captured, not its bytes, so the call must stay alive until
    // the awaited write ends.
    auto write = [state, cache, dir, name, bytes] {
        return write_overlay_png(state->scope, cache, dir, name, std::span(bytes->data(), bytes->size()));
    };
    auto written = co_await on_blocking_pool_checked<std::string>(*call.app.runtime, write);
    if (!written) co_return std::move(written).error();
    co_return text_answer(written.value());
}

asio::awaitable<Answer> write_export_credits_command(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto output = CO_TRY(arg<std::string>(call.inv, "output"));
    auto text = CO_TRY(arg<std::string>(call.inv, "text"));
    // The answer is the path that the write resolved, not one built from `output` as sent.
    std::string path = CO_TRY(write_export_credits(state->scope, output, text));
    co_return text_answer(path);
}

}  // namespace

void register_export_commands(CommandTable& table) {
    table.add_task("start_export", start_export);
    table.add_task("export_temp_dir", export_temp_dir);
    table.add_task("write_overlay_png", write_overlay_png_command);
    table.add_task("write_export_credits", write_export_credits_command);
}

}  // namespace mirvane_lib
