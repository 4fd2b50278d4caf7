#include "control/server.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "control/call.hpp"
#include "control/state.hpp"
#include "core/atomic.hpp"
#include "core/dispatcher.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace mirvane_lib::control {

namespace {

using asio::ip::tcp;
using json = nlohmann::json;

constexpr std::size_t kHeadLimit = 16384;
constexpr std::uint64_t kBodyLimit = 2097152;
constexpr std::size_t kReadChunk = 8192;
constexpr const char* kVersion = MIRVANE_VERSION;

// A connection still sending its request.
struct Reading {
    std::shared_ptr<asio::ip::tcp::socket> socket;
    std::list<std::shared_ptr<Reading>>::iterator at;
    bool listed = false;  // under the register lock; whoever takes it off the register owns it
};

// What the connections of one server share.
struct Shared {
    Services* app = nullptr;
    std::shared_ptr<ControlState> state;
    ControlServerOptions options;
    std::uint16_t port = 0;
    // The connections still sending their request, oldest first; their number is held to
    // `options.max_reading`.
    std::mutex register_lock;
    std::list<std::shared_ptr<Reading>> reading;
};

// Puts a new connection on the register. At the cap the oldest connection still sending its
// request makes way and is closed without an answer: idle connections can neither use up the
// program's descriptors nor shut out an assistant that sends a request.
std::shared_ptr<Reading> register_reading(Shared& shared, std::shared_ptr<asio::ip::tcp::socket> socket) {
    auto entry = std::make_shared<Reading>();
    entry->socket = std::move(socket);
    std::lock_guard lock(shared.register_lock);
    while (!shared.reading.empty() && shared.reading.size() >= shared.options.max_reading) {
        std::shared_ptr<Reading> oldest = shared.reading.front();
        shared.reading.pop_front();
        oldest->listed = false;
        // Closed on its own strand, where its task reads it.
        asio::post(oldest->socket->get_executor(), [socket = oldest->socket] {
            std::error_code ec;
            socket->close(ec);
        });
    }
    entry->at = shared.reading.insert(shared.reading.end(), entry);
    entry->listed = true;
    return entry;
}

// Holds a connection on the register until its request is in.
class ReadingSlot {
public:
    ReadingSlot(Shared& shared, std::shared_ptr<Reading> entry) : shared_(&shared), entry_(std::move(entry)) {}
    ~ReadingSlot() { (void)release(); }
    ReadingSlot(const ReadingSlot&) = delete;
    ReadingSlot& operator=(const ReadingSlot&) = delete;
    // False when the connection was made to make way: it is being closed and gets no answer.
    [[nodiscard]] bool release() {
        if (entry_ == nullptr) return true;
        std::lock_guard lock(shared_->register_lock);
        bool kept = entry_->listed;
        if (kept) shared_->reading.erase(entry_->at);
        entry_->listed = false;
        entry_.reset();
        return kept;
    }

private:
    Shared* shared_;
    std::shared_ptr<Reading> entry_;
};

bool utf8_valid(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Unicode white space at both ends of valid UTF-8 text (line ends included).
std::string_view trim(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    while (length > start) {
        std::int32_t before = length;
        UChar32 c;
        U8_PREV(bytes, start, before, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        length = before;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length - start));
}

// The first two words of the request line, split at Unicode white space; missing words are empty.
std::pair<std::string, std::string> request_words(std::string_view line) {
    std::string words[2];
    std::size_t found = 0;
    std::string_view rest = trim(line);
    while (!rest.empty() && found < 2) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
        const auto length = static_cast<std::int32_t>(rest.size());
        std::int32_t at = 0;
        while (at < length) {
            std::int32_t next = at;
            UChar32 c;
            U8_NEXT(bytes, next, length, c);
            if (c >= 0 && u_isUWhiteSpace(c)) break;
            at = next;
        }
        words[found++] = std::string(rest.substr(0, static_cast<std::size_t>(at)));
        rest = trim(rest.substr(static_cast<std::size_t>(at)));
    }
    return {std::move(words[0]), std::move(words[1])};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An unsigned decimal with an optional leading "+"; anything else, overflow included, is 0.
std::uint64_t content_length_value(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

struct RequestHead {
    std::string method;
    std::string path;
    std::string presented_token;
    std::uint64_t content_length = 0;
    bool has_origin = false;
    std::optional<std::string> host;
};

void take_header_line(std::string_view line, RequestHead& head) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = ascii_lower(trim(line.substr(0, colon)));
    std::string_view value = trim(line.substr(colon + 1));
    if (name == "authorization") {
        head.presented_token = value.starts_with("Bearer ") ? std::string(value.substr(7)) : std::string();
    } else if (name == "content-length") {
        head.content_length = content_length_value(value);
    } else if (name == "origin") {
        head.has_origin = true;
    } else if (name == "host") {
        head.host = std::string(value);
    }
}

// A page elsewhere can make a browser send requests here by pointing a name of its own at
// 127.0.0.1; such a request names that host, so only the address itself (or localhost) with this
// server's port is served.
bool host_is_this_server(const std::optional<std::string>& host, std::uint16_t port) {
    if (!host) return false;
    const std::string suffix = ":" + std::to_string(port);
    if (!host->ends_with(suffix)) return false;
    std::string name = ascii_lower(std::string_view(*host).substr(0, host->size() - suffix.size()));
    return name == "127.0.0.1" || name == "localhost";
}

struct Response {
    std::string_view status;
    json body;
};

Response refusal(std::string_view status, std::string_view sentence) { return {status, control_refusal(sentence)}; }

// The connection's bytes, read in chunks, with what has arrived but is not used yet.
struct Reader {
    tcp::socket& socket;
    std::string buffer;
    std::size_t used = 0;
    bool ended = false;

    std::size_t available() const { return buffer.size() - used; }
    std::string take(std::size_t n) {
        std::string out = buffer.substr(used, n);
        used += n;
        if (used == buffer.size()) buffer.clear(), used = 0;
        return out;
    }
};

// Reads one more chunk; false on a read error. The end of the stream only marks the reader.
asio::awaitable<bool> fill(Reader& reader) {
    std::string chunk(kReadChunk, '\0');
    std::error_code ec;
    std::size_t n = co_await reader.socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
        reader.ended = true;
        co_return true;
    }
    if (ec) co_return false;
    reader.buffer.append(chunk, 0, n);
    co_return true;
}

// One line with its "\n", or at most `max` bytes when no line end comes before them, or what is
// left at the end of the stream (the empty text when nothing is). Nothing on a read error.
asio::awaitable<std::optional<std::string>> read_line(Reader& reader, std::size_t max) {
    for (;;) {
        std::size_t look = std::min(reader.available(), max);
        std::size_t nl = std::string_view(reader.buffer).substr(reader.used, look).find('\n');
        if (nl != std::string_view::npos) co_return reader.take(nl + 1);
        if (reader.available() >= max || reader.ended) co_return reader.take(look);
        bool read = co_await fill(reader);
        if (!read) co_return std::nullopt;
    }
}

// Exactly `n` bytes; nothing when the stream ends first or a read fails.
asio::awaitable<std::optional<std::string>> read_exactly(Reader& reader, std::uint64_t n) {
    while (reader.available() < n) {
        if (reader.ended) co_return std::nullopt;
        bool read = co_await fill(reader);
        if (!read) co_return std::nullopt;
    }
    co_return reader.take(static_cast<std::size_t>(n));
}

// Reads the head by the server's rules: the request line, then header lines until an empty line,
// the end of the stream, or more than 16 KiB of them. Nothing means: close without an answer.
asio::awaitable<std::optional<RequestHead>> read_head(Reader& reader) {
    RequestHead head;
    // The request line has no limit of its own in the protocol; one longer than the whole head
    // may be is not a request this server has a use for.
    auto first = co_await read_line(reader, kHeadLimit);
    if (!first || !utf8_valid(*first)) co_return std::nullopt;
    if (first->size() == kHeadLimit && first->back() != '\n') co_return std::nullopt;
    std::tie(head.method, head.path) = request_words(*first);
    std::size_t total = 0;
    for (;;) {
        // One byte more than the room left, so that a line crossing the limit shows as crossing.
        auto line = co_await read_line(reader, kHeadLimit + 1 - total);
        if (!line) co_return std::nullopt;
        if (line->empty() || *line == "\n" || *line == "\r\n") break;
        total += line->size();
        if (total > kHeadLimit) break;  // that line is not looked at
        if (!utf8_valid(*line)) co_return std::nullopt;
        take_header_line(*line, head);
    }
    co_return head;
}

asio::awaitable<Response> route(Shared& shared, const RequestHead& head, std::string_view body) {
    std::string token = control_token(*shared.state);
    const bool authorised = !head.has_origin && host_is_this_server(head.host, shared.port) && !token.empty() &&
                            control_tokens_equal(head.presented_token, token);
    if (!authorised) co_return refusal("401 Unauthorized", "Not allowed.");
    const bool enabled = shared.state->enabled.load();
    if (head.method == "POST" && head.path == "/v1/call") {
        if (!enabled) co_return refusal("403 Forbidden", "Turn on Settings > Connections > Let AI assistants use Mirvane.");
        json request = mirvane_lib::read_json(body);
        if (request.is_discarded()) co_return refusal("400 Bad Request", "The request is not JSON.");
        json answer = co_await control_call_method(*shared.app, *shared.state, std::move(request), false);
        co_return Response{"200 OK", std::move(answer)};
    }
    if (head.method == "GET" && head.path == "/v1/status")
        co_return Response{"200 OK", json{{"ok", true}, {"result", {{"enabled", enabled}, {"version", kVersion}}}}};
    co_return refusal("404 Not Found", "Not found.");
}

// Closes the socket when the timer runs out; the timer is cancelled when the step is done.
void arm(asio::steady_timer& timer, std::chrono::milliseconds limit, std::shared_ptr<tcp::socket> socket) {
    timer.expires_after(limit);
    timer.async_wait([socket](std::error_code ec) {
        if (ec) return;
        socket->close(ec);
    });
}

asio::awaitable<void> send_and_close(std::shared_ptr<tcp::socket> socket, asio::steady_timer& deadline,
                                     const Shared& shared, const Response& response) {
    std::string body = response.body.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out = "HTTP/1.1 " + std::string(response.status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    arm(deadline, shared.options.write_timeout, socket);
    std::error_code ec;
    co_await asio::async_write(*socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Whatever the peer sent beyond the one request is never read; it is taken off the socket for
    // a moment, so that closing with input unread does not reset the connection before the peer
    // has read the answer.
    socket->shutdown(tcp::socket::shutdown_send, ec);
    arm(deadline, std::chrono::seconds(1), socket);
    std::string sink(16384, '\0');
    std::size_t drained = 0;
    while (drained < (1u << 20)) {
        std::size_t n = co_await socket->async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        drained += n;
    }
    deadline.cancel();
    socket->close(ec);
}

asio::awaitable<void> control_connection(std::shared_ptr<tcp::socket> socket, std::shared_ptr<Shared> shared,
                                         std::shared_ptr<Reading> entry) {
    ReadingSlot slot(*shared, std::move(entry));
    asio::steady_timer deadline(socket->get_executor());
    arm(deadline, shared->options.read_timeout, socket);
    Reader reader{.socket = *socket};
    auto head = co_await read_head(reader);
    if (!head) co_return;  // the socket closes with its last owner
    if (head->content_length > kBodyLimit) {
        deadline.cancel();
        if (!slot.release()) co_return;
        co_await send_and_close(socket, deadline, *shared, refusal("413 Payload Too Large", "Too large."));
        co_return;
    }
    auto body = co_await read_exactly(reader, head->content_length);
    if (!body) co_return;
    deadline.cancel();
    if (!slot.release()) co_return;
    Response response = co_await route(*shared, *head, *body);
    co_await send_and_close(socket, deadline, *shared, response);
}

bool is_loopback(const asio::ip::address& a) {
    if (a.is_v4()) return a.to_v4().to_bytes()[0] == 127;
    return a.is_v6() && a.to_v6() == asio::ip::address_v6::loopback();
}

asio::awaitable<void> control_accept_loop(tcp::acceptor acceptor, std::shared_ptr<Shared> shared) {
    for (;;) {
        auto [ec, accepted] = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                                                            asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // Out of descriptors and the like: a short pause instead of a busy loop.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        auto socket = std::make_shared<tcp::socket>(std::move(accepted));
        auto peer = socket->remote_endpoint(ec);
        if (ec || !is_loopback(peer.address())) continue;  // closed without an answer
        auto entry = register_reading(*shared, socket);
        auto executor = socket->get_executor();
        asio::co_spawn(executor, control_connection(std::move(socket), shared, std::move(entry)), asio::detached);
    }
}

// Owner-only from the start: the file holds the token that lets a caller drive the program.
Result<void, StartFailure> write_owner_only(const std::string& path, std::string_view text) {
    auto written = write_file_atomic(path, text, 0600);
    if (!written.ok()) return StartFailure{error_message(written.error())};
    return {};
}

}  // namespace

std::string control_file_text(std::uint32_t pid, std::uint16_t port, std::string_view token) {
    return json{{"pid", pid}, {"port", port}, {"token", std::string(token)}, {"version", kVersion}}.dump();
}

Result<std::uint16_t, StartFailure> control_server_start(Runtime& runtime, Services& app, const std::string& data_dir,
                                                         std::shared_ptr<ControlState> state,
                                                         ControlServerOptions options) {
    std::error_code ec;
    tcp::acceptor acceptor(runtime.io());
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    std::uint16_t port = 0;
    if (!ec) port = acceptor.local_endpoint(ec).port();
    if (ec) return StartFailure{ec.message()};

    std::string token = random_uuid_hex() + random_uuid_hex();
    {
        std::lock_guard lock(state->token_lock);
        state->token = token;
    }
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return StartFailure{ec.message()};
    TRY(write_owner_only(data_dir + "/control.json", control_file_text(static_cast<std::uint32_t>(::getpid()), port, token)));

    auto shared = std::make_shared<Shared>();
    shared->app = &app;
    shared->state = std::move(state);
    shared->options = options;
    shared->port = port;
    asio::co_spawn(runtime.io(), control_accept_loop(std::move(acceptor), std::move(shared)), asio::detached);
    return port;
}

void control_server_task(Services& app, std::string data_dir, std::shared_ptr<ControlState> state) {
    Runtime& runtime = *app.runtime;
    asio::post(runtime.blocking(), [&runtime, &app, data_dir = std::move(data_dir), state = std::move(state)] {
        auto started = control_server_start(runtime, app, data_dir, state);
        if (!started.ok()) log_line("control API: " + started.error().text);
    });
}

}  // namespace mirvane_lib::control
