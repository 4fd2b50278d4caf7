// The command dispatcher: one fixed table of named commands. Quick commands run on the calling
// (main) thread and have answered when dispatch returns; every other command runs as a detached
// task on the shared runtime and answers when it is done.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/ipc.hpp"

namespace mirvane_lib {

class Runtime;
struct AppState;
struct MenuRegistry;
namespace control { struct ControlState; }
namespace relay { struct RelayState; }
namespace library { struct MediaLibrary; }
namespace convert::queue { class Queue; }
struct DialogService;

// The media server's base address, or none when it did not start.
struct MediaBase {
    std::optional<std::string> url;
};

// The long-lived state objects, by the argument keys that commands name them with.
struct Managed {
    std::shared_ptr<AppState> state;                    // "state"
    std::shared_ptr<MediaBase> base;                    // "base"
    std::shared_ptr<control::ControlState> control;     // "control"
    std::shared_ptr<relay::RelayState> relay;           // "relay"
    std::shared_ptr<library::MediaLibrary> media;       // "media"
    std::shared_ptr<convert::queue::Queue> queue;       // "queue"
    std::shared_ptr<MenuRegistry> menus;                // no key
};

// Emits a named event to the page; callable from any thread, delivered in order.
// Payloads are ordered so that records reach the page with their members in their own order.
using EventSink = std::function<void(std::string_view name, nlohmann::ordered_json payload)>;

// What the window-only parts of the shell do for commands. mirvane-cli and tests put stand-ins here.
struct ShellHooks {
    // Shows the window of the calling web view; false when the caller is not a window's web view.
    std::function<bool(WindowHandle)> show_window;
    // Whether the main window has the input focus (desktop notifications are skipped then).
    std::function<bool()> main_window_focused;
    // Adds a canonical path to the web view's asset-protocol scope.
    std::function<void(const std::string&)> allow_asset;
    // Shows native file dialogs (dialogs.hpp); none answers every dialog as cancelled.
    std::shared_ptr<DialogService> dialogs;
};

// Everything a command can reach besides its arguments.
struct Services {
    Managed managed;
    Runtime* runtime = nullptr;
    EventSink emit;
    ShellHooks shell;
};

// One invocation being run, owned by the command's body.
struct Call {
    Invocation inv;
    Services& app;
};

// A managed state by its key, or the shell's plain text when it was never registered.
template <class T>
Result<T*, TextAnswer> managed(const std::shared_ptr<T>& state, std::string_view key, const Call& call) {
    if (!state)
        return TextAnswer{"state not managed for field `" + std::string(key) + "` on command `" +
                          call.inv.command + "`. You must call `.manage()` before using this command"};
    return state.get();
}

enum class RunMode { at_once, task };

using QuickBody = std::function<Answer(Call&)>;
using TaskBody = std::function<asio::awaitable<Answer>(Call&)>;

struct Command {
    RunMode mode;
    QuickBody quick;
    TaskBody task;
};

class CommandTable {
public:
    void add_quick(std::string name, QuickBody body);
    void add_task(std::string name, TaskBody body);
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }
    // Every command's name, sorted.
    std::vector<std::string> names() const;

private:
    std::unordered_map<std::string, Command> commands_;
};

// Runs the invocation's command. Answers false, without answering the invocation, when no command
// has that name; the caller then rejects it with "Command {} not found".
bool dispatch(const CommandTable& table, Services& app, Invocation inv);

// The text the shell answers for an unknown name.
std::string command_not_found_text(std::string_view name);

// The whole table of the back end's commands. Each subsystem contributes its own register function.
CommandTable build_command_table();

}  // namespace mirvane_lib
