// The control commands the page calls: its answer to an assistant's call, and the AI-access switch.
// Both answer at once on the dispatcher's thread and never wait on the calls they touch.
#include "control/state.hpp"
#include "core/dispatcher.hpp"

namespace mirvane_lib {

namespace {

Answer control_reply_command(Call& call) {
    auto* state = TRY(managed(call.app.managed.control, "control", call));
    std::string id = TRY(arg<std::string>(call.inv, "id"));
    nlohmann::json answer = TRY(arg<nlohmann::json>(call.inv, "answer"));
    control::control_answer_call(*state, id, std::move(answer));
    return JsonAnswer{nullptr};
}

Answer control_set_enabled_command(Call& call) {
    auto* state = TRY(managed(call.app.managed.control, "control", call));
    bool on = TRY(arg<bool>(call.inv, "on"));
    control::control_set_enabled(*state, on);
    return JsonAnswer{nullptr};
}

}  // namespace

void register_control_commands(CommandTable& table) {
    table.add_quick("control_reply", control_reply_command);
    table.add_quick("control_set_enabled", control_set_enabled_command);
}

}  // namespace mirvane_lib
