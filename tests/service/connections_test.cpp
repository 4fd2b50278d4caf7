// The service's caps on connections: a crowd of clients that connect, say nothing (or send a head
// and no body, or hold a relay poll) and reconnect the moment they are closed must never keep the
// service at its descriptor limit, one address never holds every place, at a cap the connection
// that has said least for longest gives way, and a client that is refused is told so.
#include <poll.h>

#include <algorithm>

#include "service/idle_crowd.hpp"
#include "service/service_harness.hpp"

namespace service_test {
namespace {

// A service allowed 256 descriptors keeps at most 128 connections, 16 from one address.
constexpr int kDescriptors = 256;
constexpr int kPerAddress = 16;

const std::string kDiscovery = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n\r\n";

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
    // The crowd's own thread sees the connections that made room as it gets to them, which on a
    // busy machine may be a moment after the answers came.
    EXPECT_TRUE(test_support::wait_until([&] { return crowd.reopened() > 0; }, "the crowd to see a connection closed"));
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

// A request held until the relay's call is answered or its hold ends: a request being handled,
// which never gives way.
std::string call_wait(const RunningService& svc) {
    Json user = signup(svc, "busy@example.com", "long enough");
    std::string credential = json_of(svc.client().Post("/api/relay/devices", "", "application/json"))["credential"];
    auto code = svc.client().Post("/api/relay/code", bearer(credential), "", "application/json");
    if (!code || code->status != 200) {
        ADD_FAILURE() << "code: " << (code ? code->status : 0);
        return {};
    }
    auto paired = svc.client().Post("/api/relay/pair", bearer(user["access_token"]),
                                    Json{{"code", json_of(code)["code"]}}.dump(), "application/json");
    if (!paired || paired->status != 200) {
        ADD_FAILURE() << "paired: " << (paired ? paired->status : 0);
        return {};
    }
    auto queued = svc.client().Post("/api/relay/calls", bearer(user["access_token"]),
                                    Json{{"deviceId", json_of(paired)["deviceId"]}, {"method", "project.get"}}.dump(),
                                    "application/json");
    if (!queued || queued->status != 200) {
        ADD_FAILURE() << "queued: " << (queued ? queued->status : 0);
        return {};
    }
    return "GET /api/relay/calls/" + json_of(queued)["id"].get<std::string>() +
           " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + user["access_token"].get<std::string>() + "\r\n\r\n";
}

// `count` held requests opened from `from` and left waiting.
void hold_calls(const RunningService& svc, Connections& held, const char* from, int count) {
    std::string wait = call_wait(svc);
    if (wait.empty()) return;
    held.open(svc.port(), from, count);
    for (int fd : held.fds)
        ASSERT_EQ(::send(fd, wait.data(), wait.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wait.size()));
    settle(svc);
}

TEST(ConnectionCaps, AnAddressWhoseConnectionsAreAllBusyIsAnswered503HoweverManyRefusalsArePending) {
    RunningService svc({"--relay-hold-seconds", "35"}, kDescriptors);
    ASSERT_GT(svc.port(), 0) << svc.log();
    Connections held;
    hold_calls(svc, held, "127.0.8.1", kPerAddress);
    EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.8.1").substr(0, 12), "HTTP/1.1 503");
    EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.8.2").substr(0, 12), "HTTP/1.1 200");
    // Refused clients that never read their refusals, many at once, right before each probe: a
    // real client among them is still told, never closed on without a word.
    for (int round = 0; round < 3; ++round) {
        Connections deaf;
        deaf.open(svc.port(), "127.0.8.1", 100);
        std::string answer = raw_exchange(svc.port(), kDiscovery, "127.0.8.1");
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503") << "round " << round << ": " << answer;
        EXPECT_NE(answer.find("Retry-After: 5\r\n"), std::string::npos) << "round " << round;
    }
    EXPECT_EQ(ends(held.fds), pattern(0, kPerAddress));
}

// How many requests the service has begun to hold, by its own account (a test build notes each).
int holds_begun(const RunningService& svc) {
    std::string log = svc.log();
    int count = 0;
    for (auto at = log.find("mirvane-service: holding "); at != std::string::npos;
         at = log.find("mirvane-service: holding ", at + 1))
        ++count;
    return count;
}

// When every place is busy with a request that cannot give way, a new connection waits for one
// rather than being refused. The places are held relay calls, which end with their hold (4 s).
// (The order in which the waiting are placed is the lobby's, tested on its own.)
TEST(ConnectionCaps, WhenEveryPlaceIsBusyNewConnectionsWaitForOneRatherThanBeingRefused) {
    RunningService svc({"--max-connections", "9", "--max-connections-per-address", "9", "--relay-hold-seconds", "4",
                        "--test-note-holds", "on"});
    ASSERT_GT(svc.port(), 0) << svc.log();
    std::string wait = call_wait(svc);
    ASSERT_FALSE(wait.empty());
    Connections held;
    held.open(svc.port(), "127.0.10.1", 9);
    for (std::size_t i = 0; i < held.fds.size(); ++i) {
        ASSERT_EQ(::send(held.fds[i], wait.data(), wait.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wait.size()));
        // Read, and so held rather than a connection that still waits on its client.
        ASSERT_TRUE(test_support::wait_until([&] { return holds_begun(svc) == static_cast<int>(i) + 1; },
                                             "the held call to be read"))
            << svc.log();
    }
    // A crowd from one address, then a newcomer from another.
    std::vector<int> crowd;
    for (int i = 0; i < 8; ++i) crowd.push_back(begin_request(svc.port(), "127.0.11.1", kDiscovery));
    for (int fd : crowd) (void)::send(fd, "\n", 1, MSG_NOSIGNAL);
    int newcomer = begin_request(svc.port(), "127.0.11.2", "GET /oauth/jwks HTTP/1.1\r\nHost: x\r\n\r\n");
    (void)::send(newcomer, "\n", 1, MSG_NOSIGNAL);
    EXPECT_EQ(status_of(answer_of(newcomer)), 200);
    for (int fd : crowd) EXPECT_EQ(status_of(answer_of(fd)), 200);
}

// A connection that gives way once its client has begun to send is told to come back, never
// closed on without a word: room for one, a request begun from one address, then a newcomer from
// another. (Whether the service has read the begun request's bytes yet or not, it has them.)
TEST(ConnectionCaps, AConnectionWhoseRequestHasBegunIsToldToComeBackWhenItMakesRoom) {
    RunningService svc({"--max-connections", "1"});
    ASSERT_GT(svc.port(), 0) << svc.log();
    int begun = begin_request(svc.port(), "127.0.13.1", kDiscovery);
    ASSERT_GE(begun, 0);
    EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.13.2").substr(0, 12), "HTTP/1.1 200");
    std::string answer = answer_of(begun);
    EXPECT_EQ(status_of(answer), 503) << answer;
    EXPECT_NE(answer.find("Retry-After: 5\r\n"), std::string::npos) << answer;
}

// Crowds that reopen every connection the moment the service closes or answers it, from more
// addresses than the service has room for (64 connections, 8 from one address), each saying one
// thing: a fresh client is heard all the same, as it is among idle crowds.
struct CrowdCase {
    const char* name;
    bool polls;  // each connection a held relay poll of a computer of its own
    std::string head;
};

class Crowds : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(Crowds, AFreshClientIsHeardWhileTheCrowdReopensAsFastAsItIsClosed) {
    const CrowdCase& c = GetParam();
    RunningService svc({"--max-connections", "64", "--relay-hold-seconds", "35"});
    ASSERT_GT(svc.port(), 0) << svc.log();
    auto addresses = loopback_addresses("127.0.12.", 1, 16);
    const int kPerCrowdAddress = 5;
    // A computer's credential for each connection, asked for from the connection's own address
    // (credentials are counted per address).
    std::vector<std::string> credentials;
    if (c.polls)
        for (const auto& address : addresses)
            for (int i = 0; i < kPerCrowdAddress; ++i) {
                std::string answer = raw_exchange(svc.port(),
                                                  "POST /api/relay/devices HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                                  "application/json\r\nContent-Length: 0\r\n\r\n",
                                                  address.c_str());
                Json body = Json::parse(answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4)), nullptr, false);
                ASSERT_TRUE(body.is_object() && body.contains("credential")) << answer;
                credentials.push_back(body["credential"]);
            }
    IdleCrowd crowd(svc.port(), addresses, kPerCrowdAddress, [&](std::size_t slot) {
        if (!c.polls) return c.head;
        return "GET /api/relay/next HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + credentials[slot] + "\r\n\r\n";
    });
    // The crowd is a quarter more than the service takes: once it has been turned away as often as
    // that, the service is full of it. The probes go on for a while after that, as the crowd
    // settles into its places.
    ASSERT_TRUE(test_support::wait_until([&] { return crowd.reopened() >= 16; }, "the crowd to fill the service"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(raw_exchange(svc.port(), kDiscovery, "127.0.12.200", 8).substr(0, 12), "HTTP/1.1 200") << "request " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A sign-in that sends its body with its head is heard too (and refused: no such account).
    std::string login = R"({"email":"nobody@example.com","password":"long enough"})";
    EXPECT_EQ(raw_exchange(svc.port(),
                           "POST /api/account/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(login.size()) + "\r\n\r\n" + login,
                           "127.0.12.201", 8)
                  .substr(0, 12),
              "HTTP/1.1 401");
    // Held polls that made room were answered, empty, as when their time is up.
    if (c.polls) {
        EXPECT_GT(crowd.answered_200(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConnectionCaps, Crowds,
    ::testing::Values(CrowdCase{"WholeHeadsWithoutBodies", false,
                                "POST /api/account/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: 100\r\n\r\n"},
                      CrowdCase{"HeldRelayPolls", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionCaps, AnAddressAtItsCapMakesRoomByAnsweringOneOfItsHeldPollsEmpty) {
    RunningService svc({"--relay-hold-seconds", "35"}, kDescriptors);
    ASSERT_GT(svc.port(), 0) << svc.log();
    std::vector<std::string> credentials;
    for (int i = 0; i <= kPerAddress; ++i)
        credentials.push_back(json_of(svc.client().Post("/api/relay/devices", "", "application/json"))["credential"]);
    auto poll = [&](int i) {
        return "GET /api/relay/next HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + credentials[static_cast<std::size_t>(i)] +
               "\r\n\r\n";
    };
    Connections polls;
    polls.open(svc.port(), "127.0.9.1", kPerAddress);
    for (int i = 0; i < kPerAddress; ++i)
        ASSERT_EQ(::send(polls.fds[static_cast<std::size_t>(i)], poll(i).data(), poll(i).size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(poll(i).size()));
    settle(svc);
    // One more poll from the address: one of the held ones makes room. (Asked again should it come
    // while the others are still being looked up, when none is held yet and it is refused.)
    Connections newest;
    auto answered = [&] {
        std::string now = ends(polls.fds);
        return static_cast<int>(std::count(now.begin(), now.end(), 'x'));
    };
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            if (newest.fds.empty() || ended(newest.fds.back())) {
                newest.open(svc.port(), "127.0.9.1", 1);
                (void)::send(newest.fds.back(), poll(kPerAddress).data(), poll(kPerAddress).size(), MSG_NOSIGNAL);
            }
            return answered() > 0;
        },
        "a held poll to make room"));
    ASSERT_EQ(answered(), 1) << ends(polls.fds);
    for (int fd : polls.fds) {
        if (!ended(fd)) continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            std::string answer(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), R"({"calls":[]})");
    }
    EXPECT_FALSE(ended(newest.fds.back()));
}

}  // namespace
}  // namespace service_test
