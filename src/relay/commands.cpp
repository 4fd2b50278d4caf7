// The relay commands of Settings > Connections: a pairing code (linking this computer first when
// needed), whether it is linked, and forgetting the link.
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "relay/site.hpp"
#include "relay/state.hpp"

namespace mirvane_lib {

namespace {

asio::awaitable<Answer> relay_code_command(Call& call) {
    CO_TRY(managed(call.app.managed.relay, "relay", call));
    // The state is shared into the job so that it outlives the command whatever happens.
    auto job = [relay = call.app.managed.relay]() -> Answer {
        auto code = relay::relay_code(*relay);
        if (!code) return std::move(code).error();
        return JsonAnswer{nlohmann::ordered_json(*code)};
    };
    co_return co_await on_network_pool(*call.app.runtime, job);
}

Answer relay_status_command(Call& call) {
    relay::RelayState* relay = TRY(managed(call.app.managed.relay, "relay", call));
    return JsonAnswer{relay::load_relay_credential(*relay).has_value()};
}

// Only this computer forgets the link; the site keeps the device until its owner removes it.
Answer relay_disconnect_command(Call& call) {
    relay::RelayState* relay = TRY(managed(call.app.managed.relay, "relay", call));
    relay::save_relay_credential(*relay, std::nullopt);
    return JsonAnswer{nullptr};
}

}  // namespace

void register_relay_commands(CommandTable& table) {
    table.add_task("relay_code", relay_code_command);
    table.add_quick("relay_status", relay_status_command);
    table.add_quick("relay_disconnect", relay_disconnect_command);
}

}  // namespace mirvane_lib
