// The web site's account interface under /api/account/ and its password-reset page.
#pragma once

#include <httplib.h>

#include "service.hpp"

namespace service {

void add_site_routes(httplib::Server& server, Service& svc);

}  // namespace service
