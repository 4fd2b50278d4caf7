// The whole service serves the connections that wait for a place in their addresses' turns: a
// client that connects seldom is placed before a crowd that came first. Judged by who is placed at
// all before the lobby's deadline, not by when: every place is held by a request that is answered
// only when its hold ends, so each time the places come free only as many are placed as there are
// places, and the rest wait on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service/service_harness.hpp"
#include "support/wait.hpp"

using namespace service_test;

namespace {

// A request held until the relay's call is answered, which no one does, or its hold ends: a
// request being handled, which never gives way and holds its place to the end.
std::string held_call(const RunningService& svc) {
    Json user = signup(svc, "turns@example.com", "long enough");
    std::string credential = json_of(svc.client().Post("/api/relay/devices", "", "application/json"))["credential"];
    auto code = svc.client().Post("/api/relay/code", bearer(credential), "", "application/json");
    if (!code || code->status != 200) return {};
    auto paired = svc.client().Post("/api/relay/pair", bearer(user["access_token"]),
                                    Json{{"code", json_of(code)["code"]}}.dump(), "application/json");
    if (!paired || paired->status != 200) return {};
    auto queued = svc.client().Post("/api/relay/calls", bearer(user["access_token"]),
                                    Json{{"deviceId", json_of(paired)["deviceId"]}, {"method", "project.get"}}.dump(),
                                    "application/json");
    if (!queued || queued->status != 200) return {};
    return "GET /api/relay/calls/" + json_of(queued)["id"].get<std::string>() +
           " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + user["access_token"].get<std::string>() + "\r\n\r\n";
}

int send_from(int port, const char* from, const std::string& request) {
    int fd = connect_from(port, from);
    if (fd < 0) return -1;
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

TEST(LobbyTurns, ANewcomerIsPlacedBeforeACrowdThatCameFirstWhenPlacesComeFree) {
    // Four places; each held three seconds. The lobby refuses what waited ten.
    RunningService svc({"--max-connections", "4", "--max-connections-per-address", "4", "--relay-hold-seconds", "3"});
    ASSERT_GT(svc.port(), 0) << svc.log();
    const int port = svc.port();
    std::string hold = held_call(svc);
    ASSERT_FALSE(hold.empty());
    const std::string discovery = "GET /.well-known/openid-configuration HTTP/1.1\r\nHost: x\r\n\r\n";
    // The crowd's sixteen addresses have each asked a few times already.
    std::vector<std::string> crowd_addresses;
    for (int a = 1; a <= 16; ++a) crowd_addresses.push_back("127.0.31." + std::to_string(a));
    for (const auto& from : crowd_addresses)
        for (int i = 0; i < 2; ++i) ASSERT_EQ(status_of(raw_exchange(port, discovery, from.c_str())), 200);
    // Every place held. Their address is at its cap once the service has read all four requests:
    // then a fifth connection from it is refused at once, as nothing of that address can give way.
    // Until then the fifth may take the place of one not yet read, which is then opened again, as
    // is one whose hold has ended while this went on.
    std::vector<int> holders;
    for (int i = 0; i < 4; ++i) holders.push_back(send_from(port, "127.0.30.1", hold));
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            for (int& fd : holders) {
                char byte;
                if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) {
                    ::close(fd);
                    fd = send_from(port, "127.0.30.1", hold);
                }
            }
            return status_of(raw_exchange(port, discovery, "127.0.30.1")) == 503;
        },
        "every place to be held"));
    // The crowd, two connections from each address (so that none of them, placed, takes the place
    // of a newcomer whose request is not read yet: an address with fewer connections than another
    // has waiting may), then a newcomer from elsewhere; all wait in the lobby, and each, once
    // placed, holds its place.
    std::vector<int> crowd;
    for (int round = 0; round < 2; ++round)
        for (const auto& from : crowd_addresses) crowd.push_back(send_from(port, from.c_str(), hold));
    int newcomer = send_from(port, "127.0.32.1", hold);
    // The holds end within a few seconds, and the places go four at a time, a hold apart: the
    // newcomer, in its turn, among the first four. Seventeenth in line, as by turns alone, or last,
    // as by arrival, it would wait past the deadline and be refused.
    EXPECT_EQ(status_of(answer_of(newcomer)), 200) << svc.log();
    int placed = 0;
    for (int fd : crowd) placed += status_of(answer_of(fd)) == 200 ? 1 : 0;
    EXPECT_LT(placed, 32) << "the whole crowd was placed before the deadline: the test proves nothing";
    for (int fd : holders) ::close(fd);
}

}  // namespace
