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
#include <vector>

#include "service_server.hpp"

// No leak check after each input: the server's own threads allocate and free on their own time
// (a session's frame goes after the client has read its end), so most inputs looked like leaks and
// each was followed by a scan of some forty threads' stacks and heap, which cost the target three
// quarters of its pace. Memory is still bounded by -rss_limit_mb. libFuzzer reads its flags after
// this hook, so its own check (which runs such an input a second time) is turned off here too.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char no_leak_check[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, no_leak_check);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::Running* running = new fuzz::Running();
    if (size > 256 * 1024) return 0;
    int fd = fuzz::connect_to(running->port);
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
