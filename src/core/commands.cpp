// Commands of the application shell and its shared services.
#include "core/commands.hpp"

#include <asio.hpp>

#include "core/atomic.hpp"
#include "core/handoff.hpp"
#include "core/jobs.hpp"
#include "core/kv.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/settings.hpp"
#include "core/shell_commands.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

// Unwraps an argument or a managed state, answering the plain text when it is missing.
#define ARG(expr)                                                        \
    ({                                                                   \
        auto _arg = (expr);                                              \
        if (!_arg.ok()) return Answer{std::move(_arg).error()};          \
        std::move(_arg).value();                                         \
    })

Answer null_answer() { return JsonAnswer{nullptr}; }

// Turns a result without a value into an answer: the error itself on failure, JSON null on
// success.
Answer from(Result<void> r) {
    if (!r.ok()) return std::move(r).error();
    return null_answer();
}

// A shell that installed no show_window hook is answered like a caller that is not a window, since
// the empty function is tested before it is called.
Answer window_ready(Call& call) {
    bool shown = call.app.shell.show_window && call.app.shell.show_window(call.inv.window);
    if (!shown) return TextAnswer{"current webview is not a WebviewWindow"};
    return null_answer();
}

// ARG returns from this function itself when the state was never registered, so base is not null
// below it. A registered base without an address is no error and answers null.
Answer media_base(Call& call) {
    MediaBase* base = ARG(managed(call.app.managed.base, "base", call));
    if (!base->url) return null_answer();
    return JsonAnswer{*base->url};
}

Answer take_pending(Call& call) {
    AppState* state = ARG(managed(call.app.managed.state, "state", call));
    return JsonAnswer{take_pending_open(*state)};
}

Answer cancel_job(Call& call) {
    AppState* state = ARG(managed(call.app.managed.state, "state", call));
    std::string id = ARG(arg<std::string>(call.inv, "id"));
    return JsonAnswer{job_cancel(state->jobs, id)};
}

Answer settings_get(Call& call) {
    AppState* state = ARG(managed(call.app.managed.state, "state", call));
    return JsonAnswer{settings_to_json(read_settings(state->data_dir))};
}

// Settings is built from the argument alone, without reading the stored one first. The new
// settings are answered only once the write has succeeded; a failed write answers its error
// instead.
Answer notifications_set(Call& call) {
    AppState* state = ARG(managed(call.app.managed.state, "state", call));
    bool enabled = ARG(arg<bool>(call.inv, "enabled"));
    Settings settings{.notifications = enabled};
    auto written = write_settings(state->data_dir, settings);
    if (!written.ok()) return std::move(written).error();
    return JsonAnswer{settings_to_json(settings)};
}

// The file manager gets the canonical path that the scope check returned, not the caller's text,
// so what was checked is also what is shown.
Answer reveal_path(Call& call) {
    AppState* state = ARG(managed(call.app.managed.state, "state", call));
    std::string path = ARG(arg<std::string>(call.inv, "path"));
    auto canonical = scope_check_read(state->scope, path);
    if (!canonical.ok()) return std::move(canonical).error();
    return from(show_in_file_manager(nullptr, canonical.value()));
}

Answer reveal_folder(Call& call) {
    AppState* state = ARG(managed(call.app.managed.state, "state", call));
    std::string which = ARG(arg<std::string>(call.inv, "which"));
    auto folder = kept_folder(*state, which);
    if (!folder.ok()) return std::move(folder).error();
    (void)create_folders(folder.value());
    // A failure to create the folder is dropped above, so the result of opening it is the only one
    // the caller sees.
    return from(open_folder(folder.value()));
}

// The task bodies avoid statement expressions: g++ 12 mishandles them inside coroutines.
asio::awaitable<Answer> kv_write(Call& call) {
    // The reference to call stays valid across the co_await below because run_task holds the
    // shared Call until the answer has been sent.
    auto state = managed(call.app.managed.state, "state", call);
    if (!state.ok()) co_return state.error();
    auto name = arg<std::string>(call.inv, "name");
    if (!name.ok()) co_return name.error();
    auto text = arg<std::string>(call.inv, "text");
    if (!text.ok()) co_return text.error();
    // The limit counts bytes, not characters, and a text of exactly the limit is still accepted.
    // The check comes before the path is built and before any work is queued.
    if (text.value().size() > kKvTextLimit) co_return AppError::too_big();
    auto path = kv_path(state.value()->data_dir, name.value());
    if (!path.ok()) co_return path.error();
    std::optional<Result<void>> written;
    try {
        // The work owns its path and text, so it does not refer to this coroutine's locals while
        // it runs elsewhere. The text is moved, which leaves the local one unusable from here on.
        auto work = [p = path.value(), t = std::move(text.value())] { return kv_write_file(p, t); };
        written = co_await on_blocking_pool(*call.app.runtime, work);
    } catch (const std::exception&) {
        // Only an exception ends here; a write that fails in the ordinary way comes back as a
        // value and is answered by from below.
        co_return AppError::io("interrupted");
    }
    co_return from(std::move(*written));
}

asio::awaitable<Answer> kv_read(Call& call) {
    auto state = managed(call.app.managed.state, "state", call);
    if (!state.ok()) co_return state.error();
    auto name = arg<std::string>(call.inv, "name");
    if (!name.ok()) co_return name.error();
    auto path = kv_path(state.value()->data_dir, name.value());
    if (!path.ok()) co_return path.error();
    // The outer optional gives the record an empty state to start in before the pool has produced
    // anything. The inner one tells "no text" apart from an error.
    struct Outcome {
        std::optional<Result<std::optional<std::string>>> result;
    };
    Outcome outcome;
    try {
        auto work = [p = path.value()] { return Outcome{kv_read_file(p)}; };
        outcome = co_await on_blocking_pool(*call.app.runtime, work);
    } catch (const std::exception&) {
        co_return AppError::io("other error");
    }
    // The result is set by now, because the catch above has already returned if the work did not
    // deliver.
    if (!outcome.result->ok()) co_return outcome.result->error();
    const std::optional<std::string>& text = outcome.result->value();
    // This tests whether there is a text, not whether it has characters: an empty one is answered
    // as "" and not as null.
    if (!text) co_return null_answer();
    co_return JsonAnswer{*text};
}

#undef ARG

}  // namespace

// Call it once per table, since a name added twice aborts the program. The two kv commands are
// tasks because they wait for the blocking pool; the others have answered by the time dispatch
// returns.
void register_app_commands(CommandTable& table) {
    table.add_quick("window_ready", window_ready);
    table.add_quick("media_base", media_base);
    table.add_quick("take_pending_open", take_pending);
    table.add_quick("cancel_job", cancel_job);
    table.add_quick("settings_get", settings_get);
    table.add_quick("notifications_set", notifications_set);
    table.add_quick("reveal_path", reveal_path);
    table.add_quick("reveal_folder", reveal_folder);
    table.add_task("kv_write", kv_write);
    table.add_task("kv_read", kv_read);
}

}  // namespace mirvane_lib
