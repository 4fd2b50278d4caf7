// The converter's commands: adding planned jobs, the queue's controls, media information and
// keyframes, and the two pickers.
#include <sys/stat.h>

#include <asio.hpp>

#include "convert/info.hpp"
#include "convert/intake.hpp"
#include "convert/queue.hpp"
#include "core/dispatcher.hpp"
#include "core/ask_dialog.hpp"
#include "core/json_repeats.hpp"
#include "core/runtime.hpp"
#include "core/shell_commands.hpp"
#include "core/state.hpp"
#include "core/dialogs.hpp"

namespace mirvane_lib {

namespace {

using namespace convert;
using namespace convert::queue;

// A GNU statement expression: it gives the value inside a result, or returns the error as the
// answer of the function it stands in. That plain return is not allowed in a coroutine, so use it
// only in ordinary functions; the coroutines here use CO_TRY.
#define ARG(expr)                                               \
    ({                                                          \
        auto _arg = (expr);                                     \
        if (!_arg.ok()) return Answer{std::move(_arg).error()}; \
        std::move(_arg).value();                                \
    })

Answer null_answer() { return JsonAnswer{nullptr}; }

Answer views_answer(const std::vector<ConvertJobView>& views) { return JsonAnswer{write_job_list_json(views)}; }

// Takes the call's body apart by hand, because read_jobs needs the raw JSON together with the list
// of keys that were repeated in it. A misshapen argument is answered as text; a refusal by
// convert_add is answered as an error.
asio::awaitable<Answer> convert_add_command(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    Queue* queue = CO_TRY(managed(call.app.managed.queue, "queue", call));
    const auto* body = std::get_if<nlohmann::json>(&call.inv.body);
    if (body == nullptr)
        co_return TextAnswer{"command convert_add expected a value for key jobs but the IPC call used a bytes payload"};
    // A body that is not an object is given end() too, so it gets the same missing-key answer and
    // find is not called on an array or a number.
    auto it = body->is_object() ? body->find("jobs") : body->end();
    if (it == body->end()) co_return TextAnswer{"command convert_add missing required key jobs"};
    // read_jobs counts its paths from the array ("/0/name"), so the repeated keys have to be taken
    // relative to "/jobs".
    auto jobs = read_jobs(*it, repeats_under(call.inv.repeated_keys, "/jobs"));
    if (!jobs) co_return TextAnswer{"invalid args `jobs` for command `convert_add`: " + jobs.error()};
    // The work below holds this by reference and the queue and state by pointer, while the job
    // list is moved into it. All of them must stay alive until the co_await is over.
    Services& app = call.app;
    // The checks look at the disk (the scope's canonical paths, sizes, free names): off the
    // runtime's threads.
    auto add = [&app, queue, state, list = std::move(jobs).value()] {
        return convert_add(app, *queue, state->scope, list);
    };
    auto added = co_await on_blocking_pool_checked<std::vector<ConvertJobView>>(*app.runtime, add);
    if (!added) co_return std::move(added).error();
    co_return views_answer(added.value());
}

Answer convert_list(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    return views_answer(queue_list(*queue));
}

// Each queue operation given as Body becomes a function of its own, with the signature the command
// table takes. Body returns nothing, so the answer is null whatever it did with the id.
template <void (*Body)(Services&, Queue&, const std::string&)>
Answer by_id(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    std::string id = ARG(arg<std::string>(call.inv, "id"));
    Body(call.app, *queue, id);
    return null_answer();
}

// The caller sends the state it wants, not a toggle, so sending the same value twice asks for the
// same thing.
Answer convert_hold(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    bool held = ARG(arg<bool>(call.inv, "held"));
    queue_hold(call.app, *queue, held);
    return null_answer();
}

// Answers with the value the queue call returns, not with n. Being read as unsigned, n has no
// negative range to handle further down.
Answer convert_set_concurrency(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    auto n = ARG(arg<std::uint64_t>(call.inv, "n"));
    return JsonAnswer{queue_set_concurrency(call.app, *queue, n)};
}

Answer convert_clear(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    return views_answer(queue_clear(*queue));
}

// Not made with by_id, since queue_remove takes no Services.
Answer convert_remove(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    std::string id = ARG(arg<std::string>(call.inv, "id"));
    queue_remove(*queue, id);
    return null_answer();
}

// The caller names a job, and the path comes from the queue's own record of it, so no path from
// the call reaches the file manager.
Answer convert_reveal(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    std::string id = ARG(arg<std::string>(call.inv, "id"));
    auto output = queue_job_output(*queue, id);
    if (!output) return std::move(output).error();
    if (!show_in_file_manager(nullptr, output.value())) return AppError::io("couldn't show the file");
    return null_answer();
}

// Passes on the path of the output itself, not of the folder that holds it. As in convert_reveal,
// the path is looked up by job id.
Answer convert_open(Call& call) {
    Queue* queue = ARG(managed(call.app.managed.queue, "queue", call));
    std::string id = ARG(arg<std::string>(call.inv, "id"));
    auto output = queue_job_output(*queue, id);
    if (!output) return std::move(output).error();
    if (!open_folder(output.value())) return AppError::io("couldn't open the file");
    return null_answer();
}

// The canonical data folder, whose own files are never described (empty when it has none).
std::string data_folder(const AppState& state) {
    auto data = canonical_path(state.data_dir);
    return data ? data.value() : std::string();
}

// The scope check comes first, and what it returns, not the path as the caller wrote it, is what
// ffprobe is given.
asio::awaitable<Answer> media_info_command(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto path = CO_TRY(arg<std::string>(call.inv, "path"));
    auto canonical = scope_check_shared_read(state->scope, data_folder(*state), path);
    if (!canonical) co_return std::move(canonical).error();
    auto report = co_await media_info(canonical.value());
    if (!report) co_return std::move(report).error();
    co_return JsonAnswer{std::move(report).value()};
}

// A refused path or an impossible range is an error, but a failed probe is an empty list. The
// caller therefore can't tell a range without keyframes from a file that could not be read.
asio::awaitable<Answer> media_keyframes_command(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto path = CO_TRY(arg<std::string>(call.inv, "path"));
    auto from = CO_TRY(arg<double>(call.inv, "from"));
    auto to = CO_TRY(arg<double>(call.inv, "to"));
    auto canonical = scope_check_shared_read(state->scope, data_folder(*state), path);
    if (!canonical) co_return std::move(canonical).error();
    // Tested after the path, so a call with both a refused path and a bad range is answered with
    // the path's error.
    auto interval = keyframe_interval(from, to);
    if (!interval) co_return AppError::invalid("That range is not possible.");
    auto keyframes = co_await probe_keyframes(canonical.value(), *interval);
    co_return JsonAnswer{keyframes};
}


// No dialog service, a cancelled dialog and an empty choice all give nothing, and both pickers
// answer that with null instead of an error. Only the first chosen path is used. The request is
// taken by value so that it lives in this frame while the dialog is open.
asio::awaitable<std::optional<std::string>> pick(Call& call, FileDialogRequest request) {
    auto service = call.app.shell.dialogs;
    if (!service || !service->show) co_return std::nullopt;
    DialogAnswer answer = co_await ask_dialog(service, request);
    if (!answer || answer->empty()) co_return std::nullopt;
    co_return answer->front();
}

// Requests are made outside the coroutines: g++ 12 cannot keep a braced list of literals in a
// coroutine frame.
FileDialogRequest subtitles_request() {
    return FileDialogRequest{.kind = DialogKind::OpenFile, .title = "Add subtitles",
                             .filter = DialogFilter{"Subtitles", {"srt", "vtt", "ass", "ssa"}}, .start_folder = {},
                             .file_name = {}};
}

FileDialogRequest folder_request() {
    return FileDialogRequest{.kind = DialogKind::OpenFolder, .title = "Save converted files in", .filter = {},
                             .start_folder = {}, .file_name = {}};
}

// Choosing a file here is what adds it to the read scope, the same scope that convert_add later
// checks a job's copyFrom path against.
asio::awaitable<Answer> convert_pick_subtitles(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto chosen = co_await pick(call, subtitles_request());
    if (!chosen) co_return null_answer();
    auto allowed = scope_allow_read(state->scope, *chosen);
    if (!allowed) co_return std::move(allowed).error();
    co_return JsonAnswer{allowed.value()};
}

// Leaves the scope alone: the folder is noted in the queue instead, where prepare looks it up when
// a job asks for an output folder that holds none of its inputs.
asio::awaitable<Answer> convert_pick_folder(Call& call) {
    Queue* queue = CO_TRY(managed(call.app.managed.queue, "queue", call));
    auto chosen = co_await pick(call, folder_request());
    if (!chosen) co_return null_answer();
    if (!parse_checked_path(*chosen)) co_return AppError::path_not_allowed();
    auto canonical = canonical_path(*chosen);
    struct stat st {};
    // A canonical path may still name a file, so only what stat reports as a directory gets noted.
    if (!canonical || ::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        co_return AppError::path_not_allowed();
    // Stored in canonical form because prepare asks for it by the canonical form of the job's
    // folder; another spelling of the same place might not match.
    add_picked_folder(*queue, canonical.value());
    co_return JsonAnswer{canonical.value()};
}

}  // namespace

// Coroutines go in with add_task, plain functions that answer at once with add_quick. The strings
// are the names callers use, and convert_add_command repeats its own in its error texts, so change
// both together.
void register_convert_commands(CommandTable& table) {
    table.add_task("convert_add", convert_add_command);
    table.add_quick("convert_list", convert_list);
    table.add_quick("convert_pause", by_id<queue_pause_job>);
    table.add_quick("convert_resume", by_id<queue_resume_job>);
    table.add_quick("convert_cancel", by_id<queue_cancel_job>);
    table.add_quick("convert_hold", convert_hold);
    table.add_quick("convert_set_concurrency", convert_set_concurrency);
    table.add_quick("convert_clear", convert_clear);
    table.add_quick("convert_remove", convert_remove);
    table.add_quick("convert_reveal", convert_reveal);
    table.add_quick("convert_open", convert_open);
    table.add_task("media_info", media_info_command);
    table.add_task("media_keyframes", media_keyframes_command);
    table.add_task("convert_pick_subtitles", convert_pick_subtitles);
    table.add_task("convert_pick_folder", convert_pick_folder);
}

}  // namespace mirvane_lib
