// The account service with several connections at once, against servers made to give way: one
// with room for three connections (two from one address) and no grace for bodies, where
// connections are closed or told to come back to make room while their requests are under way;
// one where every body's read ends in the same turn as its floor-rate deadline passes; and the
// plain one. The input's first byte chooses the server; the rest are the connections' bytes,
// apart at each "\n~~\n". A part that begins with "s" stops after its bytes without closing, as a
// client that went quiet does, and is closed a moment later; any other shuts its sending side
// after its bytes. Inputs here take a good part of a second each, which is why they are a target
// of their own: beside single requests they would set the pace of those.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include "service_server.hpp"

namespace {

// One of several connections: its bytes, how many are sent, and whether it stops after them.
struct Client {
    int fd = -1;
    std::string_view bytes;
    bool stops = false;
    std::size_t sent = 0;
    bool done = false;
};

// Several connections at once, opened in order from three addresses, then sending and reading in
// turns until the server has ended each, each that stops closed a moment after its bytes.
void drive_many(int port, std::string_view input) {
    constexpr std::size_t kMost = 6;
    std::vector<Client> clients;
    while (clients.size() < kMost) {
        auto [part, rest] = fuzz::cut(input, "\n~~\n");
        Client c;
        c.stops = !part.empty() && part.front() == 's';
        if (c.stops) part.remove_prefix(1);
        c.bytes = part;
        c.fd = fuzz::connect_to(port, INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(clients.size() % 3));
        if (c.fd >= 0) clients.push_back(c);
        if (rest.empty()) break;
        input = rest;
    }
    auto stop_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    char sink[16384];
    for (;;) {
        std::vector<pollfd> polls;
        for (auto& c : clients)
            polls.push_back({c.done ? -1 : c.fd, static_cast<short>(POLLIN | (c.sent < c.bytes.size() ? POLLOUT : 0)), 0});
        auto now = std::chrono::steady_clock::now();
        bool open = false;
        for (auto& c : clients) {
            if (c.done) continue;
            if (c.stops && c.sent == c.bytes.size() && now >= stop_at) c.done = true;
            if (now >= give_up) c.done = true;
            open = open || !c.done;
        }
        if (!open) break;
        if (fuzz::again([&] { return ::poll(polls.data(), polls.size(), 50); }) <= 0) continue;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            auto& c = clients[i];
            short got = polls[i].revents;
            if (c.done || got == 0) continue;
            if ((got & POLLIN) != 0) {
                ssize_t n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) c.done = true;
            }
            if (!c.done && c.sent < c.bytes.size() && (got & POLLOUT) != 0) {
                ssize_t n = ::send(c.fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EINTR && errno != EAGAIN) c.done = true;
                if (n > 0) {
                    c.sent += static_cast<std::size_t>(n);
                    if (c.sent == c.bytes.size() && !c.stops) ::shutdown(c.fd, SHUT_WR);
                }
            }
            if ((got & (POLLERR | POLLHUP)) != 0 && (got & POLLIN) == 0) c.done = true;
        }
    }
    for (auto& c : clients) ::close(c.fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 256 * 1024) return 0;
    static fuzz::Running* plain = new fuzz::Running();
    static fuzz::Running* cramped = new fuzz::Running(fuzz::Kind::cramped);
    static fuzz::Running* late_reads = new fuzz::Running(fuzz::Kind::late_reads);
    fuzz::Running* server = data[0] % 3 == 1 ? cramped : data[0] % 3 == 2 ? late_reads : plain;
    drive_many(server->port, fuzz::text(data + 1, size - 1));
    return 0;
}
