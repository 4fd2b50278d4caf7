// The claim rules of an ID token, apart from its signature and from any HTTP: who issued it, for
// which app, when it holds, which sign-in it answers and whose account it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/session.hpp"
#include "core/error.hpp"

namespace mirvane_lib::auth {

// How far the token's times may be off the program's clock, in seconds.
inline constexpr std::int64_t kClaimLeewaySeconds = 60;

// What a sign-in expects of the token it gets back.
struct ExpectedClaims {
    std::string issuer;     // the account service's address, no trailing "/"
    std::string client_id;  // the program's sign-in client
    std::optional<std::string> nonce;  // the sign-in's nonce; none: not checked
    std::int64_t now = 0;   // Unix seconds
};

// The account named by the decoded claims of a token whose signature has already been checked, or
// the sign-in error that refuses them. Rules in order: exp (with leeway), nbf, iss, aud, azp, nonce,
// sub; profile texts are cut to 200 characters and a picture is kept only at an https address.
Result<User> check_id_claims(const nlohmann::json& claims, const ExpectedClaims& expected);

// A member that is a JSON string; nothing for any other value or when `object` is no object.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name);
// A member that is an integer fitting a signed 64-bit value; fractions and larger values are not.
std::optional<std::int64_t> int64_member(const nlohmann::json& object, const char* name);

}  // namespace mirvane_lib::auth
