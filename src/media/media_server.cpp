#include "media/media_server.hpp"
#include "media/media_answer.hpp"
#include "media/regular_file.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "media/request_head.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

using asio::ip::tcp;

namespace {

constexpr std::size_t kHeadLimit = 16384;

}  // namespace

namespace {

bool is_loopback(const asio::ip::address& a) {
    if (a.is_v4()) return a.to_v4().to_bytes()[0] == 127;
    return a.is_v6() && a.to_v6() == asio::ip::address_v6::loopback();
}

}  // namespace

bool is_loopback_peer(std::string_view address) {
    std::error_code ec;
    auto a = asio::ip::make_address(std::string(address), ec);
    return !ec && is_loopback(a);
}

MediaReadFilter media_read_filter(std::shared_ptr<AppState> state) {
    std::string data = state->data_dir;
    if (char* real = ::realpath(data.c_str(), nullptr)) {
        data = real;
        std::free(real);
    }
    // The same rule as the export's and the converter's inputs: the data folder's own files
    // (credentials, the control file, settings) are never handed out, only the media, projects
    // and fonts kept there.
    return [state, data](std::string_view text) -> Result<std::string> {
        return scope_check_shared_read(state->scope, data, text);
    };
}

namespace {

using Clock = std::chrono::steady_clock;

// Bodies up to this size are read into memory and leave with the head in one writev; longer ones
// go from the file to the socket inside the kernel.
constexpr std::uint64_t kShortBody = 65536;

// The server's own threads, each running an io_context of its own. Connections are independent of
// each other, so giving each thread its own event loop removes the shared scheduler's lock and
// wake-ups from every step of every request. They are a service of the runtime's io_context, so
// they end with the runtime: its shutdown stops and joins them, then destroys their contexts and
// with them every connection still open.
class Lanes final : public asio::execution_context::service {
public:
    using key_type = Lanes;
    static asio::execution_context::id id;

    explicit Lanes(asio::execution_context& owner) : asio::execution_context::service(owner) {
        const unsigned n = std::clamp(usable_threads(), 1u, 16u);
        for (unsigned i = 0; i < n; ++i) lanes_.push_back(std::make_unique<Lane>());
        for (auto& lane : lanes_)
            lane->thread = std::thread([io = &lane->io] {
                // sendfile has no MSG_NOSIGNAL: a peer that hung up would raise SIGPIPE, whose
                // default action ends the program. Blocked here, it stays pending on this thread
                // and the call answers EPIPE like any other write error.
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGPIPE);
                ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
                ::pthread_setname_np(::pthread_self(), "media-lane");
                io->run();
            });
    }
    ~Lanes() override { stop(); }

    std::size_t size() const { return lanes_.size(); }
    asio::io_context& at(std::size_t i) { return lanes_[i]->io; }

private:
    void shutdown() override { stop(); }
    void stop() {
        for (auto& lane : lanes_) lane->guard.reset(), lane->io.stop();
        for (auto& lane : lanes_)
            if (lane->thread.joinable()) lane->thread.join();
        lanes_.clear();
    }

    struct Lane {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
        std::thread thread;
    };
    std::vector<std::unique_ptr<Lane>> lanes_;
};

asio::execution_context::id Lanes::id;

struct Connection;

// What every connection of one server shares, and the register of its open connections.
struct Server {
    std::string token;
    MediaReadFilter filter;
    MediaServerOptions options;
    // The connection register: guards `by_age` and each connection's `at` and `listed`.
    std::mutex register_lock;
    // Open connections, oldest first; their number is held to the cap.
    std::list<std::weak_ptr<Connection>> by_age;
    // Whether the head time-out's timer runs, under the register lock: only while some connection
    // waits for its head, so that a server with nothing to do never wakes its thread.
    bool timing = false;
    asio::any_io_executor timer_lane;
};

// One connection, owned by its task. Only two other places touch it, the eviction at the cap and
// the head time-out, and both hold a shared reference to it and close its socket on its own lane
// (a single thread): neither can reach a socket whose task has ended.
struct Connection {
    Connection(tcp::socket s, std::shared_ptr<Server> owner) : socket(std::move(s)), server(std::move(owner)) {}
    ~Connection() {
        std::lock_guard lock(server->register_lock);
        if (listed) server->by_age.erase(at);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    tcp::socket socket;
    std::shared_ptr<Server> server;
    Clock::time_point since = Clock::now();
    // True while no complete request head has arrived. Whoever turns it false owns the decision:
    // the task, to answer, or the register, to close the connection without an answer.
    std::atomic<bool> waiting{true};
    std::list<std::weak_ptr<Connection>>::iterator at;
    bool listed = false;
};

// Under the register lock: takes a connection that is still waiting for its head off the register
// and closes it on its own lane. False when it has started answering.
bool drop_waiting(Server& server, const std::shared_ptr<Connection>& c) {
    if (!c->waiting.exchange(false)) return false;
    server.by_age.erase(c->at);
    c->listed = false;
    asio::post(c->socket.get_executor(), [c] {
        std::error_code ec;
        c->socket.close(ec);
    });
    return true;
}

// At the cap, makes room by closing the oldest connection that has not sent its request head.
// False when every open connection is answering.
bool make_room(Server& server) {
    // A connection whose last owner is let go here would unregister itself under this same lock:
    // the references live until the lock is released.
    std::vector<std::shared_ptr<Connection>> seen;
    std::lock_guard lock(server.register_lock);
    if (server.by_age.size() < server.options.max_connections) return true;
    for (auto& weak : server.by_age) {
        auto c = weak.lock();
        if (!c) continue;
        seen.push_back(c);
        if (drop_waiting(server, c)) return true;
    }
    return false;
}

asio::awaitable<void> head_timeouts(std::shared_ptr<Server> server);

// Closes the connections opened before `opened_before` that still wait for their head. Answers
// whether any connection still waits; when none does, the time-out's timer is marked stopped in the
// same hold of the lock, so that the next connection registered starts it again.
bool close_slow_heads(Server& server, Clock::time_point opened_before) {
    std::vector<std::shared_ptr<Connection>> seen;
    std::lock_guard lock(server.register_lock);
    bool waiting = false;
    for (auto it = server.by_age.begin(); it != server.by_age.end();) {
        auto c = it->lock();
        ++it;  // before `drop_waiting` may erase the entry
        if (!c) continue;
        seen.push_back(c);
        if (c->since < opened_before) drop_waiting(server, c);
        else if (c->waiting.load()) waiting = true;
    }
    if (!waiting) server.timing = false;
    return waiting;
}

void add_to_register(const std::shared_ptr<Server>& server, const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(server->register_lock);
    c->at = server->by_age.insert(server->by_age.end(), c);
    c->listed = true;
    if (!server->timing) {
        server->timing = true;
        asio::co_spawn(server->timer_lane, head_timeouts(server), asio::detached);
    }
}

struct Head : media::RequestHead {
    bool cut = false;  // the 16 KiB ran out before the head ended: more may be waiting unread
};

using HeadState = media::RequestHeadReader::State;

// The socket is non-blocking: each step tries the call first and waits for readiness only when the
// kernel has nothing yet, so a request that has already arrived costs no trip through the loop.
asio::awaitable<bool> wait_ready(tcp::socket& socket, tcp::socket::wait_type what) {
    std::error_code ec;
    co_await socket.async_wait(what, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Reads until the head is complete, the peer stops sending, or 16 KiB have arrived. Each read's
// bytes are looked at once: a head sent a byte at a time costs no more than one sent whole.
asio::awaitable<HeadState> read_head(tcp::socket& socket, Head& head) {
    media::RequestHeadReader reader;
    char chunk[8192];
    for (;;) {
        std::size_t room = kHeadLimit - reader.received();
        ssize_t n = ::recv(socket.native_handle(), chunk, std::min(room, sizeof chunk), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) co_return HeadState::broken;
            if (!co_await wait_ready(socket, tcp::socket::wait_read)) co_return HeadState::broken;
            continue;
        }
        const bool eof = n == 0;
        auto state = reader.add(std::string_view(chunk, static_cast<std::size_t>(n)));
        if (state == HeadState::more && (eof || reader.received() >= kHeadLimit)) state = reader.end();
        if (state == HeadState::done) {
            static_cast<media::RequestHead&>(head) = reader.head();
            head.cut = !eof && reader.received() >= kHeadLimit;
        }
        if (state != HeadState::more) co_return state;
    }
}

// Writes every byte of `parts`; `more` tells the kernel that a body follows from elsewhere. False on
// any write error.
asio::awaitable<bool> send_all(tcp::socket& socket, std::span<iovec> parts, bool more = false) {
    while (!parts.empty()) {
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = parts.size();
        ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
            if (!co_await wait_ready(socket, tcp::socket::wait_write)) co_return false;
            continue;
        }
        auto sent = static_cast<std::size_t>(n);
        while (!parts.empty() && sent >= parts.front().iov_len) {
            sent -= parts.front().iov_len;
            parts = parts.subspan(1);
        }
        if (!parts.empty()) {
            parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + sent;
            parts.front().iov_len -= sent;
        }
    }
    co_return true;
}

asio::awaitable<void> answer(tcp::socket& socket, const Head& head, const Server& server) {
    media::MediaAnswer out = media::plan_media_answer(head, server.token, server.filter);
    iovec parts[2] = {{out.head.data(), out.head.size()}, {}};
    if (!out.file || out.length == 0) {
        co_await send_all(socket, std::span(parts, 1));
        co_return;
    }
    const std::uint64_t first = out.first, length = out.length;
    if (length <= kShortBody) {
        // A short body is read whole and leaves with the head in one call: one segment on the wire.
        std::unique_ptr<char[]> body(new char[length]);
        std::uint64_t got = 0;
        while (got < length) {
            ssize_t n = ::pread(out.file->fd(), body.get() + got, length - got, static_cast<off_t>(first + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) co_return;  // a read error: closed, nothing written yet
            if (n == 0) break;     // the file got shorter: a short body
            got += static_cast<std::uint64_t>(n);
        }
        parts[1] = {body.get(), got};
        co_await send_all(socket, std::span(parts, 2));
        co_return;
    }
    // The head is held back until the body's first bytes join it; the body goes from the file to
    // the socket inside the kernel, reading no more than is owed.
    if (!co_await send_all(socket, std::span(parts, 1), true)) co_return;
    off_t offset = static_cast<off_t>(first);
    std::uint64_t owed = length;
    while (owed > 0) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(owed, 1u << 30));
        ssize_t n = ::sendfile(socket.native_handle(), out.file->fd(), &offset, step);
        if (n > 0) {
            owed -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) break;  // the file got shorter
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!co_await wait_ready(socket, tcp::socket::wait_write)) break;
    }
}

// Reads and drops what the peer still sends, for a short while, so that closing with unread
// input does not reset the connection before the peer has read the answer.
asio::awaitable<void> drain(tcp::socket& socket) {
    char buf[16384];
    std::size_t total = 0;
    for (;;) {
        std::error_code ec;
        std::size_t n = co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        total += n;
        if (ec || total > (1u << 20)) co_return;
    }
}

asio::awaitable<void> serve(std::shared_ptr<Connection> c) {
    using namespace asio::experimental::awaitable_operators;
    Head head;
    auto state = co_await read_head(c->socket, head);
    // Dropped to make room, or too slow with its head: the socket was closed under the read.
    if (!c->waiting.exchange(false)) co_return;
    if (state != HeadState::done) co_return;  // closes without an answer
    co_await answer(c->socket, head, *c->server);
    if (head.cut) {
        std::error_code ec;
        c->socket.shutdown(tcp::socket::shutdown_send, ec);
        asio::steady_timer linger(c->socket.get_executor(), std::chrono::seconds(1));
        co_await (drain(c->socket) || linger.async_wait(asio::use_awaitable));
    }
}

// Accepts on one lane's own listener; each connection runs to its end on that lane.
asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Server> server) {
    for (;;) {
        tcp::endpoint peer;
        auto [ec, socket] = co_await acceptor.async_accept(peer, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // Out of descriptors and the like: a short pause instead of a busy loop.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        if (!is_loopback(peer.address())) continue;  // dropped: closed, no answer
        // Idle connections must not shut out real requests: at the cap the oldest one that has not
        // sent its head makes way; only when every connection is answering is the new one closed.
        if (!make_room(*server)) continue;
        socket.native_non_blocking(true, ec);
        if (ec) continue;
        auto c = std::make_shared<Connection>(std::move(socket), server);
        add_to_register(server, c);
        asio::co_spawn(acceptor.get_executor(), serve(std::move(c)), asio::detached);
    }
}

// Closes connections whose head has not arrived within the time-out; runs while any connection
// waits for its head.
asio::awaitable<void> head_timeouts(std::shared_ptr<Server> server) {
    const auto timeout = server->options.head_timeout;
    const auto every = std::clamp<std::chrono::milliseconds>(timeout / 8, std::chrono::milliseconds(10),
                                                              std::chrono::milliseconds(500));
    if (server->options.on_head_timer) server->options.on_head_timer(true);
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (;;) {
        tick.expires_after(every);
        auto [ec] = co_await tick.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        if (!close_slow_heads(*server, Clock::now() - timeout)) break;
    }
    if (server->options.on_head_timer) server->options.on_head_timer(false);
}

}  // namespace

std::optional<std::string> media_server_start(Runtime& runtime, MediaReadFilter filter, MediaServerOptions options) {
    auto& lanes = asio::use_service<Lanes>(runtime.io());
    // Every lane listens on the same port and the kernel spreads new connections over them, so no
    // connection is handed from one thread to another. Only sockets of this same user may join a
    // port shared this way, and that user can read this process's memory anyway.
    using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    std::vector<tcp::acceptor> acceptors;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        std::error_code ec;
        tcp::acceptor acceptor(lanes.at(i));
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(reuse_port(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec && i == 0) endpoint.port(acceptor.local_endpoint(ec).port());
        // Without its first listener there is no server; a later one that fails only leaves its
        // lane without connections of its own.
        if (ec && i == 0) return std::nullopt;
        if (!ec) acceptors.push_back(std::move(acceptor));
    }
    std::string token = media::random_uuid_hex() + media::random_uuid_hex();
    std::string base = "http://127.0.0.1:" + std::to_string(endpoint.port()) + "/" + token + "/";
    auto server = std::make_shared<Server>();
    server->token = std::move(token);
    server->filter = std::move(filter);
    server->options = std::move(options);
    server->timer_lane = lanes.at(0).get_executor();
    for (auto& acceptor : acceptors) {
        auto ex = acceptor.get_executor();
        asio::co_spawn(ex, accept_loop(std::move(acceptor), server), asio::detached);
    }
    return base;
}

}  // namespace mirvane_lib
