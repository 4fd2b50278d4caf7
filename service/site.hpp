// The web site's account interface under /api/account/ and its password-reset page.
#pragma once

#include "web.hpp"

#include "service.hpp"

namespace service {

void add_site_routes(web::Server& server, Service& svc);

}  // namespace service
