// The web site's relay between its own web assistant and a user's computer: device credentials,
// pairing codes, and calls queued per device, fetched by the program's held-open poll and answered
// back to the assistant that queued them.
#pragma once

#include <memory>

#include "web.hpp"

#include "service.hpp"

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

}  // namespace service
