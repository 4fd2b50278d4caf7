// What waits for the server's places and threads: one queue per client address, served in turn.
// The next item is always from the address that has asked least lately, counting with it the
// larger blocks it belongs to (below); of those that asked equally, the one whose last turn came
// longest ago; of those, the one that has waited longest. So a crowd waits behind its own and a
// client that asks seldom is next, however many of the crowd's addresses wait.
//
// A block shares one count: an address is ordered by its own requests lately plus those of every
// address of the blocks it belongs to (address_blocks.hpp says which, and why).
//
// What waits is bounded in count and in bytes, in all and per address, and waits no longer than a
// deadline. When full, the address with the most waiting gives way (of those with equally many,
// the heaviest, then the one served most lately), never one with as few waiting as the newcomer's
// own.
//
// What is remembered of addresses that wait for nothing is bounded too: an address or block whose
// count has decayed to almost nothing is forgotten at once (a count halves every ten seconds), and
// past a hard cap the one that counts least goes first, what replaces it starting from its count. Both are found through an index ordered by
// how much each counts, so forgetting costs a few steps for each address forgotten, never a walk
// over all of them.
//
// The queue has no lock and no threads of its own: its owner holds its lock around every call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/address_blocks.hpp"

namespace web {

struct FairQueueCaps {
    std::size_t total = 4096;                                           // waiting, in all
    std::size_t bytes = std::numeric_limits<std::size_t>::max();        // held by what waits, in all
    std::size_t per_address = 256;                                      // waiting from one address
    std::size_t bytes_per_address = std::numeric_limits<std::size_t>::max();  // one item alone always fits
    std::chrono::steady_clock::duration wait = std::chrono::seconds(10);
    // Addresses and blocks remembered while they wait for nothing. Each costs some 200 bytes.
    std::size_t remembered = 16384;
    // Which of the largest address's items makes room: its newest (work, whose oldest has waited
    // longest and is nearest its turn) or its oldest (connections, whose oldest is nearest its
    // deadline and whose client is likeliest to have given up).
    bool oldest_gives_way = false;
};

template <class Item>
class FairQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;
    enum class Refusal { none, address_full, full };
    struct Pushed {
        // Why the item was not queued; then `refused` holds it.
        Refusal refusal = Refusal::none;
        std::optional<Item> refused;
        // What was put out of the queue to make room for it.
        std::vector<Item> put_out;
        Id id = 0;
    };

    explicit FairQueue(FairQueueCaps caps, Clock::time_point epoch = Clock::now()) : caps_(caps), epoch_(epoch) {}

    // Counts a request from `client` (and its blocks), whether it waits here or not; returns how
    // much it counts now, as `weight_of` would.
    std::uint64_t note(const std::string& client, Clock::time_point now) {
        // Room is made first, so that what is counted now is not what makes it.
        auto blocks = address_blocks(client);
        double inherited = forget(now, 1 + blocks.size());
        count(client, now, inherited);
        for (const auto& block : blocks) count(block, now, inherited);
        Entry& entry = entries_.at(client);
        if (!entry.blocks) entry.blocks = std::move(blocks);
        relist(client, now);
        return entry.weight;
    }

    // Queues an item that arrived at `since`, holding `bytes` while it waits. `short_of_room`
    // counts the queue as full whatever it holds.
    Pushed push(const std::string& client, std::size_t bytes, Item item, Clock::time_point since,
                bool short_of_room = false) {
        Pushed out;
        auto found = entries_.find(client);
        std::size_t own_count = found == entries_.end() ? 0 : found->second.ids.size();
        std::size_t own_bytes = found == entries_.end() ? 0 : found->second.bytes;
        if (caps_.total == 0) return refuse(std::move(out), Refusal::full, std::move(item));
        if (own_count >= caps_.per_address || own_bytes + bytes > std::max(caps_.bytes_per_address, bytes))
            return refuse(std::move(out), Refusal::address_full, std::move(item));
        bool short_now = short_of_room;
        while (!items_.empty() && (short_now || items_.size() >= caps_.total || bytes_ + bytes > caps_.bytes)) {
            short_now = false;
            auto largest = std::prev(by_count_.end());
            if (std::get<0>(*largest) <= own_count) return refuse(std::move(out), Refusal::full, std::move(item));
            const Entry& entry = entries_.at(*std::get<3>(*largest));
            Id gives_way = caps_.oldest_gives_way ? *entry.ids.begin() : *entry.ids.rbegin();
            out.put_out.push_back(remove(gives_way));
        }
        auto it = entries_.try_emplace(client).first;
        Entry& own = it->second;
        if (own.idle) unidle(own, &it->first);
        unlist(own, &it->first);
        // Weighed now, blocks and all: what the address had counted may have been forgotten since.
        own.weight = weight_of(client, since);
        Id id = next_id_++;
        own.ids.insert(id);
        own.bytes += bytes;
        bytes_ += bytes;
        list(own, &it->first);
        items_.emplace(id, Slot{.client = &it->first, .bytes = bytes, .since = since, .item = std::move(item)});
        out.id = id;
        return out;
    }

    // The first item of each of the first `count` addresses in turn, first first. Addresses whose
    // blocks have asked more since they were listed go back to where they now stand first.
    std::vector<Id> next(std::size_t count, Clock::time_point now) {
        // Each address moved back stands right until its blocks ask more again, so this is a few
        // steps a call in all; bounded all the same, whatever waits.
        for (int moved = 0; moved < 256 && !ready_.empty(); ++moved) {
            const std::string* client = std::get<3>(*ready_.begin());
            Entry& entry = entries_.at(*client);
            if (weight_of(*client, now) <= entry.weight) break;
            relist(*client, now);
        }
        std::vector<Id> out;
        for (auto it = ready_.begin(); it != ready_.end() && out.size() < count; ++it) out.push_back(std::get<2>(*it));
        return out;
    }
    const Item& at(Id id) const { return items_.at(id).item; }
    // Takes an item `next` named; `served` says whether this counts as its address's turn.
    Item take(Id id, bool served) {
        const std::string* client = items_.at(id).client;
        Entry& entry = entries_.at(*client);
        if (served) {
            unlist(entry, client);
            entry.last_turn = ++turn_;
            list(entry, client);
        }
        return remove(id);
    }
    // The first item in turn, taken as its address's turn.
    std::optional<Item> pop(Clock::time_point now) {
        auto first = next(1, now);
        if (first.empty()) return std::nullopt;
        return take(first.front(), true);
    }
    // Takes the items that waited past the deadline.
    std::vector<Item> expire(Clock::time_point now) {
        std::vector<Item> late;
        while (!items_.empty() && now - items_.begin()->second.since > caps_.wait) late.push_back(remove(items_.begin()->first));
        return late;
    }
    // Takes everything, oldest first.
    std::vector<Item> drain() {
        std::vector<Item> all;
        while (!items_.empty()) all.push_back(remove(items_.begin()->first));
        return all;
    }

    std::size_t size() const { return items_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t waiting_from(const std::string& client) const {
        auto it = entries_.find(client);
        return it == entries_.end() ? 0 : it->second.ids.size();
    }
    // Addresses and blocks remembered, waiting or not.
    std::size_t remembered() const { return entries_.size(); }
    // How much `client` counts now: its own requests lately and its blocks'.
    std::uint64_t weight_of(const std::string& client, Clock::time_point now) const {
        double sum = counted(client, now);
        auto it = entries_.find(client);
        std::vector<std::string> worked_out;
        const auto* blocks = it != entries_.end() && it->second.blocks ? &*it->second.blocks : nullptr;
        if (blocks == nullptr) blocks = &(worked_out = address_blocks(client));
        for (const auto& block : *blocks) sum += counted(block, now);
        // Counted through logarithms, a whole count may come back a hair below itself.
        return static_cast<std::uint64_t>(sum + 1e-6);
    }
    const FairQueueCaps& caps() const { return caps_; }

private:
    // Seconds over which a count halves.
    static constexpr double kHalfLife = 10.0;
    // A count below this is forgotten (four half-lives after a single request): it would add
    // nothing to a weight counted in whole requests.
    static constexpr double kNegligible = 1.0 / 16;
    static constexpr double kNever = -std::numeric_limits<double>::infinity();

    struct Entry {
        // log2 of the count lately plus the time it was counted, in half-lives since the epoch:
        // counts decay alike, so this orders entries by their count at any one time.
        double strength = kNever;
        // The weight it is listed in `ready_` with.
        std::uint64_t weight = 0;
        // The turn at which this address was last served (0: not lately).
        std::uint64_t last_turn = 0;
        std::set<Id> ids;  // waiting, by arrival
        std::size_t bytes = 0;
        bool idle = false;  // listed in `idle_`
        std::uint64_t counted_at = 0;  // when it was last counted, in counts made
        // What it inherited when it was made (as `strength` counts): its count is above the truth
        // by at most that much, decayed alike.
        double error = kNever;
        // The blocks it is counted with, once noted (a client's are asked for at every turn).
        std::optional<std::vector<std::string>> blocks;
    };
    struct Slot {
        const std::string* client;  // the key of its entry, which outlives it
        std::size_t bytes = 0;
        Clock::time_point since;
        Item item;
    };
    using Ready = std::tuple<std::uint64_t, std::uint64_t, Id, const std::string*>;
    using Count = std::tuple<std::size_t, std::uint64_t, std::uint64_t, const std::string*>;

    double half_lives(Clock::time_point now) const {
        return std::chrono::duration<double>(now - epoch_).count() / kHalfLife;
    }
    // The requests of `key` lately that are sure: its count less what it inherited. So a client
    // new to a full table counts what it asked, not what the one it replaced did.
    double counted(const std::string& key, Clock::time_point now) const {
        auto it = entries_.find(key);
        if (it == entries_.end() || it->second.strength == kNever) return 0;
        double count = std::exp2(it->second.strength - half_lives(now));
        if (it->second.error != kNever) count -= std::exp2(it->second.error - half_lives(now));
        return std::max(count, 0.0);
    }
    // Counts a request of `key`. An entry made anew starts from `inherited`, the strength of what
    // was forgotten to make room for it, if that was more.
    void count(const std::string& key, Clock::time_point now, double inherited) {
        auto [it, fresh] = entries_.try_emplace(key);
        Entry& entry = it->second;
        if (fresh) entry.strength = entry.error = inherited;
        if (entry.idle) unidle(entry, &it->first);
        double decayed = entry.strength == kNever ? 0 : std::exp2(entry.strength - half_lives(now));
        entry.strength = std::log2(decayed + 1) + half_lives(now);
        entry.counted_at = ++counts_;
        if (entry.ids.empty()) make_idle(entry, &it->first);
    }
    // Lists `client` again with the weight it has now, when it waits.
    void relist(const std::string& client, Clock::time_point now) {
        auto it = entries_.find(client);
        if (it == entries_.end()) return;
        unlist(it->second, &it->first);
        it->second.weight = weight_of(client, now);
        list(it->second, &it->first);
    }
    void unlist(const Entry& entry, const std::string* key) {
        if (entry.ids.empty()) return;
        ready_.erase({entry.weight, entry.last_turn, *entry.ids.begin(), key});
        by_count_.erase({entry.ids.size(), entry.weight, entry.last_turn, key});
    }
    void list(const Entry& entry, const std::string* key) {
        if (entry.ids.empty()) return;
        ready_.insert({entry.weight, entry.last_turn, *entry.ids.begin(), key});
        by_count_.insert({entry.ids.size(), entry.weight, entry.last_turn, key});
    }
    void make_idle(Entry& entry, const std::string* key) {
        entry.idle = true;
        idle_.emplace(std::pair{entry.strength, entry.counted_at}, key);
    }
    void unidle(Entry& entry, const std::string*) {
        entry.idle = false;
        idle_.erase({entry.strength, entry.counted_at});
    }
    Item remove(Id id) {
        auto it = items_.find(id);
        Slot slot = std::move(it->second);
        items_.erase(it);
        Entry& entry = entries_.at(*slot.client);
        unlist(entry, slot.client);
        entry.ids.erase(id);
        entry.bytes -= slot.bytes;
        bytes_ -= slot.bytes;
        list(entry, slot.client);
        if (entry.ids.empty()) make_idle(entry, slot.client);
        return std::move(slot.item);
    }
    Pushed refuse(Pushed out, Refusal why, Item item) {
        out.refusal = why;
        out.refused.emplace(std::move(item));
        return out;
    }
    // Forgets the idle entries that count for almost nothing now, and those that count least while
    // `room` more would pass the cap: each found at the front of `idle_`. Returns the strength of
    // the last forgotten for room (kNever if none), which entries made now start from: otherwise a
    // block that starts asking while the cap is reached, weaker than everything remembered, would
    // be forgotten at each of its requests and count as a newcomer however much it asked. So a
    // count is never less than the truth, and above it by at most what the weakest counted; the
    // order counts only what is sure (`counted`), so what was inherited never weighs on anyone.
    double forget(Clock::time_point now, std::size_t room) {
        double negligible = std::log2(kNegligible) + half_lives(now);
        double inherited = kNever;
        while (!idle_.empty()) {
            double strength = idle_.begin()->first.first;
            bool for_room = entries_.size() + room > caps_.remembered;
            if (strength >= negligible && !for_room) break;
            if (for_room && strength >= negligible) inherited = strength;
            auto found = entries_.find(*idle_.begin()->second);
            idle_.erase(idle_.begin());
            entries_.erase(found);
        }
        return inherited;
    }

    const FairQueueCaps caps_;
    const Clock::time_point epoch_;
    Id next_id_ = 1;
    std::uint64_t turn_ = 0;
    std::size_t bytes_ = 0;
    std::map<Id, Slot> items_;  // every waiting item, by arrival
    // Keys are kept by the map's nodes, which stay where they are as it grows.
    std::unordered_map<std::string, Entry> entries_;
    // Addresses with items waiting, by (weight, last turn, arrival of their first): the first is next.
    std::set<Ready> ready_;
    // Addresses with items waiting, by how many, then by weight, then by their last turn: the last
    // gives way. Of a crowd of fresh addresses, each with one waiting, the heaviest (by its blocks)
    // makes room, never a real client's single request beside them.
    std::set<Count> by_count_;
    // Entries with nothing waiting, by how much they count: the first is forgotten first.
    // Of equal counts, the one counted first goes first.
    std::map<std::pair<double, std::uint64_t>, const std::string*> idle_;
    std::uint64_t counts_ = 0;
};

}  // namespace web
