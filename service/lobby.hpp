// Connections accepted while every place in the server is busy. Left in the kernel's queue of
// connections not yet accepted, they would wait in one line with a crowd's, first come first
// served, and once that queue is full the kernel drops whatever comes next, a real client's among
// them, which then tries again only a second or more later. Taken at once and kept here instead,
// each holds only its socket (its request waits in the kernel's buffers, not in the server's
// memory) and waits in a queue of its own address: when a place comes free, it goes to the address
// that has connected least lately, of those equally, the one given a place longest ago, so a
// crowd waits behind its own connections and a newcomer is next.
// What waits is bounded in all, per address and in time; what cannot wait is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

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
};

class Lobby {
public:
    explicit Lobby(LobbyCaps caps) : caps_(caps) {}

    // Parks a connection. Returns what must be refused now: the connection itself when its address
    // has as many waiting as it may, or when the lobby is full and no other address has more
    // waiting; otherwise, when full, the oldest of the address with most waiting (of those with
    // equally many, the one given a place most lately). `short_of_room` counts the lobby as full
    // whatever it holds: the server is short of descriptors.
    std::vector<Parked> park(Parked connection, bool short_of_room = false);
    // Counts a connection from `client`, whether it waits here or not.
    void note(const std::string& client, std::chrono::steady_clock::time_point now);
    // The first connection of each of the first `count` addresses in turn, first first.
    std::vector<std::uint64_t> next(std::size_t count) const;
    const Parked& at(std::uint64_t id) const { return waiting_.at(id); }
    // How many connections from `client` wait here.
    std::size_t waiting_from(const std::string& client) const {
        auto it = queues_.find(client);
        return it == queues_.end() ? 0 : it->second.ids.size();
    }
    // Takes a connection `next` named; `placed` says whether it was given a place (which counts as
    // its address's turn) or is being refused.
    Parked take(std::uint64_t id, bool placed);
    // Takes the connections that waited past the deadline.
    std::vector<Parked> expire(std::chrono::steady_clock::time_point now);
    // Takes everything, for a server that stops.
    std::vector<Parked> drain();

    std::size_t size() const { return waiting_.size(); }
    // How many addresses are remembered, waiting or not.
    std::size_t remembered() const { return queues_.size(); }
    LobbyCaps caps() const { return caps_; }

private:
    struct Queue {
        std::deque<std::uint64_t> ids;  // by arrival
        // The turn at which the address was last given a place (0: not lately).
        std::uint64_t last_turn = 0;
        // How many connections the address has made lately, each counting less as it ages, as of
        // `noted`; and that count, whole, as it orders the queue.
        double connected = 0;
        std::chrono::steady_clock::time_point noted{};
        std::uint64_t weight = 0;
    };
    using Count = std::tuple<std::size_t, std::uint64_t, std::string>;
    using Place = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    static Place place(const Queue& queue) { return {queue.weight, queue.last_turn, queue.ids.front()}; }

    // With `id` the front of its address's queue or not, keeps the orders below up to date around
    // a change to that queue.
    void unlist(const std::string& address, const Queue& queue);
    void list(const std::string& address, const Queue& queue);
    Parked remove(std::uint64_t id);
    // Forgets addresses with nothing waiting that have not connected lately.
    void forget_idle(std::chrono::steady_clock::time_point now);

    const LobbyCaps caps_;
    std::uint64_t next_id_ = 1;
    std::uint64_t turn_ = 0;
    std::uint64_t notes_ = 0;
    std::unordered_map<std::uint64_t, Parked> waiting_;  // every parked connection
    std::set<std::uint64_t> by_age_;                     // ids grow with arrival
    std::unordered_map<std::string, Queue> queues_;
    // Addresses with connections waiting, by (connections made lately, last turn, arrival of their
    // first): the first is next.
    std::set<Place> ready_;
    // Addresses with connections waiting, by how many, then by their last turn: the last gives way.
    std::set<Count> by_count_;
};

}  // namespace web
