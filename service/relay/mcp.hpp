// The web site's connector for web assistants: a remote MCP server at /mcp on the streamable HTTP
// transport. A signed-in user's assistant pairs once with a code from Mirvane's Settings, then sees
// the shipped extension's tools, and each call travels through the relay to the linked computer.
#pragma once

#include <string_view>

#include "server/web.hpp"

#include "core/service.hpp"
#include "relay/relay.hpp"

namespace service {

// Adds /mcp and the protected-resource document that points assistants at this service's sign-in.
void add_mcp_routes(web::Server& server, Service& svc, RelayHub& hub);

// The extension's catalogue (web/mcp/tools.json), embedded when the service is built.
std::string_view mcp_catalogue_text();

}  // namespace service
