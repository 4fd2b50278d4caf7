// The account service's OpenID Connect endpoints: discovery, key set, the authorization endpoint
// with its sign-in page, the token endpoint and revocation.
#pragma once

#include "server/web.hpp"

#include "core/service.hpp"

namespace service {

class AssistantAuth;

// Requests from every client but the desktop program's go to the web assistants' server.
void add_oidc_routes(web::Server& server, Service& svc, AssistantAuth& assistants);

// Where the browser goes back to: only the desktop program's loopback listener is accepted.
bool is_loopback_redirect(const std::string& uri);

}  // namespace service
