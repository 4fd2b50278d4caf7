// The account service as the program meets it: discovery, keys, the browser sign-in with PKCE,
// codes, refresh-token rotation and revocation, against the real server.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/crypto.hpp"
#include "service/service_harness.hpp"

namespace service_test {
namespace {

// Text that fails to decode becomes an empty string, so a malformed coordinate shows up as a wrong
// size or a failed verification. A JSON value that isn't a string makes get throw instead, which
// fails the test.
std::string b64(const Json& v) { return service::base64url_decode(v.get<std::string>()).value_or(""); }

// Checks an ES256 JWS against a JWK the way any OpenID client would, with OpenSSL alone.
bool es256_verifies(const std::string& token, const Json& jwk) {
    // The signed input is everything before the last dot, still in its encoded form: header, dot
    // and payload exactly as sent. Decoding and re-encoding either part could change the bytes and
    // break a good signature.
    auto dot = token.rfind('.');
    std::string input = token.substr(0, dot);
    auto raw = service::base64url_decode(token.substr(dot + 1));
    // An ES256 signature in a JWS is R followed by S, 32 bytes each with no framing. The size
    // check also guards the read at offset 32 below.
    if (!raw || raw->size() != 64) return false;
    // 0x04 marks an uncompressed point, so the key is 1 + 32 + 32 = 65 bytes. A coordinate with
    // its leading zeros dropped would make the point too short to load.
    std::string point = "\x04" + b64(jwk["x"]) + b64(jwk["y"]);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    // The builder keeps a reference to these bytes until OSSL_PARAM_BLD_to_param runs, so point
    // has to stay alive and unchanged up to there.
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    // Stays null when the key can't be built, for instance from a point that isn't on the curve.
    // The test of pkey further down turns that into a plain false.
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(kctx);
    EVP_PKEY_fromdata(kctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // set0 hands both numbers over to sig, so ECDSA_SIG_free releases them and they must not be
    // freed separately.
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw->data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw->data()) + 32, 32, nullptr));
    // OpenSSL verifies ECDSA signatures in DER form, not as raw R and S. Starting from a null
    // pointer makes i2d_ECDSA_SIG allocate the buffer, which is why OPENSSL_free is due below.
    unsigned char* der = nullptr;
    int der_len = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Both calls are compared with 1 because OpenSSL reports errors as zero or negative values,
    // and a negative one would count as true.
    bool ok = pkey && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
              EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    // Failure and success both pass through here, as the free functions accept null. Nothing after
    // the size check may return early, or these objects leak.
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(kctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return ok;
}

// Index 0 is the header and 1 the claims. For "aa.bb.cc" and index 1, start becomes 3, the next
// dot is at 5, and the two characters "bb" are decoded. The signature isn't checked here. Parsing
// with exceptions off gives a discarded value for bad JSON instead of throwing.
Json jwt_part(const std::string& token, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
    return Json::parse(service::base64url_decode(token.substr(start, token.find('.', start) - start)).value_or(""),
                       nullptr, false);
}

// An unknown kid gives JSON null, so callers can tell a withdrawn key from a published one with
// is_null and is_object.
Json key_for(const Json& jwks, const std::string& kid) {
    for (const auto& k : jwks["keys"])
        if (k["kid"] == kid) return k;
    return nullptr;
}

TEST(AccountService, PrintsOneReadyLineAndPublishesDiscoveryAndKeys) {
    RunningService svc;
    // Without a port no request can succeed, so the test stops here and prints what the server
    // said instead.
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    EXPECT_EQ(svc.first_line(), "mirvane-service listening on " + svc.base() + "\n");
    Json d = json_of(svc.client().Get("/.well-known/openid-configuration"));
    EXPECT_EQ(d["issuer"], svc.base());
    // rfind with position 0 is a "starts with" test. The added slash keeps a base ending in port
    // 500 from matching an address on port 5001.
    for (const char* member : {"authorization_endpoint", "token_endpoint", "jwks_uri", "revocation_endpoint"})
        EXPECT_EQ(d[member].get<std::string>().rfind(svc.base() + "/", 0), 0u) << member;
    EXPECT_EQ(d["code_challenge_methods_supported"], Json::array({"S256"}));
    // The document gives an absolute address while the client wants a path, so the base is cut off
    // the front.
    auto keys = svc.client().Get(d["jwks_uri"].get<std::string>().substr(svc.base().size()));
    Json jwks = json_of(keys);
    ASSERT_TRUE(jwks["keys"].is_array());
    ASSERT_FALSE(jwks["keys"].empty());
    for (const auto& k : jwks["keys"]) {
        EXPECT_EQ(k["kty"], "EC");
        EXPECT_EQ(k["crv"], "P-256");
        EXPECT_TRUE(k["kid"].is_string());
        EXPECT_EQ(b64(k["x"]).size(), 32u);
        EXPECT_EQ(b64(k["y"]).size(), 32u);
        // In an EC key "d" is the private value; publishing it would let anybody sign tokens.
        EXPECT_FALSE(k.contains("d"));
    }
}

TEST(AccountService, BrowserSignInWithPkceGivesTokensThatTheDriveAndTheKeySetAccept) {
    // The appendix B example of RFC 7636 holds for our S256 and is what the flow below sends.
    EXPECT_EQ(service::pkce_s256(kVerifier), kChallenge);
    RunningService svc;
    signup(svc, "ann@example.com", "correct horse", "Ann Example");

    auto page = open_sign_in_page(svc);
    EXPECT_FALSE(page.request.empty());
    EXPECT_NE(page.cookie.find("="), std::string::npos);
    // The capitals and the trailing space differ from the address signed up with, so this passes
    // only if the service normalises it. The email claim below expects the plain lower-case form.
    auto r = submit_sign_in(svc, page, "Ann@Example.com ", "correct horse");
    ASSERT_TRUE(r);
    // 303 makes the browser fetch the redirect with GET, so the form holding the password isn't
    // posted on to the program.
    ASSERT_EQ(r->status, 303);
    auto back = callback_params(r);
    EXPECT_EQ(r->get_header_value("location").rfind(std::string(kRedirect) + "?", 0), 0u);
    EXPECT_EQ(param(back, "state"), "st4te");
    EXPECT_EQ(param(back, "iss"), svc.base());
    std::string code = param(back, "code");
    ASSERT_FALSE(code.empty());

    auto t = trade_code(svc, code);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->status, 200) << t->body;
    Json tokens = json_of(t);
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_TRUE(tokens["expires_in"].is_number_integer());
    ASSERT_TRUE(tokens["refresh_token"].is_string());
    std::string id_token = tokens["id_token"];
    Json header = jwt_part(id_token, 0);
    Json claims = jwt_part(id_token, 1);
    EXPECT_EQ(header["alg"], "ES256");
    Json jwks = json_of(svc.client().Get("/oauth/jwks"));
    // The key is chosen by the token's own kid, so the check still holds when several keys are
    // published.
    Json key = key_for(jwks, header["kid"]);
    ASSERT_TRUE(key.is_object());
    EXPECT_TRUE(es256_verifies(id_token, key));
    std::string flipped = id_token;
    // The last character is left alone on purpose: 64 bytes take 86 base64url characters, and the
    // final one carries only 2 signature bits and 4 spare ones. The one before it carries six real
    // bits, so changing it surely alters the signature.
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(es256_verifies(flipped, key));
    EXPECT_EQ(claims["iss"], svc.base());
    EXPECT_EQ(claims["aud"], kClientId);
    EXPECT_EQ(claims["nonce"], "n0nce");
    EXPECT_EQ(claims["email"], "ann@example.com");
    EXPECT_EQ(claims["name"], "Ann Example");
    EXPECT_TRUE(claims["sub"].is_string());
    EXPECT_GT(claims["exp"].get<long long>(), claims["iat"].get<long long>());

    auto usage = svc.client().Get("/api/apps/v1/drive/usage", bearer(tokens["access_token"]));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->status, 200);

    // Nothing secret reaches the log: not the password, the code or any token.
    std::string log = svc.log();
    // An empty entry would be found at position 0 and fail, so a missing value can't slip through
    // as a pass.
    for (std::string secret : {std::string("correct horse"), code, tokens["access_token"].get<std::string>(),
                               tokens["refresh_token"].get<std::string>(), id_token, page.csrf})
        EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST(AccountService, CodesAreSingleUseShortLivedAndBoundToTheVerifier) {
    RunningService svc;
    signup(svc, "c@example.com", "correct horse");

    // Used twice: refused, and the tokens the first use gave are taken back.
    std::string code = browser_code(svc, "c@example.com", "correct horse");
    Json first = json_of(trade_code(svc, code));
    ASSERT_TRUE(first["access_token"].is_string());
    auto again = trade_code(svc, code);
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(json_of(again)["error"], "invalid_grant");
    // The access token is tried as well as the refresh token, since it would otherwise go on
    // working until it expired.
    EXPECT_EQ(svc.client().Get("/api/apps/v1/drive/usage", bearer(first["access_token"]))->status, 401);
    EXPECT_EQ(json_of(refresh(svc, first["refresh_token"]))["error"], "invalid_grant");

    // A wrong verifier spends the code.
    code = browser_code(svc, "c@example.com", "correct horse");
    // 43 characters is the shortest verifier PKCE allows, so this one is well formed and is
    // refused for not matching. The next line sends the right verifier and still fails, because
    // the code is already spent.
    EXPECT_EQ(json_of(trade_code(svc, code, std::string(43, 'a')))["error"], "invalid_grant");
    EXPECT_EQ(json_of(trade_code(svc, code))["error"], "invalid_grant");

    // Valid for 60 seconds (the margin is for a busy machine, where the real clock moves on too).
    code = browser_code(svc, "c@example.com", "correct horse");
    svc.advance_clock(50);
    EXPECT_EQ(trade_code(svc, code)->status, 200);
    // The trade above used up the earlier code, so the expiry case needs a fresh one; otherwise it
    // would be refused for reuse and prove nothing about time.
    code = browser_code(svc, "c@example.com", "correct horse");
    svc.advance_clock(61);
    EXPECT_EQ(json_of(trade_code(svc, code))["error"], "invalid_grant");
}

TEST(AccountService, AuthorizationRequestsWithoutS256OrWithAForeignRedirectAreRefused) {
    RunningService svc;
    struct Case {
        std::string query;
        int status;
        std::string error;  // in the redirect; empty when the service must not redirect at all
    };
    // The first two rows have a good client and redirect, so the error can travel back to the
    // program. In the others the client or the redirect itself is in doubt, and redirecting would
    // send the browser to an address nobody vouched for. The fifth row adds a second redirect_uri
    // to an otherwise good query.
    const Case cases[] = {
        {authorize_query(kChallenge, "plain"), 302, "invalid_request"},
        {authorize_query("", "S256"), 302, "invalid_request"},
        {authorize_query(kChallenge, "S256", "https://evil.example/callback"), 400, ""},
        {authorize_query(kChallenge, "S256", "http://127.0.0.1:5555/other"), 400, ""},
        {authorize_query() + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A6666%2Fcallback", 400, ""},
        {"/oauth/authorize?" + form({{"response_type", "code"}, {"client_id", "mvn_someoneelse00000000000"},
                                     {"redirect_uri", kRedirect}}),
         400, ""},
    };
    for (const auto& c : cases) {
        auto r = svc.client().Get(c.query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.query;
        if (c.error.empty()) {
            EXPECT_FALSE(r->has_header("location")) << c.query;
        } else {
            EXPECT_EQ(param(callback_params(r), "error"), c.error) << c.query;
            EXPECT_EQ(param(callback_params(r), "state"), "st4te");
        }
    }
}

TEST(AccountService, TheSignInFormRefusesForeignPostsAndEscapesWhatItShowsAgain) {
    RunningService svc;
    signup(svc, "f@example.com", "correct horse");
    auto page = open_sign_in_page(svc);

    // Without the cookie that came with the page, or with another page's token: refused.
    SignInPage no_cookie = page;
    // Keeps the cookie's name and the equals sign and replaces only the value, so the service sees
    // a cookie that is present but wrong.
    no_cookie.cookie = page.cookie.substr(0, page.cookie.find('=') + 1) + std::string(32, 'x');
    EXPECT_EQ(submit_sign_in(svc, no_cookie, "f@example.com", "correct horse")->status, 403);
    SignInPage wrong_request = page;
    wrong_request.request = "nope";
    EXPECT_EQ(submit_sign_in(svc, wrong_request, "f@example.com", "correct horse")->status, 400);
    // Another page's cookie and token do not unlock this page.
    SignInPage other = open_sign_in_page(svc);
    SignInPage crossed = page;
    // The cookie and token match each other here, so comparing just those two would let the post
    // through. The 403 shows that they are also tied to the page's request.
    crossed.csrf = other.csrf;
    crossed.cookie = other.cookie;
    EXPECT_EQ(submit_sign_in(svc, crossed, "f@example.com", "correct horse")->status, 403);

    // A failed sign-in shows the form again with the address that was typed, which is where
    // unescaped markup would come out.
    auto r = submit_sign_in(svc, page, "<script>x</script>@example.com", "wrong");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body.find("<script>"), std::string::npos);
    EXPECT_NE(r->body.find("&lt;script&gt;"), std::string::npos);
    // A second barrier: under this policy the browser runs no script even if some markup got past
    // the escaping.
    EXPECT_NE(r->get_header_value("content-security-policy").find("default-src 'none'"), std::string::npos);

    // Cancel goes back to the program with access_denied.
    auto cancel = post_form(svc, "/oauth/authorize",
                            {{"request", page.request}, {"csrf", page.csrf}, {"action", "cancel"}},
                            {{"Cookie", page.cookie}});
    // The same page has been through several refused posts by now, so this also shows that a
    // failed attempt doesn't use up its request.
    EXPECT_EQ(param(callback_params(cancel), "error"), "access_denied");
}

TEST(AccountService, RefreshTokensRotateAndAReusedOneEndsTheWholeFamily) {
    RunningService svc;
    Json first = drive_tokens(svc);
    Json second = json_of(refresh(svc, first["refresh_token"]));
    ASSERT_TRUE(second["refresh_token"].is_string());
    EXPECT_NE(second["refresh_token"], first["refresh_token"]);
    EXPECT_NE(second["access_token"], first["access_token"]);
    EXPECT_TRUE(second["id_token"].is_string());
    EXPECT_EQ(svc.client().Get("/api/apps/v1/drive/usage", bearer(second["access_token"]))->status, 200);

    auto reuse = refresh(svc, first["refresh_token"]);
    EXPECT_EQ(reuse->status, 400);
    EXPECT_EQ(json_of(reuse)["error"], "invalid_grant");
    // This refresh token has not been used before, so its refusal can only come from the replay of
    // the first one.
    EXPECT_EQ(json_of(refresh(svc, second["refresh_token"]))["error"], "invalid_grant");
    EXPECT_EQ(svc.client().Get("/api/apps/v1/drive/usage", bearer(second["access_token"]))->status, 401);
}

TEST(AccountService, RevocationEndsTheSessionAndAnswersAlikeForUnknownTokens) {
    RunningService svc;
    Json tokens = drive_tokens(svc);
    auto revoke = [&](const std::string& token) {
        return post_form(svc, "/oauth/revoke",
                         {{"client_id", kClientId}, {"token", token}, {"token_type_hint", "refresh_token"}});
    };
    EXPECT_EQ(revoke(tokens["refresh_token"])->status, 200);
    EXPECT_EQ(json_of(refresh(svc, tokens["refresh_token"]))["error"], "invalid_grant");
    // Only the refresh token was sent for revocation, yet the access token issued with it must
    // stop working too.
    EXPECT_EQ(svc.client().Get("/api/apps/v1/drive/usage", bearer(tokens["access_token"]))->status, 401);
    // The answer matches the one for a real token, so a caller can't learn from it whether a token
    // exists.
    EXPECT_EQ(revoke("never-handed-out")->status, 200);
}

TEST(AccountService, RepeatedWrongPasswordsAreSlowedPerAccountAndPerAddress) {
    RunningService svc;
    signup(svc, "r@example.com", "correct horse");
    auto page = open_sign_in_page(svc);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(submit_sign_in(svc, page, "r@example.com", "wrong")->status, 401);
    // The sixth attempt has the right password and is still refused, so the limit is applied
    // whatever the password is.
    auto limited = submit_sign_in(svc, page, "r@example.com", "correct horse");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_GT(std::stoi(limited->get_header_value("retry-after")), 0);
    // The web site's login shares the count.
    auto site = post_json(svc, "/api/account/login", {{"email", "r@example.com"}, {"password", "correct horse"}});
    EXPECT_EQ(site->status, 429);
    EXPECT_TRUE(json_of(site)["error"].is_string());

    // After 900 seconds the account is open again, and the successful sign-in below shows it
    // before the address limit is tried.
    svc.advance_clock(15 * 60);
    EXPECT_EQ(submit_sign_in(svc, open_sign_in_page(svc), "r@example.com", "correct horse")->status, 303);

    // Twenty failures from one address, spread over accounts, close that address too.
    for (int i = 0; i < 20; ++i)
        post_json(svc, "/api/account/login", {{"email", "x" + std::to_string(i) + "@example.com"}, {"password", "no"}});
    // Each of the twenty accounts failed only once, below the five that close an account, and this
    // one has just signed in. The 429 therefore comes from the count for the address.
    EXPECT_EQ(post_json(svc, "/api/account/login", {{"email", "r@example.com"}, {"password", "correct horse"}})->status,
              429);
}

TEST(AccountService, ARotatedKeyStaysPublishedWhileItsTokensLive) {
    RunningService svc;
    Json before = drive_tokens(svc);
    std::string old_kid = jwt_part(before["id_token"], 0)["kid"];
    // 31 days is long enough for the service to change its signing key, which the different kid
    // below confirms.
    svc.advance_clock(31LL * 24 * 3600);
    Json after = json_of(trade_code(svc, browser_code(svc, "drive@example.com", "correct horse")));
    std::string new_kid = jwt_part(after["id_token"], 0)["kid"];
    EXPECT_NE(new_kid, old_kid);
    Json jwks = json_of(svc.client().Get("/oauth/jwks"));
    // A client that still holds a token signed with the old key can go on verifying it after the
    // change.
    EXPECT_TRUE(key_for(jwks, old_kid).is_object());
    EXPECT_TRUE(es256_verifies(after["id_token"], key_for(jwks, new_kid)));
    // Three more hours outlast the old key's overlap but don't bring on another rotation, so the
    // new key must remain. The key set is fetched again because the earlier copy is only a
    // snapshot.
    svc.advance_clock(3 * 3600);
    jwks = json_of(svc.client().Get("/oauth/jwks"));
    EXPECT_TRUE(key_for(jwks, old_kid).is_null());
    EXPECT_TRUE(key_for(jwks, new_kid).is_object());
}

}  // namespace
}  // namespace service_test
