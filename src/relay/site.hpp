// The relay's requests to the web site: the address of each path word, the one exchange every
// request goes through (user agent, 10 s to connect, no redirects), and linking this computer
// and asking for a pairing code. Blocking; callers run it on the network pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "relay/state.hpp"

namespace mirvane_lib::relay {

// The base address, "/api/relay/" and the word.
std::string relay_url(const RelayState& state, std::string_view word);
// The host of the site's address, which begins the relay's "try again" sentences.
std::string relay_site_host(const RelayState& state);

struct SiteReply {
    long status = 0;
    std::string body;
};
// One request to a path word, with the credential as bearer token when one is given; nothing when
// no answer came (no connection, time limit).
std::optional<SiteReply> relay_request(const RelayState& state, const char* method, std::string_view word,
                                       const std::optional<std::string>& credential, const std::string& body,
                                       long seconds);

// Links this computer when it is not linked yet, then asks for a pairing code: the site's answer
// as it sent it. A credential the site no longer knows is forgotten and the computer linked afresh,
// once.
Result<nlohmann::json> relay_code(RelayState& state);

}  // namespace mirvane_lib::relay
