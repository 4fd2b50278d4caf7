// Compact JSON Web Tokens as the account service signs them: strict base64url, the three pieces,
// and the ES256 and RS256 signature checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base64url.hpp"

namespace mirvane_lib::auth {

// Tokens longer than this are refused before anything is decoded.
inline constexpr std::size_t kMaxTokenBytes = 16384;

using mirvane_lib::base64url_decode;
using mirvane_lib::base64url_encode;

struct Jwt {
    std::string signing_input;  // the first two pieces as received, joined by "."
    std::string signature;      // raw bytes
    nlohmann::json header;
    nlohmann::json claims;
};

std::optional<Jwt> parse_jwt(std::string_view token);

// "ES256" for an EC key on P-256, "RS256" for an RSA key, nothing for any other key. The key's own
// `alg` and `use` are not trusted.
std::optional<std::string> read_jwk(const nlohmann::json& key);

// Checks the token's signature with the key for the given algorithm ("ES256" or "RS256").
bool verify_signature(const Jwt& token, const nlohmann::json& key, std::string_view alg);

}  // namespace mirvane_lib::auth
