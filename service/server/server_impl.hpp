// What the server's own files share and nothing else includes: Boost's names, the server's caps, a
// connection's handle in the table, and the server's state, Server::Impl.
#pragma once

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

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t kPiece = 64 * 1024;
// A refused request's unread body is drained for this long, at most this much, so that the
// client reads the refusal rather than a reset connection.
inline constexpr std::size_t kDrainBytes = 1024 * 1024;
inline constexpr auto kDrainTime = std::chrono::seconds(2);

struct Signal::State {
    std::vector<asio::io_context*> loops;
    // The held requests' timers, one list per I/O loop, each touched on its own loop's thread only.
    std::vector<std::vector<asio::steady_timer*>> waiting;
};

struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    UploadHandler upload;
    HeadCheck check;
    Lane lane = Lane::normal;
    std::uint64_t max_body = 0;  // uploads only
};

// Connections are shared out among this many I/O loops, each a thread of its own. One loop was
// not enough: reading a thousand hostile bodies at once kept it so busy that a valid request
// waited hundreds of milliseconds for its turn.
constexpr std::size_t kLoops = 4;
// Refusals that may wait for the threads that answer them (see Impl::refusals); past this, the
// accepting thread answers them itself.
constexpr std::size_t kRefusalsQueued = 4096;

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

// Whether the client's bytes wait unread on the socket.
bool bytes_waiting(int fd);
// Tells a connection that is about to be closed unanswered to come back, without waiting on it.
void tell_busy(int fd);
// The reason phrase a status line gives for `status`.
std::string status_reason(int status);
// Writes `res` to the connection, its head alone for a HEAD request; false when it did not go out
// whole. `waiting` is told when a streamed answer starts (true) and stops (false) waiting for its
// client to take more; false from it ends the answer (the connection was picked to make room).
awaitable<bool> write_answer(beast::tcp_stream& stream, const Request& req, Response& res, bool head_only,
                             std::chrono::seconds idle, const std::function<bool(bool)>& waiting);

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
#ifdef MIRVANE_TEST_SEAMS
    // Sessions begun while bodies are late as their reads end (Limits::body_late_as_read_ends):
    // every other one has the deadline's handler run before each read.
    std::atomic<std::uint64_t> late_sessions{0};
#endif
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
    // Closes the connections the table has forgotten to make room, each on its own loop.
    void close_evicted(const std::vector<std::shared_ptr<ConnectionTable::Handle>>& evicted);

    void add(std::string method, const std::string& pattern, Handler handler, Lane lane);
    // The route a request takes, or null; a HEAD request takes its GET route.
    const Route* find_route(Request& req) const;

    // Runs `fn` on a worker pool and resumes the connection on its I/O thread when it is done. Every
    // pool serves client addresses in turn, so the request may instead be refused (its address or
    // the queue is full), wait too long, or find as its turn comes that its client (the connection
    // of `handle`) has gone: then `fn` never runs and the outcome says why.
    awaitable<FairPool::Outcome> on_worker(Lane lane, const Request& req,
                                           const std::shared_ptr<ConnectionTable::Handle>& handle,
                                           std::function<void()> fn, bool large_body = false);
    // Runs a head check on the route's pool. `passed` says whether the request goes on to its
    // body (the response then blank again); when not, and the check ran, its refusal is in `res`.
    awaitable<FairPool::Outcome> check_head(const Route& route, const HeadCheck& check, const Request& req,
                                            Response& res, const std::shared_ptr<ConnectionTable::Handle>& handle,
                                            bool& passed);
    // Runs the route's handler, whose body is in, and then whatever it left for other pools.
    awaitable<FairPool::Outcome> handle_request(const Route& route, const Request& req, Response& res,
                                                const std::shared_ptr<ConnectionTable::Handle>& handle,
                                                bool large_body);
    // Runs `fn`, turning what it throws into the exception handler's answer (or a 500).
    void call(const std::function<void()>& fn, Response& res);

    Impl() {
        for (std::size_t i = 0; i < kLoops; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    }

    awaitable<void> session(tcp::socket socket, std::size_t loop, std::string remote_addr, std::string client,
                            ConnectionTable::Id id, std::shared_ptr<ConnectionTable::Handle> handle);
    // Waits on the connection's I/O thread, costing no worker, until the held answer is ready in
    // `res`, its time is up or its connection makes room.
    awaitable<void> hold_answer(std::shared_ptr<Hold> hold, std::size_t loop, ConnectionTable::Id id,
                                ConnectionTable::Handle& handle, const Request& req, Response& res);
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

}  // namespace web
