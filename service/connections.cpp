// The connection table: caps per address and in all, and which connection gives way at a cap.
#include "connections.hpp"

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

std::optional<ConnectionTable::Id> ConnectionTable::Waiting::oldest() const {
    if (!silent.empty()) return *silent.begin();
    if (!head.empty()) return *head.begin();
    return std::nullopt;
}

std::shared_ptr<ConnectionTable::Handle> ConnectionTable::forget(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    auto address = addresses_.find(entry.address);
    if (entry.stage != Stage::busy) {
        waiting_.of(entry.stage).erase(id);
        address->second.waiting.of(entry.stage).erase(id);
    }
    if (--address->second.count == 0) addresses_.erase(address);
    return std::move(entry.handle);
}

std::optional<ConnectionTable::Admission> ConnectionTable::admit(const std::string& address,
                                                                 std::shared_ptr<Handle> handle) {
    std::lock_guard hold(table_lock_);
    Admission admission;
    // An address at its cap makes room from its own connections: the crowd from one address then
    // churns through its own slots, while a real client sharing that address (behind the same
    // router) is heard, since it sends its request the moment it connects and is the newest.
    // Refusing the newcomer instead would shut that client out for as long as the crowd stays.
    if (auto own = addresses_.find(address); own != addresses_.end() && own->second.count >= caps_.per_address) {
        auto oldest = own->second.waiting.oldest();
        if (!oldest) return std::nullopt;
        admission.evicted.push_back(forget(*oldest));
    }
    if (entries_.size() >= caps_.total) {
        auto oldest = waiting_.oldest();
        if (!oldest) return std::nullopt;
        admission.evicted.push_back(forget(*oldest));
    }
    admission.id = next_++;
    entries_.emplace(admission.id, Entry{.handle = std::move(handle), .address = address, .stage = Stage::silent});
    auto& own = addresses_[address];
    ++own.count;
    own.waiting.silent.insert(admission.id);
    waiting_.silent.insert(admission.id);
    return admission;
}

bool ConnectionTable::advance(Id id, Stage stage) {
    std::lock_guard hold(table_lock_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    Entry& entry = it->second;
    if (entry.stage == stage) return true;
    auto& own = addresses_[entry.address].waiting;
    if (entry.stage != Stage::busy) {
        waiting_.of(entry.stage).erase(id);
        own.of(entry.stage).erase(id);
    }
    entry.stage = stage;
    if (stage != Stage::busy) {
        waiting_.of(stage).insert(id);
        own.of(stage).insert(id);
    }
    return true;
}

void ConnectionTable::leave(Id id) {
    std::shared_ptr<Handle> gone;
    std::lock_guard hold(table_lock_);
    gone = forget(id);
}

std::shared_ptr<ConnectionTable::Handle> ConnectionTable::evict_one() {
    std::lock_guard hold(table_lock_);
    auto oldest = waiting_.oldest();
    return oldest ? forget(*oldest) : nullptr;
}

}  // namespace web
