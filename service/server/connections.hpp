// The server's open connections, counted per client address and in all, so that the server keeps
// below its descriptor limit; when a cap is reached, the connection that has said least for longest
// makes room for the new one. Boost stays out of this header: a connection is an opaque handle
// that the server (server_impl.hpp) knows how to close.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace web {

struct ConnectionCaps {
    std::size_t total = 0;
    std::size_t per_address = 0;
    // Of the total, how many may be at work at once (reading, handled or answered) rather than
    // resting (a held request waiting for its answer): the I/O loops serve their connections first
    // come first served, so the fewer they have at work, the sooner each is served; the rest wait
    // in the lobby, in their addresses' turns. 0: the total.
    std::size_t active = 0;
};

// The most connections the server keeps open with `descriptors` to spend: it leaves room for what
// it opens besides them, the store, its own event loops, a file or an outbound socket for each of
// `workers` handler threads, and the files that answers and uploads stream beside their sockets.
std::size_t connection_cap(std::size_t descriptors, std::size_t workers);
// One address's share of `total`: 256 connections, or an eighth of the total when that is smaller,
// so that no fewer than eight addresses can fill the server.
std::size_t address_cap(std::size_t total);

// What a connection is doing. A connection that waits on its client may be closed to make room:
// one that has sent nothing first, then one whose head is under way, then a held request that may
// be answered early (a relay poll: it is answered, empty, rather than closed), then one whose head
// is whole and whose body is still coming; each the oldest first. A request being handled, or a
// held answer that must run its course, is never cut short. A connection that gives way once its
// client has sent anything is told by the server to come back (503 with Retry-After), never closed
// on without a word.
//
// A body waits on its client as a head does: counting it busy would let a crowd that sends whole
// heads and no bodies hold every place for as long as the body's deadline, however often reopened.
//
// When the server is full, the room is taken from the address that holds the most connections
// still waiting, not from the oldest waiting connection of all: a crowd that is reopened as fast as
// it is closed turns its places over within milliseconds, faster than a real client's request may
// follow its connection, and the oldest of all would then soon be that client. Taken from the
// largest crowd, it is always the crowd's own. And it is taken only for a newcomer whose address
// holds fewer connections than that address has waiting: otherwise the newcomer waits for a place
// (see lobby.hpp), so that a crowd never churns through its own requests.
enum class Stage { silent, head, held, body, busy };

class ConnectionTable {
public:
    struct Handle;  // defined by the server: how to close the connection on its own thread
    using Id = std::uint64_t;

    // `has_spoken` tells whether a connection has bytes waiting that its loop has not read yet: a
    // client that sent its request the moment it connected is no longer silent, however busy its
    // loop is, and a silent connection that has said nothing gives way before it. It is asked
    // with the table's lock held, about a connection that is still open (its handle may be null
    // where the table is used without a server).
    ConnectionTable(ConnectionCaps caps, std::function<bool(const Handle*)> has_spoken)
        : caps_(caps), has_spoken_(std::move(has_spoken)) {}

    // Whether a new connection was taken, or why not.
    enum class Verdict {
        admitted,
        // Every connection of its address is busy: it must be refused.
        address_full,
        // Every connection of the server is busy: it may wait until one ends.
        server_full,
    };
    struct Admission {
        Verdict verdict = Verdict::admitted;
        Id id = 0;
        // Connections to close now, already forgotten here.
        std::vector<std::shared_ptr<Handle>> evicted;
        // When the server is full: whether any connection waits on its client, and so might give
        // way to a newcomer from an address with fewer.
        bool others_waiting = false;
    };
    // Takes a new connection from `address`, making room when the address or the server is at its
    // cap, or says why no room can be made. `waiting_elsewhere` of the address's connections wait
    // for a place outside the table: they count as the address's when it asks another for room.
    // `weight` is how much the address (and its blocks) has connected lately, as the lobby counts:
    // of addresses with equally many waiting, the heaviest gives way first.
    Admission admit(const std::string& address, std::shared_ptr<Handle> handle, std::size_t waiting_elsewhere = 0,
                    std::uint64_t weight = 0);
    // Moves a connection to `stage` (a busy request may go on to be held); false when it was evicted
    // meanwhile and must close, or, when held, answer at once.
    bool advance(Id id, Stage stage);
    // Marks a connection as resting (a held request waiting for its answer) or at work again.
    void rest(Id id, bool resting);
    // Forgets a connection that ends.
    void leave(Id id);
    // Forgets the connection that has said least for longest, for a server out of descriptors
    // whatever its caps: its handle, or null when every connection is busy.
    std::shared_ptr<Handle> evict_one();

    ConnectionCaps caps() const { return caps_; }

private:
    struct Entry {
        std::shared_ptr<Handle> handle;
        std::string address;
        Stage stage = Stage::silent;
        bool resting = false;
    };
    // The connections of one address that may give way, by stage in the order they give way, each
    // by age.
    struct Waiting {
        std::set<Id> by_stage[static_cast<std::size_t>(Stage::busy)];
        std::set<Id>& of(Stage stage) { return by_stage[static_cast<std::size_t>(stage)]; }
        std::size_t count() const {
            std::size_t n = 0;
            for (const auto& ids : by_stage) n += ids.size();
            return n;
        }
    };
    struct Address {
        std::size_t count = 0;
        Waiting waiting;
        std::size_t waiting_count() const { return waiting.count(); }
        // How much it had connected lately when its newest connection came. Of addresses holding
        // equally many waiting connections, the heaviest gives way first: a crowd spread one
        // connection to an address over many addresses turns the table over within milliseconds,
        // and by turn alone a real client's connection, whose request may follow it a moment later
        // on a busy machine, would soon be the one that came longest ago.
        std::uint64_t weight = 0;
        // When the address last gave way (or arrived): of addresses equal so far, the one that gave
        // way longest ago gives way next, so that the tie is taken in turn rather than always from
        // the same one.
        std::uint64_t turn = 0;
    };
    using Rank = std::tuple<std::size_t, std::uint64_t, std::uint64_t, std::string>;
    Rank rank(const std::string& name, const Address& address, std::size_t waiting) const {
        return {waiting, address.weight, UINT64_MAX - address.turn, name};
    }

    std::shared_ptr<Handle> forget(Id id);
    // Forgets a connection that makes room for another, and marks its address's turn.
    std::shared_ptr<Handle> give_way(Id id);
    void move(Id id, Entry& entry, Stage stage);
    // The connection of `address` to give way: the oldest that has sent nothing, else (unless
    // `silent_only`) the oldest of the next stage that may give way.
    std::optional<Id> pick(Address& address, bool held_too = true, bool silent_only = false);

    const ConnectionCaps caps_;
    const std::function<bool(const Handle*)> has_spoken_;
    // Guards everything below: one look-up or update at a time, from the accepting thread and the
    // I/O threads.
    std::mutex table_lock_;
    Id next_ = 1;
    std::unordered_map<Id, Entry> entries_;
    std::size_t resting_ = 0;
    // True when no connection may join without another giving way.
    bool full() const;
    std::unordered_map<std::string, Address> addresses_;
    // Addresses by how many of their connections still wait for their heads, for those with any,
    // then by weight, then by how long ago they last gave way: the last gives way next.
    std::set<Rank> by_waiting_;
    std::uint64_t turns_ = 0;
};

}  // namespace web
