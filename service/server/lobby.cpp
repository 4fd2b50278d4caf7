// The lobby: connections that wait for a place, one queue per client address, served in turn.
#include "server/lobby.hpp"

namespace web {

std::vector<Parked> Lobby::park(Parked connection, bool short_of_room) {
    auto since = connection.since;
    std::string client = connection.client;
    auto pushed = queue_.push(client, 0, std::move(connection), since, short_of_room);
    std::vector<Parked> refused = std::move(pushed.put_out);
    if (pushed.refused) refused.push_back(std::move(*pushed.refused));
    return refused;
}

}  // namespace web
