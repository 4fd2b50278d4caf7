// The service's caps on connections: a crowd of clients that connect, say nothing and reconnect the
// moment they are closed must never keep the service at its descriptor limit, one address never
// holds every place, and at a cap the connection that has said least for longest gives way.
#include <poll.h>

#include "service/idle_crowd.hpp"
#include "service/service_harness.hpp"

namespace service_test {
namespace {

// A service allowed 256 descriptors keeps at most 128 connections, 16 from one address.
constexpr int kDescriptors = 256;
constexpr int kPerAddress = 16;

const std::string kDiscovery = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n\r\n";

int connect_from(int port, const char* from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &own.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Connections {
    std::vector<int> fds;
    ~Connections() {
        for (int fd : fds) ::close(fd);
    }
    // Opens `count` more from `from`, each saying nothing.
    void open(int port, const char* from, int count) {
        for (int i = 0; i < count; ++i) {
            int fd = connect_from(port, from);
            ASSERT_GE(fd, 0) << "connection " << i << " from " << from;
            fds.push_back(fd);
        }
    }
};

// True once the service has closed `fd` (or answered on it).
bool ended(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Which of `fds` the service has ended, as a string of '.' (open) and 'x' (ended), oldest first.
std::string ends(const std::vector<int>& fds) {
    std::string out;
    for (int fd : fds) out += ended(fd) ? 'x' : '.';
    return out;
}

std::string pattern(int closed, int open) { return std::string(closed, 'x') + std::string(open, '.'); }

// Waits until the service's I/O loops have read everything sent before: one request answered on
// each of its loops (connections are shared among four in turn; eight covers them twice).
void settle(const RunningService& svc) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.0.1").substr(0, 12), "HTTP/1.1 200");
}

TEST(ConnectionCaps, AFreshClientIsHeardWhileReconnectingIdleClientsWantMoreDescriptorsThanTheServiceHas) {
    RunningService svc({}, kDescriptors);
    ASSERT_GT(svc.port(), 0) << svc.log();
    // 280 idle connections from ten addresses, each reopened as soon as it is closed: more than the
    // service could ever hold open.
    IdleCrowd crowd(svc.port(), loopback_addresses("127.0.5.", 1, 10), 28);
    // Without room being made, the newcomer waits until the crowd's heads time out (10 s); a guard
    // of 8 s is ages for an answer that takes milliseconds.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.0.200", 8).substr(0, 12), "HTTP/1.1 200") << "request " << i;
    EXPECT_GT(crowd.reopened(), 0);
}

TEST(ConnectionCaps, AnAddressAtItsCapMakesRoomFromItsOwnSilentConnectionsOldestFirst) {
    RunningService svc({}, kDescriptors);
    ASSERT_GT(svc.port(), 0) << svc.log();
    Connections silent;
    silent.open(svc.port(), "127.0.6.1", kPerAddress + 8);
    // The eight oldest gave way as the newest came; the address never holds more than its cap.
    ASSERT_TRUE(test_support::wait_until([&] { return ends(silent.fds) == pattern(8, kPerAddress); },
                                         "the 8 oldest silent connections to be closed"))
        << ends(silent.fds);
    // A request from that address is heard, in the place of the oldest silent connection left.
    EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.6.1").substr(0, 12), "HTTP/1.1 200");
    EXPECT_TRUE(test_support::wait_until([&] { return ends(silent.fds) == pattern(9, kPerAddress - 1); },
                                         "the next oldest to be closed"))
        << ends(silent.fds);
    // Other addresses are not touched.
    EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.6.2").substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(ends(silent.fds), pattern(9, kPerAddress - 1));
}

TEST(ConnectionCaps, ASilentConnectionGivesWayBeforeAnOlderOneWhoseHeadIsUnderWay) {
    RunningService svc({}, kDescriptors);
    ASSERT_GT(svc.port(), 0) << svc.log();
    int started = connect_from(svc.port(), "127.0.7.1");
    ASSERT_GE(started, 0);
    Connections hold{{started}};
    const std::string begun = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(started, begun.data(), begun.size(), MSG_NOSIGNAL), static_cast<ssize_t>(begun.size()));
    settle(svc);
    Connections silent;
    silent.open(svc.port(), "127.0.7.1", kPerAddress);
    ASSERT_TRUE(test_support::wait_until([&] { return ended(silent.fds[0]); }, "the oldest silent connection to close"));
    EXPECT_EQ(ends(silent.fds), pattern(1, kPerAddress - 1));
    // The older connection whose head was under way kept its place, and its request is answered.
    ASSERT_FALSE(ended(started));
    ASSERT_EQ(::send(started, "\r\n", 2, MSG_NOSIGNAL), 2);
    timeval limit{20, 0};
    ::setsockopt(started, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char answer[12] = {};
    ASSERT_EQ(::recv(started, answer, sizeof answer, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(answer, 12), "HTTP/1.1 200");
}

TEST(ConnectionCaps, AnAddressWhoseConnectionsAreAllBusyIsRefusedAtOnceAndOthersAreHeard) {
    RunningService svc({"--relay-hold-seconds", "35"}, kDescriptors);
    ASSERT_GT(svc.port(), 0) << svc.log();
    std::string credential = json_of(svc.client().Post("/api/relay/devices", "", "application/json"))["credential"];
    ASSERT_FALSE(credential.empty());
    // Held relay polls are requests being answered: they never give way.
    Connections polls;
    polls.open(svc.port(), "127.0.8.1", kPerAddress);
    const std::string poll = "GET /api/relay/next HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + credential + "\r\n\r\n";
    for (int fd : polls.fds)
        ASSERT_EQ(::send(fd, poll.data(), poll.size(), MSG_NOSIGNAL), static_cast<ssize_t>(poll.size()));
    settle(svc);
    EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.8.1").substr(0, 12), "HTTP/1.1 503");
    EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.8.2").substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(ends(polls.fds), pattern(0, kPerAddress));
}

}  // namespace
}  // namespace service_test
