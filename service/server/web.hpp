// The service's HTTP server: requests are read and answered by coroutines on a few I/O threads, so a
// slow client, a slow upload or a held-open request costs a coroutine, not a thread. Route handlers
// are plain functions that may block (password hashes, the database, outgoing searches); they run
// on worker pools, never on an I/O thread. Boost stays out of this header: only the server's own
// files include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace web {

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct Request {
    std::string method;
    std::string target;  // as sent: path and query, still encoded
    std::string path;    // the target's path, percent-decoded
    std::string body;    // empty for an upload, whose handler reads its body
    std::string remote_addr;
    // The client address as the server counts it: an IPv6 client by its /64 network.
    std::string client;
    std::multimap<std::string, std::string, CaseLess> headers;
    std::smatch matches;  // the route's groups, matched against `path`

    bool has_header(const std::string& name) const { return headers.contains(name); }
    std::string get_header_value(const std::string& name) const;
};

// Writes answer bytes; false when the client went away.
struct DataSink {
    std::function<bool(const char*, std::size_t)> write;
};
// Called for successive ranges of the answer's body: writes `length` bytes from `offset` at most.
using ContentProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
using ContentReleaser = std::function<void(bool success)>;
// Receives the body of an upload piece by piece; false stops reading.
using ContentReceiver = std::function<bool(const char*, std::size_t)>;
// Hands the whole body, already received, to the receiver; true when all of it was taken.
using ContentReader = std::function<bool(const ContentReceiver&)>;

class Hold;

// Which worker pool a handler runs on. Searches that wait on other servers have a pool of their
// own, and so do fetches of addresses that outsiders name (an assistant's metadata document), so
// that slow outside servers never hold up sign-in or the drive. Handlers that may check or make a
// password hash, which takes tens of MiB for a tenth of a second, run on a pool of as many threads
// as hashes may be made at once, so that a crowd of sign-ins waits there, holding no other worker.
// The normal and password pools serve their waiting requests one client address in turn.
enum class Lane { normal, outbound, fetch, password };

struct Response {
    int status = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type;
    // A body written from a provider, `provided_length` bytes long, instead of `body`.
    ContentProvider provider;
    ContentReleaser releaser;
    std::size_t provided_length = 0;
    // A held-open answer: the server waits for it without a thread (see Hold).
    std::shared_ptr<Hold> hold;
    // The rest of the handler's work, left for the pool of `next_lane` because it waits on another
    // server: it runs there once the handler has returned, with the same request and response,
    // before the answer is sent or held.
    std::function<void(const Request&, Response&)> next;
    Lane next_lane = Lane::normal;

    void set_header(const std::string& name, const std::string& value);
    bool has_header(const std::string& name) const;
    void set_content(std::string content, const std::string& type);
    void set_content_provider(std::size_t length, const std::string& type, ContentProvider provide,
                              ContentReleaser release = nullptr);
    void set_redirect(const std::string& url, int status = 302);
};

// Wakes every held request that waits on it. `notify` may be called from any thread.
class Signal {
public:
    void notify();
    struct State;
    std::shared_ptr<State> state;
};

// An answer that waits for something to happen: `ready` is asked on the connection's I/O thread
// when the request is first held and after every notification of `signal`; it fills the response
// and says true once the answer is ready, or when `timed_out` (the hold time has passed) it must
// fill it anyway. It must not block: it may take short locks only, and other I/O threads may ask
// the `ready` of other held requests at the same time.
class Hold {
public:
    Signal signal;
    std::chrono::steady_clock::duration limit{};
    // When set, `ready` is also asked this often, for answers that depend on time passing as well.
    std::chrono::steady_clock::duration every{};
    // A held request that may be answered early (`ready` asked as if its time were up) when its
    // connection must make room for a new one, as a client that asks again at once would have it.
    // Otherwise it runs its course and never gives way.
    bool yields = false;
    std::function<bool(Response& res, bool timed_out)> ready;
};

using Handler = std::function<void(const Request&, Response&)>;
using UploadHandler = std::function<void(const Request&, Response&, const ContentReader&)>;
// Judges an upload from its head alone, before any of its body is read: returns 100 to go on, or
// the status of the refusal it left in the response.
using HeadCheck = std::function<int(const Request&, Response&)>;

struct Limits {
    std::size_t head_bytes = 32 * 1024;  // request line and headers together
    std::size_t header_count = 100;
    std::chrono::seconds head_time{10};  // to receive a whole head
    std::chrono::seconds idle_time{30};  // between pieces of a body, and for an answer to be taken
    std::size_t small_body = 64 * 1024;  // every body but uploads is read whole, up to this
    // Bodies larger than `small_body` (the routes given a larger limit) take their length from
    // this budget, shared by the whole server, from before they are read until their handler has
    // run; one that finds it spent waits up to `idle_time` for its turn, unread, then gets 503.
    // Their handlers run on a small pool of their own, apart from the other routes' workers.
    std::size_t large_bodies = 32 * 1024 * 1024;
    // Every body (an upload's and a small one alike) must keep up this rate after the first
    // `body_grace`: a body of N bytes has body_grace + N / body_rate to arrive, and no more than
    // idle_time may pass without a byte.
    std::size_t body_rate = 16 * 1024;  // bytes a second
    std::chrono::seconds body_grace{10};
    // Where an upload's body waits, as an unnamed file, between its arrival and its handler.
    std::string spool_dir = "/tmp";
    // Connections kept open at once, in all and from one address (0: as many as the descriptor
    // limit leaves room for, and an address's share of that). At a cap, a connection that waits on
    // its client (for its head or its body) gives way, the one that has said least for longest
    // first, or a held request that may be answered early is answered. When every one of its
    // address is busy with a request, the new connection is refused with 503; when every one of
    // the server is, it waits for a place in its address's turn, while descriptors allow, and is
    // refused with 503 once it has waited `head_time`.
    std::size_t connections = 0;
    std::size_t connections_per_address = 0;
#ifdef MIRVANE_TEST_SEAMS
    // Test builds only: every piece of a body is already late when its read begins, and the read
    // begins only once the client's bytes (or its end) are there, so that the read ends in the
    // same turn of the loop as the floor rate's deadline passes. On every other connection, the
    // deadline's handler has also run by the time the read begins, as it may between a read's end
    // and the session's resuming with it: the read then ends with what it found and the deadline
    // counts as passed, which is what the order of judging them must settle.
    bool body_late_as_read_ends = false;
    // Test builds only: a request that begins to be held, or to wait for a worker, says so on the
    // standard error, so that a test knows it has been read and where it waits.
    bool note_holds = false;
#endif
};


class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void Get(const std::string& pattern, Handler handler, Lane lane = Lane::normal);
    void Post(const std::string& pattern, Handler handler, Lane lane = Lane::normal);
    void Delete(const std::string& pattern, Handler handler, Lane lane = Lane::normal);
    // An upload: `check` runs before any body is read, and the body is never read when it
    // refuses. The body is then received in the I/O loop, up to `max_body` bytes (one more tells
    // the handler it is too large), and the handler runs with all of it in hand, so a slow client
    // never holds a worker.
    void Put(const std::string& pattern, HeadCheck check, UploadHandler handler, std::uint64_t max_body);
    // The largest body the route takes in place of the default small-body limit.
    void set_body_limit(const std::string& method, const std::string& path, std::size_t limit);
    // Judges a request of a route with a whole-body handler from its head, before its body is read
    // (on a worker, as a handler runs): 100 to go on, or the status of the refusal it left in the
    // response, which is then answered without reading the body.
    void set_head_check(const std::string& method, const std::string& path, HeadCheck check);

    Signal make_signal();
    Limits& limits();
    void set_logger(std::function<void(const Request&, const Response&)> log);
    void set_exception_handler(std::function<void(Response&, std::exception_ptr)> handle);
    // Called once after SIGINT or SIGTERM arrives: the I/O loops have stopped by then, and the worker
    // pools are joined after it.
    void on_stop(std::function<void()> stop);

    // Binds; the port (the one chosen when `port` is 0), or -1.
    int bind(const std::string& host, int port);
    // Serves until SIGINT or SIGTERM; false on a failure to serve.
    bool run(std::size_t workers, std::size_t outbound_workers, std::size_t fetch_workers,
             std::size_t password_workers);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The request-line method as it may stand in a log line: every byte outside printable ASCII as \xNN.
std::string loggable(const std::string& text);
std::string decode_url(const std::string& text, bool plus_is_space);

}  // namespace web
