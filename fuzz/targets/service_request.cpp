// The account service reading a request end to end: the head under its limits, the body (read
// whole, or an upload's spooled), and the JSON and forms of the sign-up, relay and /mcp routes, as
// the real server runs them on a loopback port with a scratch database. Each input is one
// connection's bytes; the sending side is closed after them, so no read waits on the client.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "crypto.hpp"
#include "drive.hpp"
#include "mcp.hpp"
#include "oauth_server.hpp"
#include "oidc.hpp"
#include "relay.hpp"
#include "service.hpp"
#include "site.hpp"
#include "web.hpp"

#include "fuzz_support.hpp"

namespace {

struct Running {
    web::Server server;
    std::unique_ptr<service::Service> svc;
    std::shared_ptr<service::AssistantAuth> assistants;
    std::shared_ptr<service::RelayHub> relay;
    int port = -1;

    Running() {
        service::Config config;
        config.data_dir = fuzz::scratch_folder() + "/service";
        std::filesystem::create_directories(config.data_dir + "/drive");
        // Held requests end at once, so that no input waits out a hold.
        config.relay_hold = 0;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Running* running = new Running();
    if (size > 256 * 1024) return 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(running->port));
    if (again([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr); }) != 0) {
        ::close(fd);
        return 0;
    }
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
