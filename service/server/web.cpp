// The HTTP server over Boost.Beast and Boost.Asio. A few I/O threads, each with a loop of its own,
// run the connections as coroutines: reading heads and bodies, holding requests open and writing
// answers. One more thread only accepts. Handlers run on worker pools and hand their answer back
// to the connection's coroutine.
#include "server/web.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/connections.hpp"
#include "server/fair_pool.hpp"
#include "server/lobby.hpp"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPiece = 64 * 1024;
// A refused request's unread body is drained for this long, at most this much, so that the
// client reads the refusal rather than a reset connection.
constexpr std::size_t kDrainBytes = 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_known_method(const std::string& m) {
    return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "DELETE" || m == "OPTIONS" ||
           m == "PATCH" || m == "PRI";
}
}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

std::string Request::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    // A header value never carries a line break into the answer.
    if (value.find_first_of("\r\n") != std::string::npos) return;
    headers.emplace_back(name, value);
}

bool Response::has_header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (!CaseLess{}(n, name) && !CaseLess{}(name, n)) return true;
    return false;
}

void Response::set_content(std::string content, const std::string& type) {
    body = std::move(content);
    content_type = type;
}

void Response::set_content_provider(std::size_t length, const std::string& type, ContentProvider provide,
                                    ContentReleaser release) {
    provided_length = length;
    content_type = type;
    provider = std::move(provide);
    releaser = std::move(release);
}

void Response::set_redirect(const std::string& url, int code) {
    set_header("Location", url);
    status = code >= 300 && code < 400 ? code : 302;
}

std::string loggable(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string decode_url(const std::string& s, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 1 < s.size()) {
            if (s[i + 1] == 'u' && i + 5 < s.size()) {
                unsigned code = 0;
                bool ok = true;
                for (std::size_t k = 2; k < 6; ++k) {
                    int v = hex_value(s[i + k]);
                    if (v < 0) ok = false;
                    code = code * 16 + static_cast<unsigned>(std::max(v, 0));
                }
                if (ok) {
                    append_utf8(out, code);
                    i += 5;
                    continue;
                }
            } else if (i + 2 < s.size()) {
                int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            out += s[i];
        } else if (plus_is_space && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Signal::State {
    std::vector<asio::io_context*> loops;
    // The held requests' timers, one list per I/O loop, each touched on its own loop's thread only.
    std::vector<std::vector<asio::steady_timer*>> waiting;
};

void Signal::notify() {
    if (!state) return;
    for (std::size_t i = 0; i < state->loops.size(); ++i)
        asio::post(*state->loops[i], [s = state, i] {
            for (auto* timer : s->waiting[i]) timer->cancel();
        });
}

namespace {
struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    UploadHandler upload;
    HeadCheck check;
    Lane lane = Lane::normal;
    std::uint64_t max_body = 0;  // uploads only
};

// An upload's body between its arrival and its handler: in memory while small, then in an unnamed
// file (nothing is left behind if the server dies), closed with the request.
class Spool {
public:
    explicit Spool(std::string dir) : dir_(std::move(dir)) {}
    ~Spool() {
        if (fd_ >= 0) ::close(fd_);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    std::size_t size = 0;

    // False when the file could not be made or written.
    bool append(const char* data, std::size_t length) {
        if (length == 0) return true;
        size += length;
        if (fd_ < 0 && memory_.size() + length <= kMemoryBody) {
            memory_.append(data, length);
            return true;
        }
        if (fd_ < 0) {
            fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ < 0) return false;
            if (!write_all(memory_.data(), memory_.size())) return false;
            memory_ = std::string();
        }
        return write_all(data, length);
    }

    // Hands everything received to `receive`, piece by piece.
    bool play(const ContentReceiver& receive) const {
        if (fd_ < 0) {
            for (std::size_t at = 0; at < memory_.size(); at += kPiece)
                if (!receive(memory_.data() + at, std::min(kPiece, memory_.size() - at))) return false;
            return true;
        }
        std::vector<char> piece(kPiece);
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!receive(piece.data(), static_cast<std::size_t>(n))) return false;
            at += n;
        }
    }

private:
    static constexpr std::size_t kMemoryBody = 64 * 1024;

    bool write_all(const char* data, std::size_t length) {
        while (length > 0) {
            ssize_t n = ::write(fd_, data, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string dir_;
    std::string memory_;
    int fd_ = -1;
};
}  // namespace

// Connections are shared out among this many I/O loops, each a thread of its own. One loop was
// not enough: reading a thousand hostile bodies at once kept it so busy that a valid request
// waited hundreds of milliseconds for its turn.
constexpr std::size_t kLoops = 4;
// Threads for the handlers of large bodies (see Limits::large_bodies).
constexpr std::size_t kLargeBodyWorkers = 4;
// Threads that answer refused connections for the accepting thread (see Impl::refusals).
constexpr std::size_t kRefusers = 2;
// Refusals that may wait for those threads; past this, the accepting thread answers them itself.
constexpr std::size_t kRefusalsQueued = 4096;
// Connections open at once unless --max-connections says otherwise.
constexpr std::size_t kMostConnections = 8192;
// Connections at work at once (see ConnectionCaps::active): each I/O loop then has at most a few
// hundred to serve in turn, so that a request's trips through its loop take milliseconds however
// many wait in the lobby.
constexpr std::size_t kMostActive = 2048;
// Connections that may wait in the lobby for a place, descriptors allowing. Each holds only its
// socket; enough of them keep a crowd that reopens whatever is closed out of the kernel's queue,
// where a real client's connection would wait behind it or be dropped.
constexpr std::size_t kMostParked = 16384;
// What may wait for the handlers' workers: requests are small, and a crowd's wait behind its own,
// so the caps only bound the memory they hold; one that waits 10 s is answered 503.
constexpr FairCaps kWorkerQueue{
    .jobs = 8192, .bytes = 32 * 1024 * 1024, .jobs_per_address = 512, .wait = std::chrono::seconds(10)};
// What may wait for a password check: each takes a tenth of a second of one of a few threads, so
// an address may have a few waiting (one person signing in needs one) and all of them together no
// more than the threads get through in a few seconds.
constexpr FairCaps kPasswordQueue{
    .jobs = 128, .bytes = 4 * 1024 * 1024, .jobs_per_address = 8, .wait = std::chrono::seconds(8)};
// What may wait for a call to another server (a stock search waits up to 15 s on its library): a
// crowd of searches waits behind its own and is told to come back once its turn is far off, rather
// than holding every place while it waits.
constexpr FairCaps kOutboundQueue{
    .jobs = 256, .bytes = 4 * 1024 * 1024, .jobs_per_address = 16, .wait = std::chrono::seconds(10)};
// What may wait for a metadata fetch's pool, beside the fetches' own count.
constexpr FairCaps kFetchQueue{
    .jobs = 64, .bytes = 2 * 1024 * 1024, .jobs_per_address = 8, .wait = std::chrono::seconds(10)};
// What may wait for the handlers of large bodies: the bodies' budget bounds their bytes already.
constexpr FairCaps kLargeBodyQueue{
    .jobs = 64, .bytes = 64 * 1024 * 1024, .jobs_per_address = 16, .wait = std::chrono::seconds(10)};

// How the accepting thread closes a connection that must make room: on the connection's own loop,
// where its stream lives, and only while its session still holds it.
struct ConnectionTable::Handle {
    Handle(asio::io_context& l, int f) : loop(l), fd(f) {}
    asio::io_context& loop;
    // The socket's descriptor, open for as long as the connection is in the table: the table asks
    // it whether a request has arrived. A request waiting for a worker may outlive that (its
    // connection closed to make room), so its job asks through client_gone, never by this number.
    const int fd;
    beast::tcp_stream* stream = nullptr;  // touched on `loop` only
    // Whether the client has gone while its request waited for a worker: asked on a pool thread as
    // the request's turn comes. Only a reset or an error says so. A client that has shut its
    // sending side once its request was whole (as `nc -N` and many scripted clients do) still
    // reads the answer, and a client that has closed for good looks the same until an answer
    // written to it meets a reset; neither is told apart before that write.
    bool client_gone() {
        std::lock_guard hold(watch_lock);
        if (watched < 0) return true;
        pollfd watch{.fd = watched, .events = 0, .revents = 0};
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    // Called before the socket closes, by whoever closes it: a waiting job then never asks about a
    // descriptor whose number may already be another connection's.
    void unwatch() {
        std::lock_guard hold(watch_lock);
        watched = -1;
    }
    // While its request is held, the hold's timer (touched on `loop` only): a held request that
    // makes room is woken and answered at once rather than closed, and so is anything it answers
    // afterwards.
    asio::steady_timer* hold_timer = nullptr;
    bool answering = false;
    // Set once the table has forgotten the connection to make room: its session then ends (a held
    // request once it has answered), and leaves the table without asking it.
    std::atomic<bool> evicted{false};
    // Touched on `loop` only: whether the client has sent anything yet, and whether the session
    // has begun to answer (a connection that makes room is then cut short, never told 503).
    bool heard = false;
    bool replying = false;

private:
    std::mutex watch_lock;
    int watched = fd;
};

namespace {
// The answer to a connection for which no room can be made.
const std::string kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// What a connection answered at once reads of the request before it closes: the connection closes
// with nothing unread (which would reset it) whenever the request came with the connection.
constexpr std::size_t kRefusalGlance = 64 * 1024;

bool bytes_waiting(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

// Tells a connection that is about to be closed unanswered to come back, without waiting on it:
// a new socket's send buffer always takes the answer whole, and its FIN follows it, so the client
// reads the answer even if more of its request arrives after the close.
void tell_busy(int fd) {
    (void)::send(fd, kBusyAnswer.data(), kBusyAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    for (std::size_t read = 0; read < kRefusalGlance;) {
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
    }
}
}  // namespace

// Counts a socket as closed when it goes (declared before the socket's stream, so destroyed after).
struct SocketCount {
    std::atomic<std::size_t>& sockets;
    ~SocketCount() { --sockets; }
};

// Bytes taken from a shared budget, given back when released or destroyed.
struct BudgetShare {
    std::atomic<std::size_t>& in_use;
    std::size_t bytes = 0;
    void release() {
        in_use -= bytes;
        bytes = 0;
    }
    ~BudgetShare() { release(); }
};

struct Server::Impl {
    // Made in run(), once the descriptor limit and the worker pools are known. Declared first, so
    // destroyed last: sessions still suspended when the server stops leave it as the loops go.
    std::optional<ConnectionTable> table;
    // Connections accepted while every place is busy (see lobby.hpp), and how many, read without
    // the lock to skip it when none wait. Declared before the loops too, as are `stopping` and
    // the loop count: a session destroyed with its loop may ask for its place to be given on.
    std::mutex lobby_lock;
    std::optional<Lobby> lobby;
    std::atomic<std::size_t> parked{0};
    // Set while a request to place the waiting is on its way to the accepting thread (place_soon).
    std::atomic<bool> place_due{false};
    // The loop the next connection lives on, in turn.
    std::atomic<std::size_t> next_loop{0};
    std::atomic<bool> stopping{false};
    // The counts that sessions and refusals give back as they end, which they do also when their
    // loop is destroyed with them: declared before the loops, so destroyed after them.
    // Sockets accepted and not yet closed, refused and evicted ones included. Closing is up to the
    // I/O loops; should they fall behind a crowd reopened as fast as it is closed, accepting waits
    // a millisecond at this ceiling rather than take the descriptors kept for files and fetches.
    std::atomic<std::size_t> sockets{0};
    // Refused connections being told so now (see kRefusalsTold).
    std::atomic<int> refusing{0};
    // Bytes of large bodies being read or handled now (see Limits::large_bodies).
    std::atomic<std::size_t> large_in_use{0};
    // Declared before `io`, so destroyed after it: an accept still pending when the server stops
    // holds a socket made for one of these loops, and is destroyed with `io`.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    // Accepts connections and catches the stop signals; nothing else runs on it, so a connection
    // is taken the moment it arrives however busy the I/O loops are.
    asio::io_context io{1};
    std::optional<tcp::acceptor> acceptor;
    std::optional<FairPool> workers;
    std::optional<FairPool> passwords;
    std::optional<FairPool> outbound;
    std::optional<FairPool> fetches;
    // Handlers of requests with large bodies, which spend a while checking megabytes of JSON: a few
    // threads of their own, so that a crowd of them never keeps sign-in or the drive waiting for a
    // worker.
    std::optional<FairPool> large;
    std::vector<Route> routes;
    std::map<std::pair<std::string, std::string>, std::size_t> body_limits;
    std::map<std::pair<std::string, std::string>, HeadCheck> head_checks;
    Limits limits;

    bool take_large(std::size_t bytes) {
        std::size_t used = large_in_use.load();
        do {
            // One body alone always fits, so that no limit set above the budget shuts a route out.
            if (used > 0 && used + bytes > limits.large_bodies) return false;
        } while (!large_in_use.compare_exchange_weak(used, used + bytes));
        return true;
    }
    std::function<void(const Request&, const Response&)> log;
    std::function<void(Response&, std::exception_ptr)> on_exception;
    std::function<void()> stop;
    void close_evicted(const std::vector<std::shared_ptr<ConnectionTable::Handle>>& evicted) {
        for (const auto& handle : evicted)
            if (handle) {
                handle->evicted = true;
                // A session that has not started yet sees the mark when it does.
                asio::post(handle->loop, [handle] {
                    if (handle->hold_timer) {
                        handle->hold_timer->cancel();
                    } else if (handle->stream && !handle->answering) {
                        // A request that has arrived, read or not, is told to come back rather
                        // than closed on without a word; an answer under way is cut short.
                        if (!handle->replying && (handle->heard || bytes_waiting(handle->fd)))
                            tell_busy(handle->fd);
                        handle->unwatch();
                        handle->stream->close();
                    }
                });
            }
    }

    void add(std::string method, const std::string& pattern, Handler handler, Lane lane) {
        routes.push_back(Route{.method = std::move(method), .pattern = std::regex(pattern), .handler = std::move(handler),
                               .upload = nullptr, .check = nullptr, .lane = lane});
    }

    // Runs `fn` on a worker pool and resumes the connection on its I/O thread when it is done. Every
    // pool serves client addresses in turn, so the request may instead be refused (its address or
    // the queue is full), wait too long, or find as its turn comes that its client (the connection
    // of `handle`) has gone: then `fn` never runs and the outcome says why.
    awaitable<FairPool::Outcome> on_worker(Lane lane, const Request& req,
                                           const std::shared_ptr<ConnectionTable::Handle>& handle,
                                           std::function<void()> fn, bool large_body = false) {
        auto& pool = large_body               ? *large
                     : lane == Lane::password ? *passwords
                     : lane == Lane::outbound ? *outbound
                     : lane == Lane::fetch    ? *fetches
                                              : *workers;
        // What the waiting request holds, roughly: its head as kept and its body.
        std::size_t bytes = 1024 + req.target.size() + req.body.size();
        for (const auto& [name, value] : req.headers) bytes += name.size() + value.size() + 64;
        auto executor = co_await asio::this_coro::executor;
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(FairPool::Outcome)>(
            [&](auto handler) {
                auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
                pool.submit(
                    req.client, bytes, std::move(fn),
                    [waiting, executor](FairPool::Outcome outcome) {
                        asio::post(executor, [waiting, outcome]() mutable { (*waiting)(outcome); });
                    },
                    [handle] { return !handle->client_gone(); });
#ifdef MIRVANE_TEST_SEAMS
                if (limits.note_holds)
                    std::fprintf(stderr, "mirvane-service: waiting for a worker %s\n", loggable(req.path).c_str());
#endif
            },
            asio::use_awaitable);
    }

    void call(const std::function<void()>& fn, Response& res) {
        try {
            fn();
        } catch (...) {
            res = Response{};
            if (on_exception) on_exception(res, std::current_exception());
            else res.status = 500;
        }
    }

    Impl() {
        for (std::size_t i = 0; i < kLoops; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    }

    awaitable<void> session(tcp::socket socket, std::size_t loop, std::string remote_addr, std::string client,
                            ConnectionTable::Id id, std::shared_ptr<ConnectionTable::Handle> handle);
    void start_session(int fd, tcp protocol, std::size_t loop, std::string remote_addr, std::string client,
                       ConnectionTable::Id id, std::shared_ptr<ConnectionTable::Handle> handle);
    void take(int fd, const tcp::endpoint& peer);
    // Takes the connections waiting to be accepted; then how long to wait before trying again.
    std::chrono::milliseconds accept_waiting();
    awaitable<void> accept_loop();
    void refuse(int fd, tcp protocol, std::size_t loop);
    // Answers a refused connection at once and closes it.
    void refuse_now(int fd);
    // Refused connections waiting for the threads that answer them. A crowd that is turned away
    // reconnects at once, and the refusals' system calls (on loopback, the packets they send are
    // handled in the sending thread) would take most of the accepting thread's time, leaving the
    // kernel's queue of new connections full.
    std::mutex refusals_lock;
    std::condition_variable refusals_ready;
    std::deque<int> refusals;
    bool refusals_stop = false;
    void answer_refusals();
    // Parks a connection for which the server has no place now, or refuses it or another.
    void park(Parked connection);
    // Gives the places that can be had to waiting connections, each in its address's turn, and
    // refuses those that waited too long.
    void place_parked();
    // Has the accepting thread place the waiting soon: asked by the I/O loops as places come free.
    // Only the accepting thread touches the lobby, so its lock is never waited for; a loop that
    // placed connections itself as each of its sessions ended took that lock and the table's
    // together with the accepting thread thousands of times a second, and the accepting thread
    // spent a quarter of its time waiting for them or waking their waiters, while a crowd filled
    // the kernel's queue of connections not yet accepted.
    void place_soon();
    awaitable<void> lobby_loop();
    std::size_t socket_ceiling = 0;
    // The connections the descriptors leave room for, at work, resting or in the lobby.
    std::size_t room = 0;
};

namespace {

// A body whose chunk framing the parser could not follow, as opposed to a connection that ended or
// stalled: the client is told so before the connection closes.
bool broken_framing(const error_code& ec) {
    static const auto& parse_errors = http::make_error_code(http::error::bad_chunk).category();
    return ec.category() == parse_errors && ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_more && ec != http::error::need_buffer;
}

std::string status_reason(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return std::string(reason);
}

// `waiting` is told when a streamed answer starts (true) and stops (false) waiting for its client
// to take more; false from it ends the answer (the connection was picked to make room meanwhile).
template <class Stream>
awaitable<bool> write_answer(Stream& stream, const Request& req, Response& res, bool head_only,
                             std::chrono::seconds idle, const std::function<bool(bool)>& waiting) {
    if (res.status == -1) res.status = 200;
    // A provider's resources are released however the answer ends.
    struct Release {
        Response& res;
        bool ok = false;
        ~Release() {
            if (res.releaser) res.releaser(ok);
        }
    } release{res};
    http::response<http::string_body> out;
    out.version(11);
    out.result(static_cast<unsigned>(res.status));
    out.reason(status_reason(res.status));
    for (const auto& [name, value] : res.headers) out.insert(name, value);
    bool has_body = !res.body.empty() || res.provider;
    if (has_body && !res.content_type.empty()) out.set(http::field::content_type, res.content_type);
    out.keep_alive(false);
    bool no_body_status = res.status == 204 || res.status == 304 || res.status < 200;
    std::size_t length = res.provider ? res.provided_length : res.body.size();
    if (!no_body_status) out.content_length(length);
    (void)req;
    stream.expires_after(idle);
    if (head_only || no_body_status || res.provider) {
        http::response<http::empty_body> header(std::move(out.base()));
        http::response_serializer<http::empty_body> writer(header);
        auto [ec, n] = co_await http::async_write_header(stream, writer, use_tuple);
        if (ec) co_return false;
        if (head_only || no_body_status) {
            release.ok = true;
            co_return true;
        }
        // Each piece is read only once the socket has room for it and is given back as soon as
        // it is written (what the socket did not take is read again for the next piece): a
        // client that reads slowly or not at all holds no piece of its answer while it waits.
        bool ok = true;
        auto& socket = stream.socket();
        error_code mode;
        socket.non_blocking(true, mode);
        asio::steady_timer timer(socket.get_executor());
        for (std::size_t offset = 0; offset < length && ok && !mode;) {
            using namespace asio::experimental::awaitable_operators;
            timer.expires_after(idle);
            if (!waiting(true)) {
                ok = false;
                break;
            }
            auto room = co_await (socket.async_wait(tcp::socket::wait_write, use_tuple) || timer.async_wait(use_tuple));
            if (!waiting(false) || room.index() != 0 || std::get<0>(std::get<0>(room))) {
                ok = false;
                break;
            }
            std::string piece;
            DataSink sink{[&piece](const char* data, std::size_t size) {
                piece.append(data, size);
                return true;
            }};
            if (!res.provider(offset, std::min(kPiece, length - offset), sink) || piece.empty()) {
                ok = false;
                break;
            }
            error_code wec;
            std::size_t written = socket.write_some(asio::buffer(piece), wec);
            if (wec && wec != asio::error::would_block && wec != asio::error::try_again) ok = false;
            offset += written;
        }
        ok = ok && !mode;
        release.ok = ok;
        co_return ok;
    }
    out.body() = std::move(res.body);
    auto [ec, n] = co_await http::async_write(stream, out, use_tuple);
    co_return !ec;
}

}  // namespace

awaitable<void> Server::Impl::session(tcp::socket socket, std::size_t loop, std::string remote_addr, std::string client,
                                      ConnectionTable::Id id, std::shared_ptr<ConnectionTable::Handle> handle) {
    SocketCount counted{sockets};
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    // The table may close this stream (on this thread) to make room, until the session ends.
    handle->stream = &stream;
    // The session leaves the table before its socket closes, whether it closes the socket itself
    // or the stream does as it goes: the table may ask the descriptor whether a request has
    // arrived for as long as the connection is in it, and once closed, its number may already be
    // another connection's.
    struct Leave {
        Impl& impl;
        ConnectionTable::Id id;
        ConnectionTable::Handle& handle;
        bool gone = false;
        void now() {
            if (gone) return;
            gone = true;
            handle.stream = nullptr;
            handle.unwatch();
            if (handle.evicted) return;
            impl.table->leave(id);
            // Its place goes to a connection that waits for one.
            impl.place_soon();
        }
        ~Leave() { now(); }
    } leave{*this, id, *handle};
    // A connection that made room before its first bytes were read, or while they were, is told to
    // come back when they have come: a request that has arrived is never closed unanswered. One
    // whose socket the table had closed already is left alone: its descriptor's number may be
    // another connection's by now.
    auto turned_away = [&] {
        auto& socket = stream.socket();
        if (!socket.is_open() || handle->replying) return;
        if (handle->heard || bytes_waiting(socket.native_handle())) tell_busy(socket.native_handle());
    };
    if (handle->evicted) {
        turned_away();
        co_return;
    }
    Request req;
    req.remote_addr = std::move(remote_addr);
    req.client = std::move(client);
    // The head must arrive whole within the head time and fit its limit; nothing of it is kept
    // beyond the limit, however long a line the client sends.
    beast::flat_buffer buffer(limits.head_bytes + 4096);
    http::request_parser<http::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(limits.head_bytes));
    // Beast would refuse a declared length above its own 1 MiB default while reading the head;
    // bodies are judged below, by route, once the head is whole.
    head.body_limit(boost::none);
    head.eager(false);
    stream.expires_after(limits.head_time);
    // The first bytes are awaited apart from the rest of the head, so that the table knows which
    // connections have said nothing at all: those give way first when the server is full. A
    // connection evicted while its bytes were arriving ends here, unanswered.
    auto [head_ec, first] = co_await stream.async_read_some(buffer.prepare(512), use_tuple);
    buffer.commit(first);
    if (first > 0) handle->heard = true;
    if (!head_ec) {
        if (!table->advance(id, Stage::head)) {
            turned_away();
            co_return;
        }
        // Most requests arrive whole with their first bytes: their head is parsed here, without
        // another trip through the loop's queue of ready work, which a crowd may make long.
        error_code parsed;
        std::size_t used = head.put(buffer.data(), parsed);
        buffer.consume(used);
        if (parsed == http::error::need_more) parsed = {};
        if (!parsed && !head.is_header_done()) {
            auto [ec, n] = co_await http::async_read_header(stream, buffer, head, use_tuple);
            parsed = ec;
        }
        head_ec = parsed;
    }
    // Whole or refused, the head is done with. A request with a body still waits on its client
    // until the body is in, and gives way as a head does (the table's peeks need it open while it
    // may be picked); any other is answered from here and never given way.
    bool body_coming = !head_ec && (head.chunked() || head.content_length().value_or(0) > 0);
    if (!table->advance(id, body_coming ? Stage::body : Stage::busy)) {
        turned_away();
        co_return;
    }
    // Once the body is in, the request is handled and never given way.
    auto handling = [&] {
        if (table->advance(id, Stage::busy)) return true;
        turned_away();
        return false;
    };
    Response res;
    bool head_only = false;
    bool body_unread = false;
    auto finish = [&]() -> awaitable<void> {
        // Logged as the answer goes out, not after: a stop that comes the moment the client has
        // its answer ends the I/O threads before this coroutine would run again. An answer whose
        // handler set no status (a streamed one) goes out as 200, and is logged so.
        if (res.status == -1) res.status = 200;
        handle->replying = true;
        if (log) log(req, res);
        // A streamed answer that waits for its client to take more waits on its client as a body
        // does, and may be picked to make room as one is.
        bool written = co_await write_answer(stream, req, res, head_only, limits.idle_time, [&](bool on_client) {
            return table->advance(id, on_client ? Stage::body : Stage::busy);
        });
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (written && body_unread) {
            // Read and drop what the client still sends, briefly, then close.
            std::size_t drained = 0;
            char sink[16384];
            stream.expires_after(kDrainTime);
            while (drained < kDrainBytes) {
                auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
                if (ec) break;
                drained += n;
            }
        }
        leave.now();
        stream.socket().close(ignored);
    };
    // Reads the next piece of a body that must keep up the floor rate after the grace time (a body
    // of N bytes has body_grace + N / body_rate from `start`), with no pause longer than the idle
    // time. A body that falls below the rate is cut short without closing the connection, so that
    // it can be told 408; a pause past the idle time closes it.
    // The deadline's handler owns what it touches: it may run after the read it watched has
    // ended (the read and the deadline in the same turn of the loop, when cancelling the timer
    // stops nothing), by which time the session may have moved on or be gone. It reaches the
    // socket only while that very read is still pending.
    struct FloorWatch {
        tcp::socket* socket = nullptr;  // while a read is watched; touched on this loop only
        std::uint64_t piece = 0;
        bool too_slow = false;
    };
    auto watch = std::make_shared<FloorWatch>();
    asio::steady_timer floor(*loops[loop]);
    auto read_piece = [&](auto& parser, std::size_t received,
                          std::chrono::steady_clock::time_point start) -> awaitable<error_code> {
        auto earned = std::chrono::milliseconds((received + 1) * 1000 / std::max<std::size_t>(limits.body_rate, 1));
        auto floor_at = start + limits.body_grace + earned;
        auto idle_at = std::chrono::steady_clock::now() + limits.idle_time;
        watch->too_slow = false;
        std::uint64_t number = ++watch->piece;
#ifdef MIRVANE_TEST_SEAMS
        if (limits.body_late_as_read_ends) floor_at = std::chrono::steady_clock::now();
#endif
        if (floor_at < idle_at) {
            stream.expires_never();
            watch->socket = &stream.socket();
            floor.expires_at(floor_at);
            floor.async_wait([watch, number](const error_code& ec) {
                if (ec || number != watch->piece || watch->socket == nullptr) return;
                watch->too_slow = true;
                error_code ignored;
                watch->socket->cancel(ignored);
            });
        } else {
            stream.expires_at(idle_at);
        }
#ifdef MIRVANE_TEST_SEAMS
        if (limits.body_late_as_read_ends) {
            // The loop waits here until the client's bytes or its end are there and the deadline
            // has passed, so that the loop's next turn finds the read and the timer both ready.
            pollfd ready{stream.socket().native_handle(), POLLIN | POLLRDHUP, 0};
            (void)::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limits.head_time).count()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
#endif
        auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
        watch->socket = nullptr;
        floor.cancel();
        co_return watch->too_slow && ec == asio::error::operation_aborted ? error_code(beast::error::timeout) : ec;
    };
    // An answer of the server's own, never kept by a cache: `status` with an error as JSON, and
    // when the client may try again, after how many seconds.
    auto answer_error = [&](int status, const char* json, const char* retry_after = nullptr) -> awaitable<void> {
        res = Response{};
        res.status = status;
        if (retry_after != nullptr) res.set_header("retry-after", retry_after);
        res.set_header("cache-control", "no-store");
        res.set_content(json, "application/json");
        co_await finish();
    };
    static constexpr const char* kBusy = R"({"error":"busy","error_description":"The server is busy. Try again in a moment."})";
    // A request that its pool could not take, or that waited there too long, is told to come back.
    // One whose client has gone (its connection reset) is closed unanswered: no one would read it.
    auto answer_busy = [&](FairPool::Outcome outcome) -> awaitable<void> {
        if (outcome == FairPool::Outcome::gone) {
            error_code ignored;
            leave.now();
            stream.socket().close(ignored);
            co_return;
        }
        bool own = outcome == FairPool::Outcome::address_full;
        co_await answer_error(own ? 429 : 503, kBusy, own ? "2" : "5");
    };
    // What the request no longer needs once its head and body are in: a request waiting for a
    // worker holds only what it has read.
    auto give_back = [&] {
        buffer.clear();
        buffer.shrink_to_fit();
        head.get() = http::request<http::empty_body>{};
    };
    // A body below the floor rate is told so, and what the client still sends is read for a moment
    // so that it reads the answer rather than a reset.
    auto answer_too_slow = [&]() -> awaitable<void> {
        body_unread = true;
        co_await answer_error(408, R"({"error":"too_slow","error_description":"The request's body came too slowly."})");
    };
    auto answer_status = [&](int status) -> awaitable<void> {
        handle->replying = true;
        res = Response{};
        res.status = status;
        error_code ignored;
        stream.expires_after(limits.idle_time);
        std::string line = "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(line), use_tuple);
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        leave.now();
        stream.socket().close(ignored);
    };
    if (head_ec) {
        if (head_ec == http::error::header_limit || head_ec == http::error::buffer_overflow) {
            co_await answer_status(431);
        } else if (head_ec != beast::error::timeout && head_ec != http::error::end_of_stream &&
                   head_ec != asio::error::eof && head_ec != asio::error::connection_reset &&
                   head_ec != asio::error::operation_aborted) {
            co_await answer_status(400);
        }
        co_return;
    }
    auto& message = head.get();
    std::size_t count = 0;
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (++count > limits.header_count) {
            co_await answer_status(431);
            co_return;
        }
        req.headers.emplace(std::string(it->name_string()), std::string(it->value()));
    }
    req.method = std::string(message.method_string());
    req.target = std::string(message.target());
    req.path = decode_url(req.target.substr(0, req.target.find('?')), false);
    if (!is_known_method(req.method)) {
        co_await answer_status(400);
        co_return;
    }
    head_only = req.method == "HEAD";
    std::string route_method = head_only ? "GET" : req.method;
    const Route* route = nullptr;
    for (const auto& r : routes)
        if (r.method == route_method && std::regex_match(req.path, req.matches, r.pattern)) {
            route = &r;
            break;
        }
    bool chunked = head.chunked() || req.has_header("transfer-encoding");
    std::uint64_t length = head.content_length().value_or(0);
    bool has_body = chunked || length > 0;
    bool wants_continue = beast::iequals(req.get_header_value("expect"), "100-continue");
    auto send_continue = [&]() -> awaitable<bool> {
        static const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.expires_after(limits.idle_time);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(line), use_tuple);
        co_return !ec;
    };

    if (route != nullptr && route->upload) {
        // The head is judged (who asks, where, how large) before a byte of the body is read.
        int verdict = 100;
        auto outcome = co_await on_worker(route->lane, req, handle, [&] { call([&] { verdict = route->check(req, res); }, res); });
        if (outcome != FairPool::Outcome::ran) {
            body_unread = has_body;
            co_await answer_busy(outcome);
            co_return;
        }
        if (verdict != 100 || res.status >= 400) {
            body_unread = has_body;
            co_await finish();
            co_return;
        }
        res = Response{};
        if (wants_continue && !co_await send_continue()) co_return;
        http::request_parser<http::buffer_body> body(std::move(head));
        body.body_limit(boost::none);
        // The body is read here, in the I/O loop, to its end before any worker sees it. It must
        // keep up a floor rate after a grace time, so its deadline grows with what it declares
        // and with what has arrived, and no pause may outlast the idle time.
        Spool spool(limits.spool_dir);
        std::vector<char> piece(kPiece);
        auto start = std::chrono::steady_clock::now();
        bool over = false;
        while (!body.is_done()) {
            body.get().body().data = piece.data();
            body.get().body().size = piece.size();
            auto ec = co_await read_piece(body, spool.size, start);
            if (ec && ec != http::error::need_buffer) {
                if (watch->too_slow) {
                    co_await answer_too_slow();
                    co_return;
                }
                if (broken_framing(ec)) {
                    body_unread = true;
                    co_await answer_error(400, R"({"error":"bad_request","error_description":"The body's chunk framing is broken."})");
                    co_return;
                }
                leave.now();
                stream.socket().close();
                co_return;
            }
            std::size_t got = piece.size() - body.get().body().size;
            if (!spool.append(piece.data(), got)) {
                body_unread = true;
                co_await answer_error(500, R"({"error":"server_error","error_description":"The server could not take that body."})");
                co_return;
            }
            if (spool.size > route->max_body) {
                // One byte past the limit is enough for the handler to refuse it as too large.
                over = true;
                break;
            }
        }
        if (!handling()) co_return;
        ContentReader reader = [&spool](const ContentReceiver& receive) { return spool.play(receive); };
        buffer.clear();
        buffer.shrink_to_fit();
        if (over) body_unread = true;
        auto handled = co_await on_worker(route->lane, req, handle, [&] { call([&] { route->upload(req, res, reader); }, res); });
        if (handled != FairPool::Outcome::ran) {
            co_await answer_busy(handled);
            co_return;
        }
        co_await finish();
        co_return;
    }

    // Every other body is small and read whole; its size is judged from the head first.
    std::size_t limit = limits.small_body;
    if (auto it = body_limits.find({req.method, req.path}); it != body_limits.end()) limit = it->second;
    if (chunked || length > limit) {
        body_unread = true;
        co_await answer_error(413, R"({"error":"too_big","error_description":"That request is too large."})");
        co_return;
    }
    if (route == nullptr) {
        res.status = 404;
        body_unread = has_body;
        co_await finish();
        co_return;
    }
    if (auto check = head_checks.find({req.method, req.path}); check != head_checks.end()) {
        int verdict = 100;
        auto checked = co_await on_worker(route->lane, req, handle, [&] { call([&] { verdict = check->second(req, res); }, res); });
        if (checked != FairPool::Outcome::ran) {
            body_unread = has_body;
            co_await answer_busy(checked);
            co_return;
        }
        if (verdict != 100 || res.status >= 400) {
            body_unread = has_body;
            co_await finish();
            co_return;
        }
        res = Response{};
    }
    // A large body waits, unread, for its share of the budget, and holds it until its handler is done.
    BudgetShare share{large_in_use};
    if (has_body && length > limits.small_body) {
        asio::steady_timer pause(*loops[loop]);
        auto give_up = std::chrono::steady_clock::now() + limits.idle_time;
        while (!take_large(length)) {
            if (std::chrono::steady_clock::now() >= give_up) {
                body_unread = true;
                co_await answer_error(503, kBusy, "5");
                co_return;
            }
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(use_tuple);
        }
        share.bytes = length;
    }
    if (has_body) {
        if (wants_continue && !co_await send_continue()) co_return;
        http::request_parser<http::string_body> full(std::move(head));
        full.body_limit(limit);
        // A body keeps up the same floor rate as an upload's, rather than having the idle time for
        // every piece: a crowd that sends whole heads and no bodies then holds its places for the
        // grace time only, even where no newcomer makes it give way.
        auto start = std::chrono::steady_clock::now();
        while (!full.is_done()) {
            auto ec = co_await read_piece(full, full.get().body().size(), start);
            if (ec) {
                if (ec == http::error::body_limit) co_await answer_status(413);
                else if (watch->too_slow) co_await answer_too_slow();
                co_return;
            }
        }
        req.body = std::move(full.get().body());
    }
    if (!handling()) co_return;
    give_back();
    auto outcome =
        co_await on_worker(route->lane, req, handle, [&] { call([&] { route->handler(req, res); }, res); }, share.bytes > 0);
    // What the handler left for another pool runs there, the handler's worker already free.
    while (outcome == FairPool::Outcome::ran && res.next) {
        auto next = std::move(res.next);
        res.next = nullptr;
        outcome = co_await on_worker(res.next_lane, req, handle, [&] { call([&] { next(req, res); }, res); });
    }
    if (outcome != FairPool::Outcome::ran) {
        co_await answer_busy(outcome);
        co_return;
    }
    // The body is done with: a held answer below may wait minutes, holding nothing of it.
    std::string().swap(req.body);
    share.release();

    if (auto hold = res.hold) {
        // A held answer waits here, on its I/O thread, costing no worker. One that may end early
        // waits on its client as an idle connection does: when it is picked to make room, it is
        // answered now, as when its time is up, and the client asks again.
        res.hold.reset();
        asio::steady_timer timer(*loops[loop]);
        auto deadline = std::chrono::steady_clock::now() + hold->limit;
        auto& waiting = hold->signal.state->waiting[loop];
        handle->answering = true;
        table->rest(id, true);
#ifdef MIRVANE_TEST_SEAMS
        if (limits.note_holds) std::fprintf(stderr, "mirvane-service: holding %s\n", loggable(req.path).c_str());
#endif
        if (hold->yields) {
            handle->hold_timer = &timer;
            (void)table->advance(id, Stage::held);
        }
        for (;;) {
            bool timed_out = std::chrono::steady_clock::now() >= deadline || handle->evicted;
            bool ready = false;
            call([&] { ready = hold->ready(res, timed_out); }, res);
            if (ready || timed_out || res.status >= 500) break;
            auto wake = deadline;
            if (hold->every > std::chrono::steady_clock::duration::zero())
                wake = std::min(deadline, std::chrono::steady_clock::now() + hold->every);
            timer.expires_at(wake);
            waiting.push_back(&timer);
            co_await timer.async_wait(use_tuple);
            std::erase(waiting, &timer);
        }
        handle->hold_timer = nullptr;
        table->rest(id, false);
        // Its answer is written whole, whether it made room or not.
        (void)table->advance(id, Stage::busy);
    }
    co_await finish();
}

void Server::Impl::start_session(int fd, tcp protocol, std::size_t loop, std::string remote_addr, std::string client,
                                 ConnectionTable::Id id, std::shared_ptr<ConnectionTable::Handle> handle) {
    // The socket and its coroutine are made on their own loop's thread, not the accepting one: the
    // socket's registration with the loop and the coroutine's frames then cost that thread, whose
    // caches also free them, and the accepting thread keeps up with a crowd reopened as fast as it
    // is closed.
    asio::post(*loops[loop], [this, fd, protocol, loop, remote_addr = std::move(remote_addr), client = std::move(client),
                              id, handle = std::move(handle)]() mutable {
        tcp::socket socket(*loops[loop]);
        error_code ec;
        socket.assign(protocol, fd, ec);
        if (ec) {
            if (!handle->evicted) table->leave(id);
            ::close(fd);
            --sockets;
            if (!handle->evicted) place_soon();
            return;
        }
        asio::co_spawn(
            *loops[loop],
            [this, loop, s = std::move(socket), remote_addr = std::move(remote_addr), client = std::move(client), id,
             handle = std::move(handle)]() mutable -> awaitable<void> {
                try {
                    co_await session(std::move(s), loop, std::move(remote_addr), std::move(client), id,
                                     std::move(handle));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "mirvane-service: connection failed: %s\n", e.what());
                }
            },
            asio::detached);
    });
}

namespace {

// Connections are counted by client address; an IPv6 client is counted by its /64 network, all of
// which one machine may hold.
std::string address_key(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// Refused connections that are read out for a moment after their answer; past this many at once, a
// refused connection is answered and closed at once, so that refusals never use up the room the
// caps keep, and a crowd that never reads its refusals cannot keep a real client from reading its
// own.
constexpr int kRefusalsTold = 64;
constexpr auto kRefusalTime = std::chrono::seconds(1);

}  // namespace

// A connection for which no room can be made (every connection of its address, or of the server,
// is busy with a request) is told so at once rather than left waiting. It is answered before its
// request is read, and what the client sends is then read and dropped for a moment: closing over
// unread bytes would reset the connection before the client reads the refusal.
void Server::Impl::refuse_now(int fd) {
    tell_busy(fd);
    ::close(fd);
    --sockets;
}

void Server::Impl::answer_refusals() {
    for (;;) {
        int fd = -1;
        {
            std::unique_lock hold(refusals_lock);
            refusals_ready.wait(hold, [&] { return refusals_stop || !refusals.empty(); });
            if (refusals.empty()) return;
            fd = refusals.front();
            refusals.pop_front();
        }
        refuse_now(fd);
    }
}

void Server::Impl::refuse(int fd, tcp protocol, std::size_t loop) {
    if (refusing.fetch_add(1) >= kRefusalsTold) {
        --refusing;
        {
            std::lock_guard hold(refusals_lock);
            if (refusals.size() < kRefusalsQueued && !refusals_stop) {
                refusals.push_back(fd);
                refusals_ready.notify_one();
                return;
            }
        }
        refuse_now(fd);
        return;
    }
    asio::co_spawn(
        *loops[loop],
        [this, fd, protocol, loop]() mutable -> awaitable<void> {
            SocketCount counted{sockets};
            tcp::socket socket(*loops[loop]);
            error_code assigned;
            socket.assign(protocol, fd, assigned);
            if (assigned) {
                ::close(fd);
                --refusing;
                co_return;
            }
            beast::tcp_stream stream(std::move(socket));
            stream.expires_after(kRefusalTime);
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kBusyAnswer), use_tuple);
            error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            char sink[4096];
            for (std::size_t drained = 0; !ec && drained < kDrainBytes;) {
                auto [read_ec, got] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
                ec = read_ec;
                drained += got;
            }
            --refusing;
        },
        asio::detached);
}

namespace {
tcp protocol_of(int family) { return family == AF_INET6 ? tcp::v6() : tcp::v4(); }
}  // namespace

void Server::Impl::park(Parked connection) {
    std::vector<Parked> refused;
    {
        std::lock_guard hold(lobby_lock);
        refused = lobby->park(std::move(connection), sockets.load() > room);
        parked = lobby->size();
    }
    for (auto& r : refused) refuse(r.fd, protocol_of(r.family), next_loop++ % loops.size());
}

void Server::Impl::place_parked() {
    // A stopping server places nothing: its loops take no more work.
    if (parked.load() == 0 || stopping) return;
    struct Placed {
        Parked connection;
        std::size_t loop;
        ConnectionTable::Id id;
        std::shared_ptr<ConnectionTable::Handle> handle;
    };
    std::vector<Placed> placed;
    std::vector<Parked> refused;
    {
        std::lock_guard hold(lobby_lock);
        refused = lobby->expire(std::chrono::steady_clock::now());
        // The first in turn may be from an address that may not take another's place while one
        // with fewer connections may: the first few are asked, and after each placing the turn
        // is asked again from the start.
        for (bool again = true; again;) {
            again = false;
            for (std::uint64_t id : lobby->next(4, std::chrono::steady_clock::now())) {
                const Parked& next = lobby->at(id);
                std::size_t loop = next_loop++ % loops.size();
                auto handle = std::make_shared<ConnectionTable::Handle>(*loops[loop], next.fd);
                auto admission = table->admit(next.client, handle, lobby->waiting_from(next.client) - 1,
                                              lobby->weight_of(next.client, std::chrono::steady_clock::now()));
                close_evicted(admission.evicted);
                if (admission.verdict == ConnectionTable::Verdict::server_full) {
                    // With nothing waiting on its client, no place can be made for anyone.
                    if (!admission.others_waiting) break;
                    continue;
                }
                bool admitted = admission.verdict == ConnectionTable::Verdict::admitted;
                Parked connection = lobby->take(id, admitted);
                if (admitted) placed.push_back({std::move(connection), loop, admission.id, std::move(handle)});
                else refused.push_back(std::move(connection));
                again = true;
                break;
            }
        }
        parked = lobby->size();
    }
    for (auto& r : refused) refuse(r.fd, protocol_of(r.family), next_loop++ % loops.size());
    for (auto& p : placed)
        start_session(p.connection.fd, protocol_of(p.connection.family), p.loop, std::move(p.connection.remote),
                      std::move(p.connection.client), p.id, std::move(p.handle));
}

void Server::Impl::place_soon() {
    if (parked.load() == 0 || stopping) return;
    // One request stands for every place freed before it runs.
    if (place_due.exchange(true)) return;
    asio::post(io, [this] {
        place_due = false;
        place_parked();
    });
}

// Places come free as sessions end, which places the waiting then; this also refuses those that
// waited too long, and places them where a connection has come to wait on its client since.
awaitable<void> Server::Impl::lobby_loop() {
    asio::steady_timer tick(io);
    while (!stopping) {
        tick.expires_after(std::chrono::milliseconds(100));
        co_await tick.async_wait(use_tuple);
        if (stopping) co_return;
        place_parked();
    }
}

// Each connection is handed to the I/O loop it will live on, in turn, once the table has made room
// for it. While others wait in the lobby, it waits there too, in its address's turn.
void Server::Impl::take(int fd, const tcp::endpoint& peer) {
    ++sockets;
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    std::string client = address_key(address);
    std::uint64_t weight = 0;
    {
        std::lock_guard hold(lobby_lock);
        weight = lobby->note(client, std::chrono::steady_clock::now());
    }
    if (parked.load() == 0) {
        std::size_t loop = next_loop++ % loops.size();
        auto handle = std::make_shared<ConnectionTable::Handle>(*loops[loop], fd);
        auto admission = table->admit(client, handle, 0, weight);
        close_evicted(admission.evicted);
        if (admission.verdict == ConnectionTable::Verdict::admitted) {
            start_session(fd, peer.protocol(), loop, address.to_string(), std::move(client), admission.id,
                          std::move(handle));
            return;
        }
        if (admission.verdict == ConnectionTable::Verdict::address_full) {
            refuse(fd, peer.protocol(), loop);
            return;
        }
    }
    // Placed by the caller once the connections waiting to be accepted are taken.
    park(Parked{.fd = fd, .family = peer.protocol().family(), .remote = address.to_string(),
                .client = std::move(client), .since = std::chrono::steady_clock::now()});
}

std::chrono::milliseconds Server::Impl::accept_waiting() {
    // Every connection already waiting is taken now rather than one per wake-up, so that a valid
    // request never waits in the kernel's queue behind a crowd of hostile ones. What has to wait
    // for a place is placed every so many connections taken, and once all are: each in its turn.
    constexpr int kPlaceEvery = 64;
    int taken = 0;
    struct PlaceAfter {
        Impl& impl;
        ~PlaceAfter() { impl.place_parked(); }
    } place_after{*this};
    for (;;) {
        if (sockets >= socket_ceiling) return std::chrono::milliseconds(1);
        if (++taken % kPlaceEvery == 0) place_parked();
        tcp::endpoint peer;
        socklen_t length = static_cast<socklen_t>(peer.capacity());
        int fd = ::accept4(acceptor->native_handle(), peer.data(), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer.resize(length);
            take(fd, peer);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || stopping) return std::chrono::milliseconds(0);
        // The caps keep the connections below the descriptor limit, but files and outbound
        // fetches can still use up the rest: then the connection that has said least for longest
        // is closed and the accept tried again as soon as its loop has closed it. Otherwise (every
        // connection busy, or a passing fault) wait a moment rather than spin.
        auto victim = errno == EMFILE || errno == ENFILE ? table->evict_one() : nullptr;
        if (victim) close_evicted({victim});
        return victim ? std::chrono::milliseconds(1) : std::chrono::milliseconds(50);
    }
}

awaitable<void> Server::Impl::accept_loop() {
    acceptor->non_blocking(true);
    for (;;) {
        auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, use_tuple);
        if (ec == asio::error::operation_aborted || stopping) co_return;
        auto pause = ec ? std::chrono::milliseconds(50) : accept_waiting();
        if (stopping) co_return;
        if (pause.count() > 0) {
            asio::steady_timer wait(io, pause);
            co_await wait.async_wait(use_tuple);
        }
    }
}

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() = default;

void Server::Get(const std::string& pattern, Handler handler, Lane lane) { impl_->add("GET", pattern, std::move(handler), lane); }
void Server::Post(const std::string& pattern, Handler handler, Lane lane) { impl_->add("POST", pattern, std::move(handler), lane); }
void Server::Delete(const std::string& pattern, Handler handler, Lane lane) {
    impl_->add("DELETE", pattern, std::move(handler), lane);
}
void Server::Put(const std::string& pattern, HeadCheck check, UploadHandler handler, std::uint64_t max_body) {
    impl_->routes.push_back(Route{.method = "PUT", .pattern = std::regex(pattern), .handler = nullptr,
                                  .upload = std::move(handler), .check = std::move(check), .lane = Lane::normal,
                                  .max_body = max_body});
}
void Server::set_body_limit(const std::string& method, const std::string& path, std::size_t limit) {
    impl_->body_limits[{method, path}] = limit;
}

void Server::set_head_check(const std::string& method, const std::string& path, HeadCheck check) {
    impl_->head_checks[{method, path}] = std::move(check);
}

Signal Server::make_signal() {
    Signal signal;
    signal.state = std::make_shared<Signal::State>();
    for (auto& loop : impl_->loops) signal.state->loops.push_back(loop.get());
    signal.state->waiting.resize(impl_->loops.size());
    return signal;
}

Limits& Server::limits() { return impl_->limits; }
void Server::set_logger(std::function<void(const Request&, const Response&)> log) { impl_->log = std::move(log); }
void Server::set_exception_handler(std::function<void(Response&, std::exception_ptr)> handle) {
    impl_->on_exception = std::move(handle);
}
void Server::on_stop(std::function<void()> stop) { impl_->stop = std::move(stop); }

int Server::bind(const std::string& host, int port) {
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
        tcp::resolver resolver(impl_->io);
        auto found = resolver.resolve(host, std::to_string(port), ec);
        if (ec || found.empty()) return -1;
        address = found.begin()->endpoint().address();
    }
    tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
    auto& acceptor = impl_->acceptor.emplace(impl_->io);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return -1;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return -1;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return -1;
    return acceptor.local_endpoint().port();
}

bool Server::run(std::size_t workers, std::size_t outbound_workers, std::size_t fetch_workers,
                 std::size_t password_workers) {
    auto& s = *impl_;
    if (!s.acceptor) return false;
    s.workers.emplace(workers, kWorkerQueue);
    s.passwords.emplace(password_workers, kPasswordQueue);
    s.outbound.emplace(outbound_workers, kOutboundQueue);
    s.fetches.emplace(fetch_workers, kFetchQueue);
    s.large.emplace(kLargeBodyWorkers, kLargeBodyQueue);
    {
        rlimit files{};
        std::size_t descriptors = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0)
            descriptors = files.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(files.rlim_cur);
        std::size_t room = connection_cap(descriptors, workers + outbound_workers + fetch_workers + password_workers +
                                                          kLargeBodyWorkers);
        std::size_t total = room;
        // Each connection costs the service some 20 KiB while its request is read and answered:
        // however many descriptors there are, the connections a crowd can hold stay within what
        // the service may take in memory, unless the operator asks for more.
        total = std::min(total, s.limits.connections > 0 ? s.limits.connections : kMostConnections);
        std::size_t per_address = s.limits.connections_per_address > 0 ? std::min(total, s.limits.connections_per_address)
                                                                        : address_cap(total);
        std::size_t active = std::min(total, kMostActive);
        s.table.emplace(ConnectionCaps{.total = total, .per_address = per_address, .active = active},
                        [](const ConnectionTable::Handle* h) { return h != nullptr && bytes_waiting(h->fd); });
        // What the descriptors leave beyond the connections at work may wait in the lobby, as long
        // as the connections resting leave room for them.
        std::size_t lobby = room > active ? std::min(room - active, kMostParked) : 0;
        s.lobby.emplace(LobbyCaps{.total = lobby, .per_address = per_address, .wait = s.limits.head_time});
        s.room = std::max(room, total);
        s.socket_ceiling = s.room + s.room / 16 + 16;
    }
    // Each loop makes its event queue now, while descriptors are plenty, rather than with its
    // first connection, when a crowd may have taken them all.
    for (auto& loop : s.loops) tcp::socket warm(*loop);
    std::vector<std::thread> loop_threads;
    for (auto& loop : s.loops)
        loop_threads.emplace_back([&loop] {
            auto busy = asio::make_work_guard(*loop);
            loop->run();
        });
    // The threads that answer refusals start while stops are still blocked, so that only this
    // thread takes them.
    std::vector<std::thread> refusers;
    for (std::size_t i = 0; i < kRefusers; ++i) refusers.emplace_back([&s] { s.answer_refusals(); });
    asio::signal_set signals(s.io, SIGINT, SIGTERM);
    bool signalled = false;
    signals.async_wait([&s, &signalled](const error_code& ec, int) {
        if (ec) return;
        signalled = true;
        s.stopping = true;
        // The I/O loops stop first, so that whatever the stop below wakes (held polls answered
        // as the relay closes) is never answered: a stopping server leaves them unanswered.
        for (auto& loop : s.loops) loop->stop();
        error_code ignored;
        s.acceptor->close(ignored);
        s.io.stop();
    });
    // Stops may have been held blocked until now (the workers above keep them blocked).
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    asio::co_spawn(s.io, s.accept_loop(), asio::detached);
    asio::co_spawn(s.io, s.lobby_loop(), asio::detached);
    s.io.run();
    s.stopping = true;
    {
        // What still waits is answered before the threads end.
        std::lock_guard hold(s.refusals_lock);
        s.refusals_stop = true;
        s.refusals_ready.notify_all();
    }
    for (auto& thread : refusers) thread.join();
    for (auto& loop : s.loops) loop->stop();
    for (auto& thread : loop_threads) thread.join();
    for (const auto& waiting : s.lobby->drain()) ::close(waiting.fd);
    if (signalled && s.stop) s.stop();
    s.workers->join();
    s.passwords->join();
    s.outbound->join();
    s.fetches->join();
    s.large->join();
    return true;
}

}  // namespace web
