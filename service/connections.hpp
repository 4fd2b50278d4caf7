// The server's open connections, counted per client address and in all, so that the server keeps
// below its descriptor limit; when a cap is reached, the connection that has said least for longest
// makes room for the new one. Boost stays out of this header: a connection is an opaque handle
// that web.cpp knows how to close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace web {

struct ConnectionCaps {
    std::size_t total = 0;
    std::size_t per_address = 0;
};

// The most connections the server keeps open with `descriptors` to spend: it leaves room for what
// it opens besides them, the store, its own event loops, a file or an outbound socket for each of
// `workers` handler threads, and the files that answers and uploads stream beside their sockets.
std::size_t connection_cap(std::size_t descriptors, std::size_t workers);
// One address's share of `total`: 256 connections, or an eighth of the total when that is smaller,
// so that at least eight addresses are needed to fill the server.
std::size_t address_cap(std::size_t total);

// What a connection has done so far. Only a connection still waiting for its head may be closed
// to make room: a silent one first, then one whose head is under way, each the oldest first. Once
// its head is whole, it is a request being answered (or a held poll) and is never cut short.
enum class Stage { silent, head, busy };

class ConnectionTable {
public:
    struct Handle;  // defined by the server: how to close the connection on its own thread
    using Id = std::uint64_t;

    explicit ConnectionTable(ConnectionCaps caps) : caps_(caps) {}

    struct Admission {
        Id id = 0;
        // Connections to close now, already forgotten here.
        std::vector<std::shared_ptr<Handle>> evicted;
    };
    // Takes a new connection from `address`, making room when the address or the server is at its
    // cap; nothing when no room can be made, and the new connection must be refused.
    std::optional<Admission> admit(const std::string& address, std::shared_ptr<Handle> handle);
    // Moves a connection on to a later stage; false when it was evicted meanwhile and must close.
    bool advance(Id id, Stage stage);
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
    };
    // The connections of one address (or of all) that may give way, by age.
    struct Waiting {
        std::set<Id> silent;
        std::set<Id> head;
        std::set<Id>& of(Stage stage) { return stage == Stage::silent ? silent : head; }
        std::optional<Id> oldest() const;
    };
    struct Address {
        std::size_t count = 0;
        Waiting waiting;
    };

    std::shared_ptr<Handle> forget(Id id);

    const ConnectionCaps caps_;
    // Guards everything below: one look-up or update at a time, from the accepting thread and the
    // I/O threads.
    std::mutex table_lock_;
    Id next_ = 1;
    std::unordered_map<Id, Entry> entries_;
    std::unordered_map<std::string, Address> addresses_;
    Waiting waiting_;
};

}  // namespace web
