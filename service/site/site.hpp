// The web site's account interface under /api/account/ and its password-reset page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/web.hpp"

#include "core/service.hpp"

namespace service {

void add_site_routes(web::Server& server, Service& svc);

// The claims of an ID token this service signed, judged for a sign-in with it: unexpired at `now`,
// from `issuer`, for the site's client, with a subject and a token id. Nothing when any fails.
struct TradedIdToken {
    std::string subject;
    std::string jti;
    std::int64_t expires = 0;
};
std::optional<TradedIdToken> read_traded_claims(const nlohmann::json& claims, const std::string& issuer,
                                                std::int64_t now);

}  // namespace service
