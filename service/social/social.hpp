// The web site's social exchange under /api/social/<platform>/: the token requests that need the
// client secret, the OAuth callback that hands the browser on to the program's loopback listener,
// and token revocation. The client identifiers and secrets come from the service's own settings
// file and never reach a log or an answer.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "server/web.hpp"

#include "core/service.hpp"

namespace service {

struct SocialClient {
    std::string client_id;
    std::string client_secret;
    std::string token_url;   // the platform's token address
    std::string revoke_url;  // the platform's revocation address; empty when it has none
    // Where the short-lived user token of a code exchange is traded for a long-lived one; empty
    // when the platform's code exchange already gives a token that lasts.
    std::string long_lived_url;
};

struct SocialSettings {
    std::map<std::string, SocialClient> clients;  // by platform key
};

// Reads the settings file (a JSON object by platform key with client_id, client_secret and,
// optionally, token_url, revoke_url and long_lived_url); none when the file is unusable. An empty
// path gives no clients, so every platform answers not_set_up.
std::optional<SocialSettings> load_social_settings(const std::string& path);

// The port that begins a state ("<port>.<token>"), 1 to 65535; none for anything else.
std::optional<int> state_port(const std::string& state);

void add_social_routes(web::Server& server, const SocialSettings& settings);

}  // namespace service
