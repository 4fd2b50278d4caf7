// The connection table: caps per address and in all, and which connection gives way at a cap.
#include "server/connections.hpp"

#include <algorithm>

namespace web {

std::size_t connection_cap(std::size_t descriptors, std::size_t workers) {
    // The store (the database, its log and shared memory), the standard streams, the event loops'
    // own descriptors and the signing keys take a few dozen; each worker may hold a drive file or an
    // outbound fetch's socket and its resolver's; and an eighth of all is kept for the drive
    // downloads, release packages and upload spools that hold a file beside their socket.
    std::size_t reserve = 64 + 2 * workers + descriptors / 8;
    return std::max<std::size_t>({descriptors / 2, descriptors > reserve ? descriptors - reserve : 0, 1});
}

std::size_t address_cap(std::size_t total) { return std::clamp<std::size_t>(total / 8, 1, 256); }

void ConnectionTable::move(Id id, Entry& entry, Stage stage) {
    auto& address = addresses_[entry.address];
    std::size_t before = address.waiting_count();
    if (entry.stage != Stage::busy) address.waiting.of(entry.stage).erase(id);
    entry.stage = stage;
    if (stage != Stage::busy) address.waiting.of(stage).insert(id);
    std::size_t after = address.waiting_count();
    if (before == after) return;
    if (before > 0) by_waiting_.erase(rank(entry.address, address, before));
    if (after > 0) by_waiting_.insert(rank(entry.address, address, after));
}

std::optional<ConnectionTable::Id> ConnectionTable::pick(Address& address, bool held_too, bool silent_only) {
    while (!address.waiting.of(Stage::silent).empty()) {
        Id id = *address.waiting.of(Stage::silent).begin();
        Entry& entry = entries_.at(id);
        // However long ago it came: on a busy machine a loop may be seconds behind its sockets.
        if (!has_spoken_ || !has_spoken_(entry.handle.get())) return id;
        // Its request is there, not yet read by its busy loop: it has spoken.
        move(id, entry, Stage::head);
    }
    if (silent_only) return std::nullopt;
    for (Stage stage : {Stage::head, Stage::held, Stage::body})
        if (auto& ids = address.waiting.of(stage); !ids.empty() && (held_too || stage != Stage::held)) return *ids.begin();
    return std::nullopt;
}

std::shared_ptr<ConnectionTable::Handle> ConnectionTable::give_way(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    auto& address = addresses_.at(it->second.address);
    std::size_t waiting = address.waiting_count();
    if (waiting > 0) by_waiting_.erase(rank(it->second.address, address, waiting));
    address.turn = ++turns_;
    if (waiting > 0) by_waiting_.insert(rank(it->second.address, address, waiting));
    return forget(id);
}

bool ConnectionTable::full() const {
    std::size_t active = caps_.active > 0 ? caps_.active : caps_.total;
    return entries_.size() >= caps_.total || entries_.size() - resting_ >= active;
}

std::shared_ptr<ConnectionTable::Handle> ConnectionTable::forget(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    move(id, it->second, Stage::busy);
    if (it->second.resting) --resting_;
    auto handle = std::move(it->second.handle);
    auto address = addresses_.find(it->second.address);
    entries_.erase(it);
    if (--address->second.count == 0) addresses_.erase(address);
    return handle;
}

ConnectionTable::Admission ConnectionTable::admit(const std::string& address, std::shared_ptr<Handle> handle,
                                                  std::size_t waiting_elsewhere, std::uint64_t weight) {
    std::lock_guard hold(table_lock_);
    Admission admission;
    // An address at its cap makes room from its own connections: the crowd from one address then
    // churns through its own places, while a real client sharing that address (behind the same
    // router) is heard, since it sends its request the moment it connects and is the newest.
    // Refusing the newcomer instead would shut that client out for as long as the crowd stays.
    if (auto own = addresses_.find(address); own != addresses_.end() && own->second.count >= caps_.per_address) {
        auto oldest = pick(own->second);
        if (!oldest) return {.verdict = Verdict::address_full};
        admission.evicted.push_back(give_way(*oldest));
    }
    if (full()) {
        // Room is taken only from an address that has more connections waiting than the
        // newcomer's holds: a crowd's connections then wait for a place rather than take each
        // other's, throwing away requests already sent, while a client with few is let in at once.
        // (The heaviest address may turn out to have spoken all along; then the next is asked.)
        // When only the connections at work are at their cap, a held request's giving way would
        // not help: only those at work are asked, of the first few addresses. Of those, one that
        // has said nothing gives way first, whichever address it is from: a real client's request
        // may have arrived while its loop, busy with a crowd reopened as fast as it is closed, has
        // not read it yet, and among many addresses holding one connection each, its connection
        // soon becomes the one that came longest ago.
        auto own = addresses_.find(address);
        std::size_t own_count = (own == addresses_.end() ? 0 : own->second.count) + waiting_elsewhere;
        bool held_too = entries_.size() >= caps_.total;
        std::optional<Id> oldest;
        for (bool silent_only : {true, false}) {
            int asked = 0;
            for (auto it = by_waiting_.rbegin();
                 !oldest && it != by_waiting_.rend() && std::get<0>(*it) > own_count && asked < 64; ++it, ++asked)
                oldest = pick(addresses_.at(std::get<3>(*it)), held_too, silent_only);
            if (oldest) break;
        }
        if (!oldest) {
            // What the address gave way above stays gone: it was the address's to give.
            admission.verdict = Verdict::server_full;
            admission.others_waiting = !by_waiting_.empty();
            return admission;
        }
        admission.evicted.push_back(give_way(*oldest));
    }
    admission.id = next_++;
    auto [it, added] =
        entries_.emplace(admission.id, Entry{.handle = std::move(handle), .address = address, .stage = Stage::busy});
    auto& own = addresses_[address];
    if (own.count++ == 0) own.turn = ++turns_;
    if (own.weight != weight) {
        std::size_t waiting = own.waiting_count();
        if (waiting > 0) by_waiting_.erase(rank(address, own, waiting));
        own.weight = weight;
        if (waiting > 0) by_waiting_.insert(rank(address, own, waiting));
    }
    move(admission.id, it->second, Stage::silent);
    return admission;
}

bool ConnectionTable::advance(Id id, Stage stage) {
    std::lock_guard hold(table_lock_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    // A connection found to have spoken already stands at `head` when its loop says so.
    if (it->second.stage != stage) move(id, it->second, stage);
    return true;
}

void ConnectionTable::rest(Id id, bool resting) {
    std::lock_guard hold(table_lock_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.resting == resting) return;
    it->second.resting = resting;
    if (resting) ++resting_;
    else --resting_;
}

void ConnectionTable::leave(Id id) {
    std::shared_ptr<Handle> gone;
    std::lock_guard hold(table_lock_);
    gone = forget(id);
}

std::shared_ptr<ConnectionTable::Handle> ConnectionTable::evict_one() {
    std::lock_guard hold(table_lock_);
    std::optional<Id> oldest;
    while (!oldest && !by_waiting_.empty()) oldest = pick(addresses_.at(std::get<3>(*by_waiting_.rbegin())));
    return oldest ? give_way(*oldest) : nullptr;
}

}  // namespace web
