// Connections accepted while every place in the server is busy. Left in the kernel's queue of
// connections not yet accepted, they would wait in one line with a crowd's, first come first
// served, and once that queue is full the kernel drops whatever comes next, a real client's among
// them, which then tries again only a second or more later. Taken at once and kept here instead,
// each holds only its socket (its request waits in the kernel's buffers, not in the server's
// memory) and waits in a queue of its own address: when a place comes free, it goes to the address
// that has connected least lately, of those equally, the one given a place longest ago, so a
// crowd waits behind its own connections and a newcomer is next.
// What waits is bounded in all, per address and in time; what cannot wait is refused. The queue
// is the fair queue the worker pools use (fair_queue.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/fair_queue.hpp"

namespace web {

struct Parked {
    int fd = -1;
    int family = 0;           // AF_INET or AF_INET6
    std::string remote;       // the peer's address as text
    std::string client;       // what the server counts it by (an IPv6 client by its /64)
    std::chrono::steady_clock::time_point since;
};

struct LobbyCaps {
    std::size_t total = 0;
    std::size_t per_address = 0;
    std::chrono::steady_clock::duration wait = std::chrono::seconds(10);
    // Addresses (and their blocks) remembered while none of theirs waits.
    std::size_t remembered = 16384;
};

class Lobby {
public:
    explicit Lobby(LobbyCaps caps)
        : caps_(caps), queue_(FairQueueCaps{.total = caps.total, .per_address = caps.per_address, .wait = caps.wait,
                                            .remembered = caps.remembered, .oldest_gives_way = true}) {}

    // Parks a connection. Returns what must be refused now: the connection itself when its address
    // has as many waiting as it may, or when the lobby is full and no other address has more
    // waiting; otherwise, when full, the oldest of the address with most waiting (of those with
    // equally many, the one given a place most lately). `short_of_room` counts the lobby as full
    // whatever it holds: the server is short of descriptors.
    std::vector<Parked> park(Parked connection, bool short_of_room = false);
    // Counts a connection from `client`, whether it waits here or not; returns how much it (and
    // its blocks) has connected lately, this one included.
    std::uint64_t note(const std::string& client, std::chrono::steady_clock::time_point now) {
        return queue_.note(client, now);
    }
    // How much `client` (and its blocks) has connected lately.
    std::uint64_t weight_of(const std::string& client, std::chrono::steady_clock::time_point now) const {
        return queue_.weight_of(client, now);
    }
    // The first connection of each of the first `count` addresses in turn, first first.
    std::vector<std::uint64_t> next(std::size_t count, std::chrono::steady_clock::time_point now) {
        return queue_.next(count, now);
    }
    const Parked& at(std::uint64_t id) const { return queue_.at(id); }
    // How many connections from `client` wait here.
    std::size_t waiting_from(const std::string& client) const { return queue_.waiting_from(client); }
    // Takes a connection `next` named; `placed` says whether it was given a place (which counts as
    // its address's turn) or is being refused.
    Parked take(std::uint64_t id, bool placed) { return queue_.take(id, placed); }
    // Takes the connections that waited past the deadline.
    std::vector<Parked> expire(std::chrono::steady_clock::time_point now) { return queue_.expire(now); }
    // Takes everything, for a server that stops.
    std::vector<Parked> drain() { return queue_.drain(); }

    std::size_t size() const { return queue_.size(); }
    // How many addresses (and blocks) are remembered, waiting or not.
    std::size_t remembered() const { return queue_.remembered(); }
    LobbyCaps caps() const { return caps_; }

private:
    const LobbyCaps caps_;
    FairQueue<Parked> queue_;
};

}  // namespace web
