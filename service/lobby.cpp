// The lobby: connections that wait for a place, one queue per client address, served in turn.
#include "lobby.hpp"

#include <algorithm>
#include <cmath>

namespace web {

namespace {
// Seconds over which an address's count of connections halves.
constexpr double kConnectedHalfLife = 10.0;

double decayed(double count, std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
    if (since.time_since_epoch().count() == 0) return 0;
    return count * std::exp2(-std::chrono::duration<double>(now - since).count() / kConnectedHalfLife);
}
}  // namespace

void Lobby::unlist(const std::string& address, const Queue& queue) {
    if (queue.ids.empty()) return;
    ready_.erase(place(queue));
    by_count_.erase({queue.ids.size(), queue.last_turn, address});
}

void Lobby::list(const std::string& address, const Queue& queue) {
    if (queue.ids.empty()) return;
    ready_.insert(place(queue));
    by_count_.insert({queue.ids.size(), queue.last_turn, address});
}

Parked Lobby::remove(std::uint64_t id) {
    auto it = waiting_.find(id);
    Parked out = std::move(it->second);
    waiting_.erase(it);
    by_age_.erase(id);
    Queue& queue = queues_.at(out.client);
    unlist(out.client, queue);
    std::erase(queue.ids, id);
    list(out.client, queue);
    return out;
}

void Lobby::forget_idle(std::chrono::steady_clock::time_point now) {
    // An address is remembered while it has connected lately or was given a place within the last
    // few thousand turns; past that it is a newcomer again. One never given a place is forgotten
    // once it has not connected lately, however few turns there have been: a stranger's many
    // addresses are not kept. Looked over now and then, not at every connection.
    constexpr std::uint64_t kMemory = 4096;
    if (++notes_ % kMemory != 0) return;
    std::erase_if(queues_, [&](const auto& entry) {
        const Queue& q = entry.second;
        bool turn_forgotten = q.last_turn == 0 || q.last_turn + kMemory < turn_;
        return q.ids.empty() && turn_forgotten && decayed(q.connected, q.noted, now) < 1;
    });
}

void Lobby::note(const std::string& client, std::chrono::steady_clock::time_point now) {
    Queue& queue = queues_[client];
    unlist(client, queue);
    queue.connected = decayed(queue.connected, queue.noted, now) + 1;
    queue.noted = now;
    queue.weight = static_cast<std::uint64_t>(queue.connected);
    list(client, queue);
    forget_idle(now);
}

std::vector<Parked> Lobby::park(Parked connection, bool short_of_room) {
    std::vector<Parked> refused;
    auto found = queues_.find(connection.client);
    std::size_t own_count = found == queues_.end() ? 0 : found->second.ids.size();
    if (own_count >= caps_.per_address || caps_.total == 0) {
        refused.push_back(std::move(connection));
        return refused;
    }
    if (waiting_.size() >= caps_.total || (short_of_room && !waiting_.empty())) {
        auto largest = std::prev(by_count_.end());
        if (std::get<0>(*largest) <= own_count) {
            refused.push_back(std::move(connection));
            return refused;
        }
        refused.push_back(remove(queues_.at(std::get<2>(*largest)).ids.front()));
    }
    Queue& own = queues_[connection.client];
    std::uint64_t id = next_id_++;
    unlist(connection.client, own);
    own.ids.push_back(id);
    list(connection.client, own);
    by_age_.insert(id);
    waiting_.emplace(id, std::move(connection));
    return refused;
}

std::vector<std::uint64_t> Lobby::next(std::size_t count) const {
    std::vector<std::uint64_t> out;
    for (auto it = ready_.begin(); it != ready_.end() && out.size() < count; ++it) out.push_back(std::get<2>(*it));
    return out;
}

Parked Lobby::take(std::uint64_t id, bool placed) {
    Parked out = remove(id);
    if (placed) {
        Queue& queue = queues_.at(out.client);
        unlist(out.client, queue);
        queue.last_turn = ++turn_;
        list(out.client, queue);
    }
    return out;
}

std::vector<Parked> Lobby::expire(std::chrono::steady_clock::time_point now) {
    std::vector<Parked> late;
    while (!by_age_.empty() && now - waiting_.at(*by_age_.begin()).since > caps_.wait) late.push_back(remove(*by_age_.begin()));
    return late;
}

std::vector<Parked> Lobby::drain() {
    std::vector<Parked> all;
    while (!by_age_.empty()) all.push_back(remove(*by_age_.begin()));
    return all;
}

}  // namespace web
