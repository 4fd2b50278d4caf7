// The control server: assistants on this computer reach the editor over HTTP/1.1 on 127.0.0.1,
// GET /v1/status and POST /v1/call, one request per connection, with the bearer token that
// control.json in the data folder publishes for this run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
struct Services;
}

namespace mirvane_lib::control {

struct ControlState;

struct ControlServerOptions {
    // The whole request, head and body, must have arrived by then, or the connection is closed
    // without an answer.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};
    // A peer that does not take the answer by then is dropped.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
    // At most this many connections may be still sending their request: a new one beyond them
    // closes the oldest of them, so that a flood of idle connections can neither use up the
    // program's file descriptors nor lock assistants out.
    std::size_t max_reading = 64;
};

// A failure of the server's start, as the line written to standard error says it.
struct StartFailure {
    std::string text;
};

// Binds 127.0.0.1 on a port the system picks, makes this run's token, writes control.json into
// `data_dir` (owner-only) and starts accepting on the runtime. Answers the port. Blocking.
// The server runs on `runtime`; `app`, which the calls reach the page through, is not touched
// before the first request and must outlive the runtime's work (it lives for the whole run).
Result<std::uint16_t, StartFailure> control_server_start(Runtime& runtime, Services& app, const std::string& data_dir,
                                                         std::shared_ptr<ControlState> state,
                                                         ControlServerOptions options = {});

// Set-up's start of the server on the blocking pool; nobody waits for it, and a failure only
// writes "control API: <reason>" to the log.
void control_server_task(Services& app, std::string data_dir, std::shared_ptr<ControlState> state);

// The contents of control.json: {"pid","port","token","version"}, compact.
std::string control_file_text(std::uint32_t pid, std::uint16_t port, std::string_view token);

}  // namespace mirvane_lib::control
