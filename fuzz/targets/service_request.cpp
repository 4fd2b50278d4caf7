// The account service reading a request end to end: the head under its limits, the body (read
// whole, or an upload's spooled), and the JSON and forms of the sign-up, relay and /mcp routes, as
// the real server runs them on a loopback port with a scratch database. Each input is one
// connection's bytes; the sending side is shut after them, as a scripted client does, so that no
// read waits on the client, and the answer is read to the server's end. Several connections at
// once, against servers made to give way, are service_crowd's.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "service_server.hpp"

// Leaks are looked for once, at the end of the run, rather than after each input. The server's
// threads allocate and free on their own time (a session's frame goes after the client has read its
// end), so after most inputs libFuzzer counted more allocations than frees and ran a leak check: a
// scan of some forty threads' stacks and heap that found only what was about to be freed, and cost
// the target three quarters of its pace. LeakSanitizer's own check as the process ends stays on;
// before it runs, the server is stopped as an operator stops it and everything it held is freed,
// so that whatever is still allocated then and reachable from nowhere was lost by some input of the
// run. It is reported with where it was allocated, though not with the input, which libFuzzer's
// check would have kept. Memory in between is bounded by -rss_limit_mb. fuzz/check_stop.sh runs
// the target to show that this stop and free happen and that the check sees what they let go.
namespace {

// The server, and in the build that fuzz/check_stop.sh makes for it, 64 bytes it holds while it
// runs and loses, unfreed, as it is freed: the exit check must find them, and them alone, which it
// can only if the server has been stopped and freed before it.
struct Serving {
    fuzz::Running server;
#ifdef MIRVANE_FUZZ_PLANTED_LEAK
    void* lost = std::malloc(64);
#endif
};

Serving* running = nullptr;

// Far beyond the moment a stop takes; past it the stop hangs, which is a fault of its own.
constexpr std::chrono::seconds kStopGuard{30};

void stop_before_leak_check() {
    if (running == nullptr) return;
    if (!running->server.stop(kStopGuard)) {
        std::fprintf(stderr, "service_request: the server did not stop within %lld s of SIGTERM\n",
                     static_cast<long long>(kStopGuard.count()));
        std::_Exit(1);
    }
    delete running;
    running = nullptr;
}

}  // namespace

// libFuzzer reads its flags after this hook: its check after each input is turned off here, first
// of all the flags, so that a -detect_leaks=1 given to the target turns it on again.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char no_leak_check[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, no_leak_check);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    // Before libFuzzer starts any thread of its own, so that no thread but the server's takes the
    // server's stop: one sent before the server listens for it (a run that ends as its server
    // starts) then waits for it, where it would otherwise reach libFuzzer's own handler and end
    // the run as interrupted.
    fuzz::block_stops();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (running == nullptr) {
        // What runs as the process ends runs in the reverse order of its registering: the stop is
        // registered after LeakSanitizer's check, so it runs first, and after the statics the
        // server's stop uses, so it runs before they go. The scratch folder is made as the server
        // is; the clock that its pools keep their deadlines by would be made only once its thread
        // has started, and so is made here first.
        (void)service::SteadyClock::machine();
        running = new Serving();
        std::atexit(stop_before_leak_check);
    }
    if (size > 256 * 1024) return 0;
    int fd = fuzz::connect_to(running->server.port);
    if (fd < 0) return 0;
    // Sending and reading take turns, so that an answer that comes early never blocks the sender.
    std::size_t sent = 0;
    bool closed = false;
    char sink[16384];
    for (;;) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 5000) == 0) break;
        if ((p.revents & POLLIN) != 0) {
            ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        if (sent < size && (p.revents & POLLOUT) != 0) {
            ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EINTR && errno != EAGAIN) break;
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        if (sent == size && !closed) {
            ::shutdown(fd, SHUT_WR);
            closed = true;
        }
        if ((p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLIN) == 0) break;
    }
    ::close(fd);
    return 0;
}
