// The claim rules of an ID token: pure, so that they can be tested and fuzzed without a service.
#include "auth/id_claims.hpp"

#include <limits>

#include "core/path_text.hpp"
#include "core/pkce.hpp"

namespace mirvane_lib::auth {

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> int64_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    // The unsigned test comes first: nlohmann counts unsigned values as integers too.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
        return std::nullopt;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

namespace {

std::optional<std::string> profile_text(const nlohmann::json& claims, const char* name) {
    auto text = text_member(claims, name);
    if (!text) return std::nullopt;
    return first_chars(*text, 200);
}

}  // namespace

Result<User> check_id_claims(const nlohmann::json& claims, const ExpectedClaims& expected) {
    const std::int64_t now = expected.now;
    auto exp = int64_member(claims, "exp");
    // Compared as exp >= now - leeway so that a huge exp cannot overflow; a clock reading near the
    // bottom of the range cannot overflow either, since now comes from the program's own clock or a
    // test, and is clamped here all the same.
    const std::int64_t floor = now < std::numeric_limits<std::int64_t>::min() + kClaimLeewaySeconds
                                   ? std::numeric_limits<std::int64_t>::min()
                                   : now - kClaimLeewaySeconds;
    const std::int64_t ceiling = now > std::numeric_limits<std::int64_t>::max() - kClaimLeewaySeconds
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : now + kClaimLeewaySeconds;
    if (!exp || *exp < floor) return AppError::sign_in("the answer had expired");
    if (auto nbf = int64_member(claims, "nbf"); nbf && *nbf > ceiling)
        return AppError::sign_in("the answer wasn't signed by Dorvenix");

    auto iss = text_member(claims, "iss");
    if (!iss || *iss != expected.issuer) return AppError::sign_in("the answer came from someone else");
    bool for_us = false;
    if (claims.is_object() && claims.contains("aud")) {
        const auto& aud = claims["aud"];
        if (aud.is_string()) for_us = aud == expected.client_id;
        if (aud.is_array())
            for (const auto& item : aud)
                if (item.is_string() && item == expected.client_id) for_us = true;
    }
    if (!for_us) return AppError::sign_in("the answer was for another app");
    if (auto azp = text_member(claims, "azp"); azp && *azp != expected.client_id)
        return AppError::sign_in("the answer was for another app");
    if (expected.nonce) {
        auto got = text_member(claims, "nonce");
        if (!got || !constant_time_eq(*got, *expected.nonce))
            return AppError::sign_in("the answer doesn't belong to this sign-in");
    }
    auto sub = text_member(claims, "sub");
    if (!sub || sub->empty()) return AppError::sign_in("no account came back");
    User user{.sub = *sub, .name = profile_text(claims, "name"), .email = profile_text(claims, "email"), .picture = {}};
    if (auto picture = profile_text(claims, "picture"); picture && picture->rfind("https://", 0) == 0)
        user.picture = picture;
    return user;
}

}  // namespace mirvane_lib::auth
