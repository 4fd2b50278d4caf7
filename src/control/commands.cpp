// The control commands the page calls: its answer to an assistant's call, the AI-access switch, and
// the set-up of the shipped assistant extension and of the web site's connector. All answer at once
// on the dispatcher's thread; the first two never wait on the calls they touch.
#include <gio/gio.h>

#include "control/extension.hpp"
#include "control/state.hpp"
#include "core/dispatcher.hpp"
#include "net/net.hpp"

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

nlohmann::ordered_json path_or_null(const std::optional<std::string>& path) {
    if (!path) return nullptr;
    g_autofree char* text = g_utf8_make_valid(path->c_str(), static_cast<gssize>(path->size()));
    return std::string(text);
}

Answer mcp_setup_command(Call&) {
    auto folder = control::program_resource_folder();
    nlohmann::ordered_json out;
    out["mcpb"] = path_or_null(control::resolve_mcp_resource(folder, "mirvane.mcpb"));
    out["script"] = path_or_null(control::resolve_mcp_resource(folder, "mirvane-mcp.mjs"));
    // Web assistants connect through the web site this build talks to.
    out["connector"] = service_base_url() + "/mcp";
    return JsonAnswer{std::move(out)};
}

// Hands the package to whatever the desktop opens it with; Claude Desktop registers itself for it.
Answer install_claude_extension_command(Call&) {
    auto package = control::resolve_mcp_resource(control::program_resource_folder(), "mirvane.mcpb");
    if (!package) return AppError::not_found();
    g_autofree char* uri = g_filename_to_uri(package->c_str(), nullptr, nullptr);
    GError* error = nullptr;
    gboolean opened = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_clear_error(&error);
    if (!opened) return AppError::io("Claude Desktop is not installed, or did not open the extension.");
    return JsonAnswer{nullptr};
}

}  // namespace

void register_control_commands(CommandTable& table) {
    table.add_quick("control_reply", control_reply_command);
    table.add_quick("control_set_enabled", control_set_enabled_command);
    table.add_quick("mcp_setup", mcp_setup_command);
    table.add_quick("install_claude_extension", install_claude_extension_command);
}

}  // namespace mirvane_lib
