// The fair queue that the lobby and the worker pools wait in: its order, its caps, its deadline,
// who gives way when it is full, and what it remembers of addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "server/fair_queue.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Queue = web::FairQueue<std::string>;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::now();

// An IPv6 /64 key as the server makes them, numbered within a /48 numbered `block`.
std::string v6(int block, int net) {
    char key[64];
    std::snprintf(key, sizeof key, "2001:db8:%x:%x::/64", block, net);
    return key;
}

// Asks and waits, as a pool's client does: counted, then queued under its own name.
void ask(Queue& queue, const std::string& client, const std::string& name, Clock::time_point at = kStart) {
    queue.note(client, at);
    auto pushed = queue.push(client, 0, name, at);
    ASSERT_EQ(pushed.refusal, Queue::Refusal::none) << name;
}

std::vector<std::string> serve_all(Queue& queue, Clock::time_point at = kStart) {
    std::vector<std::string> out;
    while (auto next = queue.pop(at)) out.push_back(*next);
    return out;
}

TEST(FairQueue, ServesWhoAskedLeastFirstCountingTheirBlocks) {
    struct Arrival {
        std::string client;
        int times;  // requests, each waiting under the name client#i
    };
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        std::vector<std::string> first;  // the first served, in order
    };
    std::vector<Case> cases = {
        {"a newcomer goes before a crowd that came first", {{"crowd", 5}, {"newcomer", 1}}, {"newcomer#0", "crowd#0"}},
        {"of busy addresses the one that asked least goes first",
         {{"a", 4}, {"b", 3}, {"c", 2}, {"d", 1}},
         {"d#0", "c#0", "c#1", "b#0"}},
        {"equal askers take turns, first come first",
         {{"x", 2}, {"y", 2}},
         {"x#0", "y#0", "x#1", "y#1"}},
        {"IPv4 addresses of one /24 share its count",
         {{"10.0.0.1", 1}, {"10.0.0.2", 1}, {"10.0.0.3", 1}, {"10.0.0.4", 1}, {"10.0.1.9", 1}},
         {"10.0.1.9#0", "10.0.0.1#0", "10.0.0.2#0"}},
        {"fresh /64s of one /48 share its count",
         {{v6(1, 1), 1}, {v6(1, 2), 1}, {v6(1, 3), 1}, {v6(1, 4), 1}, {v6(2, 1), 1}},
         {v6(2, 1) + "#0", v6(1, 1) + "#0"}},
        {"a /64 of a quiet /56 goes before those of a busy /56 of the same /48",
         {{v6(1, 1), 1}, {v6(1, 2), 1}, {v6(1, 3), 1}, {v6(1, 0x100), 1}, {v6(1, 4), 1}},
         {v6(1, 0x100) + "#0", v6(1, 1) + "#0", v6(1, 2) + "#0"}},
    };
    for (const auto& c : cases) {
        Queue queue({.total = 100, .per_address = 100});
        for (const auto& arrival : c.arrivals)
            for (int i = 0; i < arrival.times; ++i) ask(queue, arrival.client, arrival.client + "#" + std::to_string(i));
        auto served = serve_all(queue);
        ASSERT_GE(served.size(), c.first.size()) << c.what;
        EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + c.first.size()), c.first) << c.what;
    }
}

TEST(FairQueue, AnAddressWhoseBlockAskedAfterItWasQueuedGoesBackBehindTheNewcomer) {
    Queue queue({.total = 100, .per_address = 100});
    // Queued while its /48 had asked little...
    ask(queue, v6(1, 1), "early");
    // ...which then asks a great deal, with nothing of those requests waiting.
    for (int i = 2; i < 40; ++i) queue.note(v6(1, i), kStart);
    ask(queue, v6(7, 1), "newcomer");
    EXPECT_EQ(serve_all(queue), (std::vector<std::string>{"newcomer", "early"}));
}

TEST(FairQueue, RefusesPastItsCapsInCountAndBytes) {
    struct Case {
        const char* what;
        web::FairQueueCaps caps;
        std::vector<std::pair<std::string, std::size_t>> queued;  // client, bytes
        std::pair<std::string, std::size_t> next;
        Queue::Refusal refusal;
    };
    std::vector<Case> cases = {
        {"an address at its count", {.total = 10, .per_address = 2}, {{"a", 0}, {"a", 0}}, {"a", 0}, Queue::Refusal::address_full},
        {"another address beside it", {.total = 10, .per_address = 2}, {{"a", 0}, {"a", 0}}, {"b", 0}, Queue::Refusal::none},
        {"an address at its bytes", {.total = 10, .per_address = 10, .bytes_per_address = 100}, {{"a", 60}}, {"a", 50},
         Queue::Refusal::address_full},
        {"one item larger than an address's bytes, alone", {.total = 10, .per_address = 10, .bytes_per_address = 100}, {},
         {"a", 500}, Queue::Refusal::none},
        {"full in count, and no address with more waiting", {.total = 2, .per_address = 10}, {{"a", 0}, {"b", 0}},
         {"a", 0}, Queue::Refusal::full},
        {"full in bytes, and no address with more waiting", {.total = 10, .bytes = 100, .per_address = 10},
         {{"a", 50}, {"b", 50}}, {"b", 10}, Queue::Refusal::full},
        {"no room at all", {.total = 0, .per_address = 10}, {}, {"a", 0}, Queue::Refusal::full},
    };
    for (const auto& c : cases) {
        Queue queue(c.caps);
        for (const auto& [client, bytes] : c.queued)
            ASSERT_EQ(queue.push(client, bytes, client, kStart).refusal, Queue::Refusal::none) << c.what;
        auto pushed = queue.push(c.next.first, c.next.second, "next", kStart);
        EXPECT_EQ(pushed.refusal, c.refusal) << c.what;
        EXPECT_EQ(pushed.refused.has_value(), c.refusal != Queue::Refusal::none) << c.what;
        EXPECT_TRUE(pushed.put_out.empty()) << c.what;
        EXPECT_EQ(queue.size(), c.queued.size() + (c.refusal == Queue::Refusal::none ? 1 : 0)) << c.what;
    }
}

TEST(FairQueue, WhenFullTheAddressWithMostWaitingGivesWay) {
    struct Case {
        const char* what;
        bool oldest_gives_way;
        std::size_t bytes_cap;
        std::size_t newcomer_bytes;
        std::vector<std::string> put_out;
    };
    std::vector<Case> cases = {
        {"its newest, for work", false, 1000, 0, {"crowd#2"}},
        {"its oldest, for connections", true, 1000, 0, {"crowd#0"}},
        {"as many as the newcomer's bytes need", false, 40, 15, {"crowd#2", "crowd#1"}},
    };
    for (const auto& c : cases) {
        Queue queue({.total = 4, .bytes = c.bytes_cap, .per_address = 10, .oldest_gives_way = c.oldest_gives_way});
        for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.push("crowd", 10, "crowd#" + std::to_string(i), kStart).refusal, Queue::Refusal::none);
        ASSERT_EQ(queue.push("other", 10, "other", kStart).refusal, Queue::Refusal::none);
        auto pushed = queue.push("newcomer", c.newcomer_bytes, "newcomer", kStart);
        EXPECT_EQ(pushed.refusal, Queue::Refusal::none) << c.what;
        EXPECT_EQ(pushed.put_out, c.put_out) << c.what;
        EXPECT_EQ(queue.waiting_from("newcomer"), 1u) << c.what;
    }
}

TEST(FairQueue, OfAddressesWithOneWaitingEachTheHeaviestGivesWayNotTheQuietOne) {
    Queue queue({.total = 4, .per_address = 10});
    // The quiet address was served lately; the crowd's block has asked a good deal.
    ask(queue, "192.0.2.7", "quiet earlier");
    ASSERT_EQ(queue.pop(kStart).value_or(""), "quiet earlier");
    for (int i = 100; i < 110; ++i) queue.note("10.0.0." + std::to_string(i), kStart);
    ask(queue, "10.0.0.1", "crowd 1");
    ask(queue, "192.0.2.7", "quiet");
    ask(queue, "10.0.0.2", "crowd 2");
    ask(queue, "10.0.0.3", "crowd 3");
    // Full, and a crowd of fresh addresses of one /24 goes on asking, each once.
    for (int i = 4; i < 40; ++i) {
        std::string client = "10.0.0." + std::to_string(i);
        queue.note(client, kStart);
        auto pushed = queue.push(client, 0, "crowd " + std::to_string(i), kStart);
        ASSERT_EQ(pushed.put_out.size(), 1u);
        EXPECT_NE(pushed.put_out[0], "quiet");
    }
    EXPECT_EQ(queue.pop(kStart).value_or(""), "quiet");
}

TEST(FairQueue, WhatWaitedPastTheDeadlineIsTakenOutAndTheRestStays) {
    Queue queue({.total = 10, .per_address = 10, .wait = seconds(10)});
    ASSERT_EQ(queue.push("a", 5, "old", kStart).refusal, Queue::Refusal::none);
    ASSERT_EQ(queue.push("b", 5, "new", kStart + seconds(5)).refusal, Queue::Refusal::none);
    EXPECT_TRUE(queue.expire(kStart + seconds(10)).empty());
    EXPECT_EQ(queue.expire(kStart + seconds(11)), (std::vector<std::string>{"old"}));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.bytes(), 5u);
    EXPECT_EQ(queue.waiting_from("a"), 0u);
    EXPECT_EQ(serve_all(queue, kStart + seconds(11)), (std::vector<std::string>{"new"}));
}

TEST(FairQueue, ForgetsAnAddressOnceItsCountHasDecayedAndNothingOfItsWaits) {
    Queue queue({.total = 10, .per_address = 10});
    queue.note("once", kStart);
    ASSERT_EQ(queue.push("waits", 0, "w", kStart).refusal, Queue::Refusal::none);
    queue.note("waits", kStart);
    // Twenty seconds on (two half-lives) both still count.
    queue.note("other", kStart + seconds(20));
    EXPECT_EQ(queue.remembered(), 3u);
    EXPECT_EQ(queue.weight_of("once", kStart + seconds(20)), 0u);
    // A minute on, the one that asked once is forgotten; the one that waits is kept.
    queue.note("other", kStart + seconds(60));
    EXPECT_EQ(queue.remembered(), 2u);
    EXPECT_EQ(queue.waiting_from("waits"), 1u);
    // Served, it has nothing waiting, and goes at the next look once its count is negligible.
    EXPECT_EQ(queue.pop(kStart + seconds(60)).value_or(""), "w");
    queue.note("other", kStart + seconds(61));
    EXPECT_EQ(queue.remembered(), 1u);
}

TEST(FairQueue, RemembersBoundedlyManyAddressesWhateverTheNumberThatAsk) {
    constexpr std::size_t kCap = 512;
    Queue queue({.total = 16, .per_address = 4, .remembered = kCap});
    // A crowd of 100,000 distinct /64s over a hundred /48s, each asking once within one second.
    std::size_t most = 0;
    for (int i = 0; i < 100000; ++i) {
        queue.note(v6(i / 1000, i % 1000), kStart);
        most = std::max(most, queue.remembered());
    }
    EXPECT_LE(most, kCap);
    // A /48 that starts asking now, from /64s that wait, is counted in full although the table was
    // full of stronger entries...
    for (int i = 0; i < 2000; ++i) {
        std::string client = v6(0x7777, i % 50);
        queue.note(client, kStart);
        (void)queue.push(client, 0, client, kStart);
        most = std::max(most, queue.remembered());
    }
    EXPECT_LE(most, kCap + 16);
    // (Counted through what it inherited, less that: whole to a hair.)
    EXPECT_GE(queue.weight_of(v6(0x7777, 999), kStart), 1990u);
    // ...and a newcomer still goes before what it has waiting.
    ask(queue, "198.51.100.7", "newcomer");
    EXPECT_EQ(queue.pop(kStart).value_or(""), "newcomer");
}

}  // namespace
