// The account service reading a request end to end: the head under its limits, the body (read
// whole, or an upload's spooled), and the JSON and forms of the sign-up, relay and /mcp routes, as
// the real server runs them on a loopback port with a scratch database. Each input is one
// connection's bytes; the sending side is closed after them, so no read waits on the client.
//
// An input that begins with "\xFF" and a byte choosing the server drives several connections at
// once instead, their bytes apart at each "\n~~\n", against servers made to give way: one with
// room for three connections (two from one address) and no grace for bodies, where connections
// are closed or told to come back to make room while their requests are under way; and one where
// every body's read ends in the same turn as its floor-rate deadline passes. A part that begins
// with "s" stops after its bytes without closing, as a client that went quiet does, and is closed
// a moment later; any other is closed after its bytes.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>
#include <thread>

#include "core/crypto.hpp"
#include "account/drive.hpp"
#include "relay/mcp.hpp"
#include "site/oauth_server.hpp"
#include "site/oidc.hpp"
#include "relay/relay.hpp"
#include "core/service.hpp"
#include "site/site.hpp"
#include "server/web.hpp"

#include "fuzz_support.hpp"

namespace {

// How a server is set up to give way.
enum class Kind { plain, cramped, late_reads };

struct Running {
    web::Server server;
    std::unique_ptr<service::Service> svc;
    std::shared_ptr<service::AssistantAuth> assistants;
    std::shared_ptr<service::RelayHub> relay;
    int port = -1;

    explicit Running(Kind kind = Kind::plain) {
        service::Config config;
        config.data_dir = fuzz::scratch_folder() + "/service" + std::to_string(static_cast<int>(kind));
        std::filesystem::create_directories(config.data_dir + "/drive");
        // Held requests end at once, so that no input waits out a hold.
        config.relay_hold = 0;
        if (kind == Kind::cramped) {
            server.limits().connections = 3;
            server.limits().connections_per_address = 2;
        }
        if (kind != Kind::plain) server.limits().body_grace = std::chrono::seconds(0);
        if (kind == Kind::late_reads) server.limits().body_late_as_read_ends = true;
        port = server.bind("127.0.0.1", 0);
        config.port = port;
        config.public_url = "http://127.0.0.1:" + std::to_string(port);
        svc = std::make_unique<service::Service>(config);
        if (!svc->keys.load()) std::abort();
        server.set_body_limit("POST", "/api/relay/answer", service::kRelayAnswerLimit);
        assistants = service::add_oauth_routes(server, *svc);
        service::add_oidc_routes(server, *svc, *assistants);
        service::add_site_routes(server, *svc);
        service::add_drive_routes(server, *svc);
        relay = service::add_relay_routes(server, *svc);
        service::add_mcp_routes(server, *svc, *relay);
        std::thread([this] { server.run(4, 2, 2, service::kPasswordHashesAtOnce); }).detach();
    }
};

// Blocking calls may be cut short by libFuzzer's timer signal; they are simply made again.
template <class Call>
auto again(Call call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

int connect_to(int port, std::uint32_t from = INADDR_LOOPBACK) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(from);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (again([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr); }) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
        c.fd = connect_to(port, INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(clients.size() % 3));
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
        if (again([&] { return ::poll(polls.data(), polls.size(), 50); }) <= 0) continue;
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
    static Running* running = new Running();
    if (size > 256 * 1024) return 0;
    if (size >= 2 && data[0] == 0xFF) {
        static Running* cramped = new Running(Kind::cramped);
        static Running* late_reads = new Running(Kind::late_reads);
        Running* server = data[1] % 3 == 1 ? cramped : data[1] % 3 == 2 ? late_reads : running;
        drive_many(server->port, fuzz::text(data + 2, size - 2));
        return 0;
    }
    int fd = connect_to(running->port);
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
