// The service's HTTP server against clients that hold connections, send too much or send it
// slowly: none of them may keep the service from answering everyone else.
#include <atomic>

#include "service/service_harness.hpp"
#include "support/sockets.hpp"

namespace {

using namespace service_test;

int open_connection(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Everything that arrives on `fd` until the server closes it or 20 s pass.
std::string read_answer(int fd) {
    return test_support::read_until_closed(fd);
}

struct Connections {
    std::vector<int> fds;
    ~Connections() {
        for (int fd : fds) ::close(fd);
    }
};

// A discovery request's status on a fresh client whose waits end after 20 s (the relay holds a
// poll for 25 s, so a request queued behind held polls gets no answer in that time).
int discovery_status(const RunningService& svc) {
    auto c = svc.client();
    c.set_read_timeout(20);
    auto r = c.Get("/.well-known/openid-configuration");
    return r ? r->status : 0;
}

TEST(ServerUnderLoad, HeldRelayPollsAndSilentClientsLeaveTheServiceAnswering) {
    RunningService svc;
    // A computer holds one poll at a time: 48 computers, the first of which is linked below.
    std::vector<std::string> credentials;
    for (int i = 0; i < 48; ++i)
        credentials.push_back(json_of(svc.client().Post("/api/relay/devices", "", "application/json"))["credential"]);
    std::string credential = credentials[0];
    ASSERT_FALSE(credential.empty());
    Connections held;
    // More held polls than the service ever had worker threads, and as many clients that say nothing.
    for (int i = 0; i < 48; ++i) {
        int poll = open_connection(svc.port());
        ASSERT_GE(poll, 0);
        std::string request = "GET /api/relay/next HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                              credentials[static_cast<std::size_t>(i)] + "\r\n\r\n";
        ASSERT_EQ(::send(poll, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        held.fds.push_back(poll);
        int silent = open_connection(svc.port());
        ASSERT_GE(silent, 0);
        held.fds.push_back(silent);
    }
    EXPECT_EQ(discovery_status(svc), 200);

    // A call queued for the computer reaches one of its polls: the held ones are still being served.
    Json owner = signup(svc, "relay@example.com", "long enough");
    auto code = svc.client().Post("/api/relay/code", bearer(credential), "", "application/json");
    ASSERT_EQ(code->status, 200);
    auto paired = svc.client().Post("/api/relay/pair", bearer(owner["access_token"]),
                                    Json{{"code", json_of(code)["code"]}}.dump(), "application/json");
    ASSERT_EQ(paired->status, 200);
    std::string device = json_of(paired)["deviceId"];
    auto queued = svc.client().Post("/api/relay/calls", bearer(owner["access_token"]),
                                    Json{{"deviceId", device}, {"method", "project.get"}}.dump(), "application/json");
    ASSERT_EQ(queued->status, 200);
    std::vector<pollfd> polls;
    for (std::size_t i = 0; i < held.fds.size(); i += 2) polls.push_back({held.fds[i], POLLIN, 0});
    ASSERT_GT(::poll(polls.data(), polls.size(), 20000), 0);
    int delivered = 0;
    for (const auto& p : polls)
        if ((p.revents & POLLIN) != 0 && read_answer(p.fd).find("project.get") != std::string::npos) ++delivered;
    EXPECT_EQ(delivered, 1);
}

TEST(ServerUnderLoad, ClientsSendingTheirHeadsSlowlyLeaveTheServiceAnswering) {
    RunningService svc;
    Connections slow;
    for (int i = 0; i < 48; ++i) {
        int fd = open_connection(svc.port());
        ASSERT_GE(fd, 0);
        slow.fds.push_back(fd);
    }
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        const std::string head = "GET /.well-known/openid-configuration HTTP/1.1\r\nX-Slow: ";
        for (std::size_t at = 0; trickling; ++at) {
            for (int fd : slow.fds)
                (void)::send(fd, head.data() + std::min(at, head.size() - 1), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && trickling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    int status = discovery_status(svc);
    trickling = false;
    trickle.join();
    EXPECT_EQ(status, 200);
}

TEST(ServerUnderLoad, OversizedHeadsAreRefused) {
    RunningService svc;
    struct Case {
        const char* name;
        std::string head;
    };
    std::string many = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 10000; ++i) many += "X-" + std::to_string(i) + ": a\r\n";
    std::string few = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 101; ++i) few += "X" + std::to_string(i) + ":\r\n";
    const Case cases[] = {
        {"a 4 MiB header line",
         "GET /.well-known/openid-configuration HTTP/1.1\r\nX-Big: " + std::string(4 << 20, 'a') + "\r\n\r\n"},
        {"10,000 headers", many + "\r\n"},
        {"101 short headers", few + "\r\n"},
    };
    for (const auto& c : cases) {
        std::string answer = raw_exchange(svc.port(), c.head);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 431") << c.name;
    }
    // A head within the limits is answered as ever.
    std::string fine = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\nX-Fine: " +
                       std::string(8000, 'a') + "\r\n\r\n";
    EXPECT_EQ(raw_exchange(svc.port(), fine).substr(0, 12), "HTTP/1.1 200");
}

TEST(ServerUnderLoad, AnUnsignedUploadIsRefusedBeforeItsBodyIsRead) {
    RunningService svc;
    int fd = open_connection(svc.port());
    ASSERT_GE(fd, 0);
    // The body has only begun, and never ends: the refusal must not wait for it.
    std::string start = "PUT /api/apps/v1/drive/files/big.bin HTTP/1.1\r\nHost: x\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    char buf[12] = {};
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_WAITALL);
    ::close(fd);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "HTTP/1.1 401");
}

TEST(ServerUnderLoad, TheLogShowsRequestLinesEscaped) {
    RunningService svc;
    // Control characters in the method or the path never reach the log as themselves.
    for (const std::string& line : {std::string("G\x1b[2JET / HTTP/1.1"), std::string("GET\r / HTTP/1.1"),
                                    std::string("GET /a%0D%0Aforged%1B HTTP/1.1")})
        raw_exchange(svc.port(), line + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(discovery_status(svc), 200);
    svc.stop();
    std::string log = svc.log();
    EXPECT_NE(log.find("GET /.well-known/openid-configuration 200"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find("\nforged"), std::string::npos);
}

}  // namespace
