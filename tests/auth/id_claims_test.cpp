// The ID token's claim rules on decoded claims alone: no keys, no service, no clock.
#include "auth/id_claims.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace {

using mirvane_lib::auth::check_id_claims;
using mirvane_lib::auth::ExpectedClaims;
using nlohmann::json;

// A fixed instant in seconds. Times in the claims are offsets from it, so a row at the very edge
// of the leeway gives the same result on every run.
constexpr std::int64_t kNow = 1'800'000'000;
// The issuer, client and nonce here have to equal those in good_claims, or the accepted rows fail.
// Tests copy this constant and replace the nonce or the clock.
const ExpectedClaims kExpected{.issuer = "https://accounts.example", .client_id = "mvn_ours", .nonce = "n-123", .now = kNow};

// Leaves out nbf, azp and picture; being accepted as it stands, it shows that they are optional.
json good_claims() {
    return {{"iss", "https://accounts.example"}, {"aud", "mvn_ours"}, {"sub", "u-1"},     {"nonce", "n-123"},
            {"exp", kNow + 600},                 {"iat", kNow},        {"name", "Ada"}, {"email", "ada@example.com"}};
}

// Each call edits its own fresh copy, so one row's change can't leak into another and a refusal
// can be traced to that change.
json with(const std::function<void(json&)>& change) {
    json c = good_claims();
    change(c);
    return c;
}

// Folds a result into one text so a table can hold acceptance and refusal in the same column. An
// error of another kind becomes "other error", which matches no row.
std::string reason_of(const mirvane_lib::Result<mirvane_lib::auth::User>& result) {
    if (result.ok()) return "accepted";
    if (result.error().kind != mirvane_lib::ErrorKind::sign_in) return "other error";
    return result.error().text;
}

TEST(IdClaims, AcceptOnlyClaimsIssuedForThisSignInAndStillValid) {
    const std::string expired = "the answer had expired";
    // Claims that aren't valid yet are reported with the signature wording, so this text alone
    // doesn't tell the two causes apart.
    const std::string early = "the answer wasn't signed by Dorvenix";
    const std::string elsewhere = "the answer came from someone else";
    const std::string other_app = "the answer was for another app";
    const std::string other_sign_in = "the answer doesn't belong to this sign-in";
    // An empty nonce means the caller has none to compare. A token without the claim is another
    // matter: it is refused when a nonce is expected.
    struct Case {
        const char* what;
        json claims;
        std::optional<std::string> nonce;
        std::string expected;
    };
    // The leeway is 60 seconds on both sides: exp 1'799'999'940 still passes and 1'799'999'939
    // doesn't; nbf 1'800'000'060 passes and 1'800'000'061 doesn't. A value of the wrong type is
    // handled by claim: exp counts as expired, iss, aud, nonce and sub are refused for their own
    // reason, while nbf and azp are ignored. The last row breaks two claims at once to pin the
    // order of the checks.
    const std::vector<Case> cases = {
        {"good claims", good_claims(), "n-123", "accepted"},
        {"good claims without a nonce to check", good_claims(), std::nullopt, "accepted"},
        {"claims that are no object", json::array({good_claims()}), "n-123", expired},
        {"exp exactly at the leeway", with([](json& c) { c["exp"] = kNow - 60; }), "n-123", "accepted"},
        {"exp one second beyond the leeway", with([](json& c) { c["exp"] = kNow - 61; }), "n-123", expired},
        {"exp with a fraction", with([](json& c) { c["exp"] = kNow + 600.5; }), "n-123", expired},
        {"exp as text", with([](json& c) { c["exp"] = std::to_string(kNow + 600); }), "n-123", expired},
        {"no exp", with([](json& c) { c.erase("exp"); }), "n-123", expired},
        {"exp beyond the signed 64-bit range", with([](json& c) { c["exp"] = 18446744073709551615ull; }), "n-123",
         expired},
        {"exp at the largest signed value", with([](json& c) { c["exp"] = INT64_MAX; }), "n-123", "accepted"},
        {"nbf exactly at the leeway", with([](json& c) { c["nbf"] = kNow + 60; }), "n-123", "accepted"},
        {"nbf one second beyond the leeway", with([](json& c) { c["nbf"] = kNow + 61; }), "n-123", early},
        {"nbf as text is not read", with([](json& c) { c["nbf"] = "later"; }), "n-123", "accepted"},
        {"no iss", with([](json& c) { c.erase("iss"); }), "n-123", elsewhere},
        {"iss with a trailing slash", with([](json& c) { c["iss"] = "https://accounts.example/"; }), "n-123", elsewhere},
        {"iss of another origin", with([](json& c) { c["iss"] = "https://evil.example"; }), "n-123", elsewhere},
        {"iss as a list", with([](json& c) { c["iss"] = json::array({"https://accounts.example"}); }), "n-123",
         elsewhere},
        {"no aud", with([](json& c) { c.erase("aud"); }), "n-123", other_app},
        {"aud as a list that names us", with([](json& c) { c["aud"] = json::array({"other", "mvn_ours"}); }), "n-123",
         "accepted"},
        {"aud as a list without us", with([](json& c) { c["aud"] = json::array({"other", 7}); }), "n-123", other_app},
        {"aud as a number", with([](json& c) { c["aud"] = 7; }), "n-123", other_app},
        {"aud in another case", with([](json& c) { c["aud"] = "MVN_OURS"; }), "n-123", other_app},
        {"azp of another app", with([](json& c) { c["azp"] = "mvn_another"; }), "n-123", other_app},
        {"azp of this app", with([](json& c) { c["azp"] = "mvn_ours"; }), "n-123", "accepted"},
        {"azp that is a number", with([](json& c) { c["azp"] = 7; }), "n-123", "accepted"},
        {"a nonce mismatch", good_claims(), "n-124", other_sign_in},
        {"a nonce that is a prefix", good_claims(), "n-12", other_sign_in},
        {"no nonce claim", with([](json& c) { c.erase("nonce"); }), "n-123", other_sign_in},
        {"a nonce claim that is a number", with([](json& c) { c["nonce"] = 123; }), "n-123", other_sign_in},
        {"no sub", with([](json& c) { c.erase("sub"); }), "n-123", "no account came back"},
        {"an empty sub", with([](json& c) { c["sub"] = ""; }), "n-123", "no account came back"},
        {"a sub that is a number", with([](json& c) { c["sub"] = 12; }), "n-123", "no account came back"},
        {"expiry is judged before the issuer", with([](json& c) { c["exp"] = kNow - 61, c["iss"] = "x"; }), "n-123",
         expired},
    };
    for (const auto& c : cases) {
        ExpectedClaims expected = kExpected;
        expected.nonce = c.nonce;
        EXPECT_EQ(reason_of(check_id_claims(c.claims, expected)), c.expected) << c.what;
    }
}

TEST(IdClaims, TheAccountKeepsShortProfileTextsAndOnlyAnHttpsPicture) {
    // kept is empty where the picture is dropped; the account itself is accepted in each row.
    struct Case {
        const char* what;
        json picture;
        std::optional<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"an https picture", "https://pictures.example/a.png", "https://pictures.example/a.png"},
        {"an http picture", "http://pictures.example/a.png", std::nullopt},
        {"a data address", "data:image/png;base64,AAAA", std::nullopt},
        {"a number", 7, std::nullopt},
    };
    for (const auto& c : cases) {
        auto user = check_id_claims(with([&](json& claims) { claims["picture"] = c.picture; }), kExpected);
        ASSERT_TRUE(user.ok()) << c.what;
        EXPECT_EQ(user.value().picture, c.kept) << c.what;
        EXPECT_EQ(user.value().sub, "u-1");
        EXPECT_EQ(user.value().email, "ada@example.com");
    }
    // 250 characters of two bytes each: cut to 200 characters, never inside one.
    std::string long_name;
    for (int i = 0; i < 250; ++i) long_name += "\xC3\xA9";
    auto user = check_id_claims(with([&](json& claims) { claims["name"] = long_name; }), kExpected);
    ASSERT_TRUE(user.ok());
    // 200 characters are 400 of the 500 bytes. A limit counted in bytes would keep only 100
    // characters and fail.
    EXPECT_EQ(user.value().name, long_name.substr(0, 400));
}

TEST(IdClaims, ClockReadingsAtTheEdgesOfTheRangeDoNotOverflow) {
    // The leeway can't simply be added or subtracted at these readings: INT64_MIN + 30 less 60
    // lies 30 below the range, and INT64_MAX - 30 plus 60 lies 30 above it. Signed overflow is
    // undefined in C++, so the comparison may not rely on wrapping.
    for (std::int64_t now : {INT64_MIN, INT64_MIN + 30, INT64_MAX - 30, INT64_MAX}) {
        ExpectedClaims expected = kExpected;
        expected.now = now;
        // With exp and nbf both equal to now, the claims would be valid at an ordinary reading, so
        // a refusal would point to the arithmetic at the edge.
        json claims = with([&](json& c) {
            c["exp"] = now;
            c["nbf"] = now;
        });
        EXPECT_EQ(reason_of(check_id_claims(claims, expected)), "accepted") << now;
    }
}

}  // namespace
