// The media server: local files that the file-access scope allows for reading, served to the web
// view over HTTP/1.1 on 127.0.0.1, one request per connection, GET and HEAD, one byte range.
//
// Addresses are "http://127.0.0.1:<port>/<token>/<base64url of the path's UTF-8 bytes>"; the
// 64-digit token is made at each start and lives only in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64url.hpp"
#include "core/error.hpp"
#include "media/media_answer.hpp"
#include "media/request_head.hpp"

namespace mirvane_lib {

class Runtime;
struct AppState;

struct MediaServerOptions {
    // At this many open connections, a new one makes the oldest that has not sent its request head
    // give way; only when every open connection is answering is the new one closed at once.
    std::size_t max_connections = 256;
    // A connection whose request head has not arrived by then is closed without an answer.
    std::chrono::milliseconds head_timeout{5000};
    // A test seam: called on a server thread when the head time-out's timer starts (true) and when
    // it stops (false). It runs only while some connection waits for its request head.
    std::function<void(bool running)> on_head_timer;
};

// Binds 127.0.0.1 on a port the system picks and starts accepting on threads of the server's own,
// which end with the runtime. Answers the base address "http://127.0.0.1:<port>/<token>/", or
// nothing when the listener could not be set up. Returns once the server listens; callable from
// any thread.
std::optional<std::string> media_server_start(Runtime& runtime, MediaReadFilter filter,
                                              MediaServerOptions options = {});

// The read filter for the program: the scope's read check, and never the program's own secrets
// (account, device and relay files in the data folder, and its "social" and "kv" folders).
MediaReadFilter media_read_filter(std::shared_ptr<AppState> state);

// IPv4 127.0.0.0/8 or IPv6 ::1, given the address in its text form.
bool is_loopback_peer(std::string_view address);

}  // namespace mirvane_lib
