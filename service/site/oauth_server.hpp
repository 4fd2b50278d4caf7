// The authorization server for web assistants: they find it from /mcp's protected-resource
// document, register (or are named by their metadata document), send the user to an approval page
// on the site, and trade the code for tokens whose one audience is this service's /mcp. The site's
// account page lists the assistants the user let in and takes them away.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/web.hpp"

#include "core/service.hpp"

namespace service {

class AssistantAuth;

// Adds the metadata documents, registration, approval, the account page and returns the state that
// the program's OpenID routes hand assistants' requests to.
std::shared_ptr<AssistantAuth> add_oauth_routes(web::Server& server, Service& svc);

// The OpenID routes serve the program's own client; every other client id is an assistant's and
// goes to these.
void assistant_authorize(AssistantAuth& auth, const web::Request& req, web::Response& res);
void assistant_token(AssistantAuth& auth, const std::map<std::string, std::string>& form, const web::Request& req,
                     web::Response& res);
void assistant_revoke(AssistantAuth& auth, const std::map<std::string, std::string>& form, web::Response& res);

// The user whose assistant token the request carries, when the token is alive and was given for
// this service's /mcp; nothing otherwise.
std::optional<std::string> assistant_user(Service& svc, const web::Request& req);

// The address of the one resource that assistants' tokens are for.
std::string connector_resource(const Service& svc);

}  // namespace service
