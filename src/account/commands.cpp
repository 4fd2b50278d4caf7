// The account commands. Each takes the application state, reads its arguments, and runs its step
// on the network pool, where a wait on the web site holds up no file work.
#include <gio/gio.h>

#include "account/account.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

Answer json_or_error(Result<nlohmann::ordered_json> result) { return to_answer(std::move(result)); }

// A step that has nothing to report answers JSON null on success; a failure is passed on as the
// error.
Answer null_or_error(Result<void> result) {
    if (!result) return std::move(result).error();
    return JsonAnswer{nullptr};
}

// The application state with both sign-in states, shared so it outlives the step that uses it.
Result<std::shared_ptr<AppState>, TextAnswer> app_state(const Call& call) {
    // A missing state ends the command here with the text answer that `managed` makes, before any
    // step is built.
    AppState* state = TRY(managed(call.app.managed.state, "state", call));
    // Both pointers are checked even for commands that use just one, because the steps below
    // dereference them without a test of their own.
    if (!state->account_state || !state->signin_state)
        return TextAnswer{"state not managed for field `state` on command `" + call.inv.command + "`"};
    // Hands back the shared pointer, not the raw one used for the check, so the caller gets its
    // own hold on the state.
    return call.app.managed.state;
}

// Runs a step with the state on the network pool; the step is a named object of the caller, as
// every hand-off into a coroutine takes its work (core/runtime.hpp).
template <class Step>
auto run_step(Call& call, std::shared_ptr<AppState> state, Step&& step) {
    require_named_work<Step>();
    // The job holds its own share of the state and its own copy of the step. `Step` is deduced as
    // a reference when the caller passes a named lambda, so `decay_t` is what makes the copy;
    // without it the job would point into the caller's frame.
    auto job = [state = std::move(state), step = std::decay_t<Step>(step)]() -> Answer { return step(*state); };
    return on_network_pool(*call.app.runtime, job);
}

// Sends no request, but reading the keyring and the account files blocks, so it goes to the pool
// like the others.
asio::awaitable<Answer> restore_session_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    auto step = [](AppState& s) {
        return json_or_error(account::restore_session(*s.account_state, s.data_dir));
    };
    co_return co_await run_step(call, state, step);
}

// Arguments are read before the state, and the first one that is missing or of the wrong type ends
// the command with nothing sent. Only the name may be absent; `account_password` then sends it as
// an empty text.
asio::awaitable<Answer> account_password_command(Call& call) {
    account::PasswordSignIn request;
    request.signup = CO_TRY(arg<bool>(call.inv, "signup"));
    request.email = CO_TRY(arg<std::string>(call.inv, "email"));
    request.password = CO_TRY(arg<std::string>(call.inv, "password"));
    request.name = CO_TRY(opt_arg<std::string>(call.inv, "name"));
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    // Captured by value, so the job works on its own strings on the pool thread.
    auto step = [request](AppState& s) {
        return json_or_error(account::account_password(*s.account_state, s.data_dir, request));
    };
    co_return co_await run_step(call, state, step);
}

// The site's reply body is dropped: success answers null, and only a failed request or a refusing
// status comes back as an error.
asio::awaitable<Answer> account_forgot_command(Call& call) {
    std::string email = CO_TRY(arg<std::string>(call.inv, "email"));
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    auto step = [email](AppState& s) {
        return null_or_error(account::account_forgot(*s.account_state, email));
    };
    co_return co_await run_step(call, state, step);
}

asio::awaitable<Answer> account_config_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    auto step = [](AppState& s) -> Answer {
        auto config = account::account_config(*s.account_state);
        // Only a failed exchange or a body that is not JSON gets here; a JSON document sent with
        // status 500 still counts as success.
        if (!config) return std::move(config).error();
        // The plain `json` type keeps members sorted by name, so the ordered copy has that order
        // and not the site's.
        return JsonAnswer{nlohmann::ordered_json(*config)};
    };
    co_return co_await run_step(call, state, step);
}

// More than a look: it always refreshes the session, which stores new tokens and the user record,
// and a 401 from the site clears the stored session.
asio::awaitable<Answer> account_check_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    auto step = [](AppState& s) {
        return json_or_error(account::account_check(*s.account_state, s.data_dir));
    };
    co_return co_await run_step(call, state, step);
}

// Both local sessions end on a 2xx or a 401 to the delete request. After a 500, say, they stay, so
// the user can try again while still signed in.
asio::awaitable<Answer> account_delete_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    auto step = [](AppState& s) {
        return null_or_error(account::account_delete(*s.account_state, *s.signin_state));
    };
    co_return co_await run_step(call, state, step);
}

asio::awaitable<Answer> sign_out_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    // The step returns nothing to check, so the answer is null even when the site could not be
    // reached for the logout; that request may hold the pool thread for up to 20 seconds.
    auto step = [](AppState& s) -> Answer {
        account::sign_out(*s.account_state, *s.signin_state);
        return JsonAnswer{nullptr};
    };
    co_return co_await run_step(call, state, step);
}

// Touches neither session, yet it can fail: the first call in a new data folder has to write the
// device id.
asio::awaitable<Answer> device_info_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    auto step = [](AppState& s) { return json_or_error(account::device_info(s.data_dir)); };
    co_return co_await run_step(call, state, step);
}

// Opens the sign-in page in the desktop's default browser; answers at once whether it started.
bool open_in_browser(const std::string& address) {
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
    // The reason for a failed launch is not passed on, but the error object is ours to free; with
    // none set this does nothing.
    g_clear_error(&error);
    return ok;
}

// The whole sign-in, browser part and trade for a site session, is one step, so it occupies one
// pool thread until it ends.
asio::awaitable<Answer> sign_in_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(app_state(call));
    auto step = [](AppState& s) {
        auth::BrowserSignIn browser{.open = open_in_browser};
        return json_or_error(account::sign_in_account(*s.account_state, *s.signin_state, browser));
    };
    co_return co_await run_step(call, state, step);
}

}  // namespace

// The command functions have internal linkage, so this table is the only way to reach them; a new
// command needs its own entry here.
void register_account_commands(CommandTable& table) {
    table.add_task("restore_session", restore_session_command);
    table.add_task("sign_in", sign_in_command);
    table.add_task("account_password", account_password_command);
    table.add_task("account_forgot", account_forgot_command);
    table.add_task("account_config", account_config_command);
    table.add_task("account_check", account_check_command);
    table.add_task("account_delete", account_delete_command);
    table.add_task("sign_out", sign_out_command);
    table.add_task("device_info", device_info_command);
}

}  // namespace mirvane_lib
