// The social commands. Each runs its step on the network pool (keyring calls and platform
// requests block), except the sibling path, which only asks the scope.
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "social/accounts.hpp"
#include "social/config.hpp"
#include "social/oauth.hpp"
#include "social/options.hpp"

namespace mirvane_lib {

namespace {

// Answers the shared pointer rather than the raw one it checks, so that a job on the pool can keep
// the state alive after the command has handed it over.
Result<std::shared_ptr<AppState>, TextAnswer> social_app(const Call& call) {
    AppState* state = TRY(managed(call.app.managed.state, "state", call));
    if (!state->social) return TextAnswer{"state not managed for field `state` on command `" + call.inv.command + "`"};
    return call.app.managed.state;
}

// An error passes through unchanged. Accounts are written as text and parsed again, so the answer
// holds the same cleaned-up strings that write_accounts_view produces.
Answer view_answer(Result<std::vector<social::Account>> accounts) {
    if (!accounts) return std::move(accounts).error();
    return JsonAnswer{nlohmann::ordered_json::parse(social::write_accounts_view(*accounts))};
}

// Runs a step with the social state on the network pool; the step is a named object of the caller,
// as every hand-off into a coroutine takes its work (core/runtime.hpp).
template <class Step>
auto run_social(Call& call, std::shared_ptr<AppState> state, Step&& step) {
    require_named_work<Step>();
    // The job owns both the state and a copy of the step, and so depends on no local of the
    // command. The lambda is not mutable, so a step must be callable as const.
    auto job = [state = std::move(state), step = std::decay_t<Step>(step)]() -> Answer { return step(*state->social); };
    return on_network_pool(*call.app.runtime, job);
}

asio::awaitable<Answer> social_accounts_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(social_app(call));
    auto step = [](social::SocialState& s) { return view_answer(social::load_accounts(s)); };
    co_return co_await run_social(call, state, step);
}

asio::awaitable<Answer> social_connect_command(Call& call) {
    std::string platform = CO_TRY(arg<std::string>(call.inv, "platform"));
    std::shared_ptr<AppState> state = CO_TRY(social_app(call));
    // The platform is captured by value because the step runs on another thread.
    auto step = [platform](social::SocialState& s) { return view_answer(social::social_connect(s, platform)); };
    co_return co_await run_social(call, state, step);
}

asio::awaitable<Answer> social_disconnect_command(Call& call) {
    // Arguments are read before the state, so a call lacking both is answered with the argument's
    // error.
    std::string key = CO_TRY(arg<std::string>(call.inv, "key"));
    std::shared_ptr<AppState> state = CO_TRY(social_app(call));
    auto step = [key](social::SocialState& s) { return view_answer(social::social_disconnect(s, key)); };
    co_return co_await run_social(call, state, step);
}

// Needs neither the state nor the network pool, so it answers even when no social state exists.
asio::awaitable<Answer> social_providers_command(Call&) { co_return JsonAnswer{social::providers_json()}; }

asio::awaitable<Answer> social_options_command(Call& call) {
    std::string key = CO_TRY(arg<std::string>(call.inv, "key"));
    std::shared_ptr<AppState> state = CO_TRY(social_app(call));
    auto step = [key](social::SocialState& s) { return to_answer(social::social_options(s, key)); };
    co_return co_await run_social(call, state, step);
}

Answer social_sibling_path_command(Call& call) {
    std::string path = TRY(arg<std::string>(call.inv, "path"));
    std::string suffix = TRY(arg<std::string>(call.inv, "suffix"));
    std::string extension = TRY(arg<std::string>(call.inv, "extension"));
    // Uses managed directly instead of social_app, because only the scope is needed; this command
    // works without a social state. The raw pointer is enough since nothing here suspends.
    AppState* state = TRY(managed(call.app.managed.state, "state", call));
    auto target = social::social_sibling_path(state->scope, path, suffix, extension);
    if (!target) return std::move(target).error();
    return JsonAnswer{*target};
}

}  // namespace

// Coroutine commands go in through add_task; the one plain function, which answers on the spot,
// goes in through add_quick.
void register_social_commands(CommandTable& table) {
    table.add_task("social_accounts", social_accounts_command);
    table.add_task("social_connect", social_connect_command);
    table.add_task("social_disconnect", social_disconnect_command);
    table.add_task("social_providers", social_providers_command);
    table.add_task("social_options", social_options_command);
    table.add_quick("social_sibling_path", social_sibling_path_command);
}

}  // namespace mirvane_lib
