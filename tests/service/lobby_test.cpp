// The lobby where connections wait for a place: served by how little their addresses connect, and
// bounded in all and per address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/lobby.hpp"

namespace {

using Clock = std::chrono::steady_clock;

web::Parked waiting_from(const std::string& client, int fd, Clock::time_point since = Clock::now()) {
    return web::Parked{.fd = fd, .family = 0, .remote = client, .client = client, .since = since};
}

// Connects and parks one connection, as the server does.
std::vector<web::Parked> arrive(web::Lobby& lobby, const std::string& client, int fd) {
    lobby.note(client, Clock::now());
    return lobby.park(waiting_from(client, fd));
}

TEST(Lobby, ANewcomerIsPlacedBeforeACrowdThatCameFirstAndTheCrowdInItsOrder) {
    web::Lobby lobby({.total = 100, .per_address = 50});
    for (int fd = 1; fd <= 8; ++fd) EXPECT_TRUE(arrive(lobby, "crowd", fd).empty());
    EXPECT_TRUE(arrive(lobby, "newcomer", 9).empty());
    std::vector<int> placed;
    while (!lobby.next(1, Clock::now()).empty()) placed.push_back(lobby.take(lobby.next(1, Clock::now()).front(), true).fd);
    EXPECT_EQ(placed, (std::vector<int>{9, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Lobby, WhenFullTheAddressWithMostWaitingGivesWay) {
    web::Lobby lobby({.total = 4, .per_address = 3});
    for (int fd = 1; fd <= 3; ++fd) EXPECT_TRUE(arrive(lobby, "crowd", fd).empty());
    // Past its own share, the crowd's newcomer is refused.
    auto refused = arrive(lobby, "crowd", 4);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fd, 4);
    EXPECT_TRUE(arrive(lobby, "other", 5).empty());
    // Full: another newcomer takes the place of the crowd's oldest.
    refused = arrive(lobby, "third", 6);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fd, 1);
    EXPECT_EQ(lobby.size(), 4u);
    refused = arrive(lobby, "other", 7);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fd, 2);
    // When full, an address with as many waiting as any other is refused itself.
    refused = arrive(lobby, "other", 8);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fd, 8);
    EXPECT_EQ(lobby.waiting_from("crowd"), 1u);
    EXPECT_EQ(lobby.waiting_from("other"), 2u);
}

TEST(Lobby, ThoseThatWaitedPastTheDeadlineAreTakenOut) {
    web::Lobby lobby({.total = 10, .per_address = 10, .wait = std::chrono::seconds(10)});
    auto now = Clock::now();
    lobby.note("a", now);
    EXPECT_TRUE(lobby.park(waiting_from("a", 1, now - std::chrono::seconds(11))).empty());
    EXPECT_TRUE(lobby.park(waiting_from("a", 2, now)).empty());
    auto late = lobby.expire(now);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].fd, 1);
    EXPECT_EQ(lobby.size(), 1u);
}

TEST(Lobby, AddressesThatConnectedOnceAndWereNeverPlacedAreForgotten) {
    web::Lobby lobby({.total = 10, .per_address = 10});
    // A stranger's many addresses, each connecting once, a minute ago (six half-lives).
    auto then = Clock::now() - std::chrono::seconds(60);
    for (int i = 0; i < 8000; ++i) lobby.note("stranger-" + std::to_string(i), then);
    // Now a client that connects often, which looks the lobby over as it goes.
    for (int i = 0; i < 8192; ++i) lobby.note("regular", Clock::now());
    EXPECT_EQ(lobby.remembered(), 1u);
}

}  // namespace
