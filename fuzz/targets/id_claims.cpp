// The ID token's claim rules on decoded claims: the first eight bytes are the clock reading, the
// first line after them the nonce the sign-in expects ("-" for none), the rest the claims as JSON.
// Whatever is accepted must name an account, come from the expected issuer for this app and this
// sign-in, and still hold at that time.
#include <cstring>
#include <limits>

#include "auth/id_claims.hpp"
#include "core/json_reader.hpp"
#include "fuzz_support.hpp"

using namespace mirvane_lib::auth;

namespace {

bool names_client(const nlohmann::json& aud, const std::string& client_id) {
    if (aud.is_string()) return aud == client_id;
    if (!aud.is_array()) return false;
    for (const auto& item : aud)
        if (item.is_string() && item == client_id) return true;
    return false;
}

std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int64_t now = 0;
    std::memcpy(&now, data, 8);
    // Readings near today's as often as anywhere in the range.
    if (data[0] & 1) now = 1'800'000'000 + static_cast<std::int64_t>(data[1]) - 128;
    auto [nonce_line, claims_text] = fuzz::cut(fuzz::text(data + 8, size - 8), "\n");
    auto claims = mirvane_lib::read_json(claims_text);
    if (claims.is_discarded()) return 0;
    ExpectedClaims expected{.issuer = "https://accounts.example", .client_id = "mvn_ours",
                            .nonce = nonce_line == "-" ? std::nullopt : std::optional<std::string>(nonce_line),
                            .now = now};
    auto first = check_id_claims(claims, expected);
    auto again = check_id_claims(claims, expected);
    if (first.ok() != again.ok()) std::abort();
    if (!first.ok()) {
        if (first.error().kind != mirvane_lib::ErrorKind::sign_in || first.error().text.empty()) std::abort();
        return 0;
    }
    const User& user = first.value();
    auto exp = int64_member(claims, "exp");
    if (!exp || (now >= std::numeric_limits<std::int64_t>::min() + kClaimLeewaySeconds &&
                 *exp < now - kClaimLeewaySeconds))
        std::abort();
    if (text_member(claims, "iss") != expected.issuer) std::abort();
    if (!names_client(claims["aud"], expected.client_id)) std::abort();
    if (auto azp = text_member(claims, "azp"); azp && *azp != expected.client_id) std::abort();
    if (expected.nonce && text_member(claims, "nonce") != expected.nonce) std::abort();
    if (user.sub.empty() || text_member(claims, "sub") != user.sub) std::abort();
    if (user.picture && user.picture->rfind("https://", 0) != 0) std::abort();
    for (const auto* text : {&user.name, &user.email, &user.picture})
        if (*text && characters(**text) > 200) std::abort();
    return 0;
}
