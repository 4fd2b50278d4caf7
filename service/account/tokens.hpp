// Token families: an access token and a rotating refresh token per sign-in, for the account
// service (the drive) and for the web site alike. Tokens are random texts stored only as digests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/service.hpp"

namespace service {

// `assistant`: tokens that web assistants hold for the connector at /mcp, and only for it.
enum class Audience { service, site, assistant };

struct Grant {
    std::string access_token;
    std::string refresh_token;  // empty when the family has no refresh token
    std::int64_t expires_in = 0;
    std::string family;
    std::string user_id;
    std::string scope;
};

struct Bearer {
    std::string user_id;
    std::string scope;
    std::string family;
};

enum class RefreshRefusal {
    unknown,  // no such token, wrong audience, expired or revoked
    reused,   // a token already traded in: its whole family is now revoked
};

// Starts a family for the user; `with_refresh` false gives an access token alone.
// `family` names the new family when the caller recorded its name beforehand; empty draws one.
Grant start_family(Service& svc, const std::string& user_id, Audience audience, const std::string& scope,
                   const std::string& device, bool with_refresh, std::string family = {});
// Starts a family for a user who has just signed in with the password of `generation`: nothing
// when that is no longer the account's password, or the account is gone.
std::optional<Grant> start_family_after_password(Service& svc, const std::string& user_id, std::int64_t generation,
                                                 Audience audience, const std::string& scope, const std::string& device,
                                                 bool with_refresh);
std::variant<Grant, RefreshRefusal> rotate_refresh(Service& svc, const std::string& refresh_token, Audience audience);
std::optional<Bearer> check_access(Service& svc, const std::string& access_token, Audience audience);
// Revokes the family of a refresh or access token; unknown tokens are ignored (RFC 7009).
void revoke_token(Service& svc, const std::string& token, Audience audience);
// With the database lock held and a transaction open.
Grant start_family_locked(Service& svc, const std::string& user_id, Audience audience, const std::string& scope,
                          const std::string& device, bool with_refresh, std::string family = {});
// With the database lock held.
void revoke_family_locked(Db& db, const std::string& family);

// What a granted code gives: a new family of `audience` for the user, and whatever `record` writes
// beside it (it runs in the same transaction, once the family exists).
struct CodeGrant {
    std::string user_id;
    std::string scope;
    Audience audience = Audience::service;
    bool with_refresh = true;
    std::function<void(Db& db, const Grant& grant)> record;
};

// Redeems a one-time authorization code kept in `table` (the sign-in's "codes" or the assistants'
// "oauth_codes"), under the database lock in a transaction of its own. `columns` are selected from
// the code's row first, for `judge` to read by position; its expiry, used mark and family follow.
// A code shown again takes back every token it gave. A code shown for the first time is marked
// used under a new family before anything else is judged, so that it is never good twice; then an
// expired code is refused, and `judge` answers its own refusal or what the code grants. The
// family and its tokens are made in the same transaction, so a use racing this one finds them.
// The tokens, or the refusal's text.
std::variant<Grant, std::string> redeem_code(Service& svc, const std::string& table,
                                             const std::vector<std::string>& columns, const std::string& code,
                                             const std::function<std::variant<CodeGrant, std::string>(Stmt& row)>& judge);

}  // namespace service
