// The sign-in subsystem's commands.
#include "auth/session.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

// The client identifier in use; it never fails once the state is there.
asio::awaitable<Answer> client_id_command(Call& call) {
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    std::shared_ptr<auth::SignInState> signin = state->signin_state;
    auto load = [signin] { return auth::load_client_id(*signin); };
    std::string id = co_await on_blocking_pool(*call.app.runtime, load);
    co_return JsonAnswer{id};
}

}  // namespace

void register_auth_commands(CommandTable& table) {
    table.add_task("client_id", client_id_command);
}

}  // namespace mirvane_lib
