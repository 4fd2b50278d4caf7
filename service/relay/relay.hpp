// The web site's relay between its own web assistant and a user's computer: device credentials,
// pairing codes, and calls queued per device, fetched by the program's held-open poll and answered
// back to the assistant that queued them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/web.hpp"

#include "core/service.hpp"
#include "server/http.hpp"

namespace service {

class RelayHub;

// Adds every /api/relay/ route. The hub holds the queued calls and the held-open requests; the
// caller keeps it for as long as the server runs.
std::shared_ptr<RelayHub> add_relay_routes(web::Server& server, Service& svc);

// Ends every held-open request at once, so that the server can stop without waiting for them.
void relay_stop(RelayHub& hub);

// The largest body the program may post as a call's answer (an assistant may ask for a whole
// project); every other small body keeps the server's usual limit.
inline constexpr std::size_t kRelayAnswerLimit = 4 * 1024 * 1024;
bool is_relay_answer(const web::Request& req);

// What the web site's connector (mcp.cpp) shares with the assistant's routes here: the same pairing,
// the same queue and the same held wait for an answer.

// The signed-in user behind a web site session's access token.
std::optional<std::string> relay_site_user(Service& svc, const web::Request& req);

// Pairs the computer whose code the user typed: 200 with the device, or the status and sentence of
// the refusal (429 comes with the seconds to wait).
struct RelayPairing {
    int status = 200;
    std::string error;
    std::string device;
    std::int64_t retry_after = 0;
};
RelayPairing relay_pair(RelayHub& hub, const std::string& user, const std::string& address, const std::string& typed);

// Queues a call for one of the user's computers, its params the JSON text `params` (already
// checked): 200 with the call's id, or a refusal (429 when too many calls wait).
struct RelayQueued {
    int status = 200;
    std::string error;
    std::string id;
};
RelayQueued relay_queue(RelayHub& hub, const std::string& user, const std::string& device, const std::string& method,
                        std::string params);

// The user's linked computer (the last one linked when there are several), or nothing.
std::optional<std::string> relay_linked_device(Service& svc, const std::string& user);

enum class RelayProgress { gone, queued, sent, answered, stopping };
struct RelayLook {
    RelayProgress progress = RelayProgress::gone;
    std::string answer;      // when answered: the computer's answer as the JSON text it sent
    std::int64_t since = 0;  // when the call last changed, on the service's clock
};
// Where one of the user's calls stands; short locks only, so a held answer may ask.
RelayLook relay_look(RelayHub& hub, const std::string& user, const std::string& id);
// Takes back a call that no computer has fetched; false when one fetched it meanwhile.
bool relay_withdraw(RelayHub& hub, const std::string& id);
// A held answer woken whenever the relay's calls change.
std::shared_ptr<web::Hold> relay_held(RelayHub& hub, std::chrono::steady_clock::duration limit);
std::int64_t relay_hold_seconds(const RelayHub& hub);
std::int64_t relay_now(const RelayHub& hub);

}  // namespace service
