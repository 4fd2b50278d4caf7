// The account service as its fuzz targets run it: the real server with its routes on a loopback
// port and a scratch database, set up as plainly as the program runs it or made to give way.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/crypto.hpp"
#include "core/outbound_stop.hpp"
#include "account/drive.hpp"
#include "relay/mcp.hpp"
#include "site/oauth_server.hpp"
#include "site/oidc.hpp"
#include "relay/relay.hpp"
#include "core/service.hpp"
#include "site/site.hpp"
#include "server/web.hpp"

#include "fuzz_support.hpp"

namespace fuzz {

// How a server is set up to give way.
enum class Kind { plain, cramped, late_reads };

struct Running {
    web::Server server;
    std::unique_ptr<service::Service> svc;
    std::shared_ptr<service::AssistantAuth> assistants;
    std::shared_ptr<service::RelayHub> relay;
    int port = -1;
    std::thread serving;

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
        // As the program stops: held polls answered, outbound calls ended.
        server.on_stop([this] {
            service::relay_stop(*relay);
            service::stop_outbound();
        });
        serving = std::thread([this] {
            server.run(4, 2, 2, service::kPasswordHashesAtOnce);
            stopped = true;
        });
    }

    // Stops the server as an operator does, with SIGTERM, and waits until it has joined its
    // threads; false when it did not within `guard`. The signal waits, blocked, until the server
    // listens for it, as long as every thread but the server's own blocks it (block_stops).
    bool stop(std::chrono::seconds guard) {
        ::kill(::getpid(), SIGTERM);
        auto give_up = std::chrono::steady_clock::now() + guard;
        while (!stopped && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!stopped) return false;
        serving.join();
        return true;
    }

private:
    std::atomic<bool> stopped{false};
};

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it starts from now on: a
// stop then reaches only the thread of a server that listens for it (it unblocks them there once it
// does), never a thread where it would end the process before the server has let go of anything.
inline void block_stops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

// Blocking calls may be cut short by libFuzzer's timer signal; they are simply made again.
template <class Call>
inline auto again(Call call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

inline int connect_to(int port, std::uint32_t from = INADDR_LOOPBACK) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(from);
    // The port is left to connect(), which may reuse one that another destination holds: a bind
    // that picks it walks every port bound on the machine, and with the thousands each run leaves
    // waiting out their close that walk was most of an input's time.
    int later = 1;
    (void)::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &later, sizeof later);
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

}  // namespace fuzz
