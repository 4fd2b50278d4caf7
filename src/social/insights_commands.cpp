// The posts screen's two commands. Both answer the whole posts cache; the refresh first fetches
// every account on the network pool, where its platform requests and waits belong.
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "social/insights/cache.hpp"
#include "social/insights/refresh.hpp"

namespace mirvane_lib {

namespace {

Result<std::shared_ptr<AppState>, TextAnswer> social_app(const Call& call) {
    AppState* state = TRY(managed(call.app.managed.state, "state", call));
    if (!state->social) return TextAnswer{"state not managed for field `state` on command `" + call.inv.command + "`"};
    return call.app.managed.state;
}

Answer cache_answer(const social::PostCache& cache) { return JsonAnswer{social::post_cache_to_json(cache)}; }

asio::awaitable<Answer> social_posts_command(Call& call) {
    std::shared_ptr<AppState> state = CO_TRY(social_app(call));
    auto work = [state]() -> Answer { return cache_answer(social::load_post_cache(*state->social)); };
    co_return co_await on_blocking_pool(*call.app.runtime, work);
}

asio::awaitable<Answer> social_refresh_command(Call& call) {
    std::optional<std::string> only = CO_TRY(opt_arg<std::string>(call.inv, "account"));
    std::shared_ptr<AppState> state = CO_TRY(social_app(call));
    auto work = [state, only]() -> Answer { return cache_answer(social::refresh_posts(*state->social, only)); };
    co_return co_await on_network_pool(*call.app.runtime, work);
}

}  // namespace

void register_insights_commands(CommandTable& table) {
    table.add_task("social_posts", social_posts_command);
    table.add_task("social_refresh", social_refresh_command);
}

}  // namespace mirvane_lib
