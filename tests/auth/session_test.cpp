// The ID-token check against tokens signed here, with discovery and the key set served from
// 127.0.0.1, plus the PKCE vector and the small helpers the check relies on.
#include "auth/session.hpp"

#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include "auth/jwt.hpp"
#include "core/atomic.hpp"
#include "core/form_text.hpp"
#include "support/stand_in_http.hpp"
#include "support/temp_folder.hpp"

namespace {

using mirvane_lib::auth::base64url_encode;
using nlohmann::json;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Big-endian with no leading zeros, which is the form a JWK wants for the RSA numbers n and e; an
// exponent of 65537 gives the three bytes 01 00 01. It doesn't suit EC coordinates, whose width is
// fixed.
std::string bn_bytes(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    // With bn still null, OpenSSL allocates the number and the caller owns it, hence the BN_free
    // below.
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

// A signing key of the test's own, with its public JWK.
struct TestKey {
    // Chooses both the shape of the JWK and the form of the signature. The token's header is
    // written separately by the caller, so a test can let the two disagree.
    std::string alg;
    std::string kid;
    Pkey key;

    static TestKey ec(std::string kid) { return {"ES256", std::move(kid), Pkey(EVP_EC_gen("P-256"))}; }
    static TestKey rsa(std::string kid, unsigned bits = 2048) {
        return {"RS256", std::move(kid), Pkey(EVP_RSA_gen(bits))};
    }

    // The uncompressed point: one marker byte 04, then x and y of 32 bytes each, 65 in all. The
    // HS256 row uses it whole as the HMAC secret.
    std::string public_point() const {
        unsigned char point[65];
        std::size_t len = 0;
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len);
        return std::string(reinterpret_cast<char*>(point), len);
    }

    json jwk() const {
        if (alg == "ES256") {
            std::string p = public_point();
            // The marker is skipped, so x starts at 1 and y at 33. Cutting the point keeps leading
            // zeros, where bn_bytes would now and then give a coordinate shorter than 32 bytes.
            return {{"kty", "EC"}, {"crv", "P-256"}, {"kid", kid}, {"x", base64url_encode(p.substr(1, 32))},
                    {"y", base64url_encode(p.substr(33, 32))}};
        }
        return {{"kty", "RSA"}, {"kid", kid}, {"n", base64url_encode(bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_N))},
                {"e", base64url_encode(bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_E))}};
    }

    std::string sign(const std::string& input) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get());
        std::size_t len = 0;
        // Without a buffer this call only reports the largest size the signature can have. A
        // DER-encoded ECDSA signature varies in length, so the string is cut to the real size
        // after the second call.
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        std::string der(len, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        der.resize(len);
        EVP_MD_CTX_free(ctx);
        if (alg == "RS256") return der;
        // JOSE wants r and s as two 32-byte numbers, not DER.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets p, which isn't
        // needed afterwards.
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        std::string raw(64, '\0');
        // Pads on the left with zeros: about one r in 256 begins with a zero byte, and without
        // padding its bytes would shift and spoil the signature. r and s still belong to sig, so
        // only sig is freed.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(sig);
        return raw;
    }
};

// The signature covers this encoded text and not the JSON itself, so a token has to carry exactly
// the string that was signed.
std::string signing_input(const json& header, const json& claims) {
    return base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
}

std::string make_token(const TestKey& key, const json& header, const json& claims) {
    std::string input = signing_input(header, claims);
    return input + "." + base64url_encode(key.sign(input));
}

constexpr std::int64_t kNow = 1'900'000'000;

// The account service's discovery document and key set on 127.0.0.1, counting key-set fetches.
class KeyService {
public:
    // The handler calls base() when a request arrives and not while the members are being set up,
    // because the port is known only once server_ exists.
    explicit KeyService(json keys)
        : keys_(std::move(keys)), server_([this](const std::string& path, int fd, const std::atomic<bool>&) {
              using test_support::StandInHttp;
              if (path == "/.well-known/openid-configuration") {
                  // A trailing "/" on the issuer is accepted by discovery.
                  json doc = {{"issuer", base() + "/"}, {"authorization_endpoint", base() + "/oauth/authorize"},
                              {"token_endpoint", base() + "/oauth/token"}, {"jwks_uri", base() + "/oauth/jwks"}};
                  StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", doc.dump()));
              } else if (path == "/oauth/jwks") {
                  ++key_fetches;
                  // The test can call set_keys while a request is being answered, so both sides
                  // take the lock around keys_.
                  std::lock_guard hold(lock_);
                  StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", json{{"keys", keys_}}.dump()));
              } else {
                  StandInHttp::send_all(fd, StandInHttp::answer(404, "Not Found", ""));
              }
          }) {}

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    // Changes what the next fetch returns; a key set already cached in a SignInState stays as it
    // was until that state fetches again.
    void set_keys(json keys) {
        std::lock_guard hold(lock_);
        keys_ = std::move(keys);
    }
    std::atomic<int> key_fetches{0};

private:
    // Members are built in order of declaration and destroyed in reverse, so with server_ last the
    // lock, the keys and the counter exist before the server starts and are still there while it
    // shuts down.
    std::mutex lock_;
    json keys_;
    test_support::StandInHttp server_;
};

// The order of the members matters: service publishes the key made just before it, and the
// constructor needs both the service's address and the folder.
struct Fixture {
    TestKey ec = TestKey::ec("k1");
    KeyService service{json::array({ec.jwk()})};
    test_support::TempFolder data;
    mirvane_lib::auth::SignInState state;

    // The base is given with two trailing slashes while iss in claims() has none. The good token
    // is accepted all the same, so those slashes must not count when the issuer is compared.
    Fixture() { mirvane_lib::auth::init_sign_in_state(state, service.base() + "//", data.path()); }

    json header() const { return {{"alg", "ES256"}, {"kid", "k1"}, {"typ", "JWT"}}; }
    json claims() const {
        return {{"iss", service.base()}, {"aud", mirvane_lib::auth::built_in_client_id()}, {"sub", "user-1"},
                {"exp", kNow + 600}, {"iat", kNow}, {"nonce", "n-123"}, {"name", "Ada"}, {"email", "ada@example.com"}};
    }
};

std::string reason_of(const mirvane_lib::Result<mirvane_lib::auth::User>& result) {
    if (result.ok()) return "accepted";
    if (result.error().kind != mirvane_lib::ErrorKind::sign_in) return "other error";
    return result.error().text;
}

TEST(IdToken, RefusesEveryTokenNotMadeByTheServiceForThisSignIn) {
    Fixture f;
    const std::string client = mirvane_lib::auth::built_in_client_id();
    const std::string good = make_token(f.ec, f.header(), f.claims());
    std::string flipped = good;
    // A 64-byte signature takes 86 characters, and the last one carries 2 bits of it plus 4 that
    // must be zero. Changing that one could give "garbled" instead; the third from the end holds
    // six signature bits, so the token still decodes and fails on the signature.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';

    // A token signed with HMAC keyed by the public key's bytes, the classic algorithm confusion.
    json hs_header = {{"alg", "HS256"}, {"kid", "k1"}};
    std::string hs_input = signing_input(hs_header, f.claims());
    std::string secret = f.ec.public_point();
    unsigned char mac[32];
    unsigned mac_len = 0;
    // The MAC is correct for this secret, so a check that simply followed the header's alg would
    // accept the token.
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(hs_input.data()), hs_input.size(), mac, &mac_len);
    std::string hs_token = hs_input + "." + base64url_encode(std::string(reinterpret_cast<char*>(mac), mac_len));

    // The change is made before signing, so the signature stays valid and the claims alone decide.
    auto with_claims = [&](const std::function<void(json&)>& change) {
        json c = f.claims();
        change(c);
        return make_token(f.ec, f.header(), c);
    };
    // The signature is still ES256 by the EC key, whatever alg the header names.
    auto with_header = [&](const std::function<void(json&)>& change) {
        json h = f.header();
        change(h);
        return make_token(f.ec, h, f.claims());
    };
    // The last row puts an "=" at the end of this token's header piece. The header is 38 bytes and
    // encodes to 51 characters, so one "=" is exactly the padding standard Base64 would add, and
    // it is refused nonetheless.
    std::string padded_claims = with_claims([](json& c) { c["pad"] = "x"; });

    struct Case {
        const char* what;
        std::string token;
        std::optional<std::string> nonce;
        std::string expected;
    };
    // The none row ends in a dot so that it still has three pieces and is refused for its
    // algorithm, not as garbled. A jku is refused even though the signature is good, while a crit
    // of null does no harm. In the size row the pad alone takes more than 21,000 characters once
    // encoded.
    const std::vector<Case> cases = {
        {"a good token", good, "n-123", "accepted"},
        {"a good token without a nonce to check", good, std::nullopt, "accepted"},
        {"alg none with no signature", signing_input({{"alg", "none"}, {"kid", "k1"}}, f.claims()) + ".", "n-123",
         "the answer wasn't signed by Dorvenix"},
        {"HS256 keyed with the public key", hs_token, "n-123", "the answer wasn't signed by Dorvenix"},
        {"a flipped signature bit", flipped, "n-123", "the answer wasn't signed by Dorvenix"},
        {"an RS256 header over the EC key", with_header([](json& h) { h["alg"] = "RS256"; }), "n-123",
         "the answer wasn't signed by Dorvenix"},
        {"a jku naming its own key set", with_header([](json& h) { h["jku"] = "https://evil.example/jwks"; }),
         "n-123", "the answer wasn't signed by Dorvenix"},
        {"a crit that is null", with_header([](json& h) { h["crit"] = nullptr; }), "n-123", "accepted"},
        {"exp exactly at the leeway", with_claims([](json& c) { c["exp"] = kNow - 60; }), "n-123", "accepted"},
        {"exp one second beyond the leeway", with_claims([](json& c) { c["exp"] = kNow - 61; }), "n-123",
         "the answer had expired"},
        {"exp with a fraction", with_claims([](json& c) { c["exp"] = kNow + 600.5; }), "n-123",
         "the answer had expired"},
        {"no exp", with_claims([](json& c) { c.erase("exp"); }), "n-123", "the answer had expired"},
        {"exp beyond the signed 64-bit range", with_claims([](json& c) { c["exp"] = 18446744073709551615ull; }),
         "n-123", "the answer had expired"},
        {"nbf exactly at the leeway", with_claims([](json& c) { c["nbf"] = kNow + 60; }), "n-123", "accepted"},
        {"nbf one second beyond the leeway", with_claims([](json& c) { c["nbf"] = kNow + 61; }), "n-123",
         "the answer wasn't signed by Dorvenix"},
        {"iss with a trailing slash", with_claims([&](json& c) { c["iss"] = f.service.base() + "/"; }), "n-123",
         "the answer came from someone else"},
        {"iss of another origin", with_claims([](json& c) { c["iss"] = "https://evil.example"; }), "n-123",
         "the answer came from someone else"},
        {"aud as a list that names us", with_claims([&](json& c) { c["aud"] = json::array({"other", client}); }),
         "n-123", "accepted"},
        {"aud as a list without us", with_claims([](json& c) { c["aud"] = json::array({"other", "mvn_another"}); }),
         "n-123", "the answer was for another app"},
        {"aud as a number", with_claims([](json& c) { c["aud"] = 7; }), "n-123", "the answer was for another app"},
        {"azp of another app", with_claims([](json& c) { c["azp"] = "mvn_another"; }), "n-123",
         "the answer was for another app"},
        {"azp that is a number", with_claims([](json& c) { c["azp"] = 7; }), "n-123", "accepted"},
        {"a nonce mismatch", good, "n-124", "the answer doesn't belong to this sign-in"},
        {"no nonce claim", with_claims([](json& c) { c.erase("nonce"); }), "n-123",
         "the answer doesn't belong to this sign-in"},
        {"an empty sub", with_claims([](json& c) { c["sub"] = ""; }), "n-123", "no account came back"},
        {"a token over the size limit", with_claims([](json& c) { c["pad"] = std::string(16400, 'x'); }), "n-123",
         "the answer was garbled"},
        {"two pieces", good.substr(0, good.rfind('.')), "n-123", "the answer was garbled"},
        {"four pieces", good + ".AAAA", "n-123", "the answer was garbled"},
        {"padding in a piece", padded_claims.substr(0, padded_claims.find('.')) + "=" +
                                   padded_claims.substr(padded_claims.find('.')),
         "n-123", "the answer was garbled"},
    };
    // The rows share one state, so the keys fetched for the first row that needs them serve the
    // rest.
    for (const auto& c : cases) {
        EXPECT_EQ(reason_of(mirvane_lib::auth::verify_id_token_at(f.state, c.token, c.nonce, kNow)), c.expected)
            << c.what;
    }
    // A second fetch would mean that a failed check on a known kid goes back to the service,
    // though only an unknown kid calls for that.
    EXPECT_EQ(f.service.key_fetches, 1) << "every token named the cached key";
}

TEST(IdToken, AnRs256KeyOfTheSetChecksItsTokens) {
    Fixture f;
    TestKey rsa = TestKey::rsa("r1");
    // The set has to be replaced before the first check, because the state caches it on first use.
    // The EC key stays first in the list, so simply taking the first key would fail.
    f.service.set_keys(json::array({f.ec.jwk(), rsa.jwk()}));
    json h = {{"alg", "RS256"}, {"kid", "r1"}};
    auto accepted = mirvane_lib::auth::verify_id_token_at(f.state, make_token(rsa, h, f.claims()), "n-123", kNow);
    ASSERT_TRUE(accepted.ok()) << reason_of(accepted);
    EXPECT_EQ(accepted->sub, "user-1");
}

TEST(IdToken, AnUnknownKidFetchesTheKeySetOnceMoreThenRefuses) {
    Fixture f;
    // Fills the cache, so that the next fetch can only be due to the unknown kid.
    ASSERT_TRUE(mirvane_lib::auth::verify_id_token_at(f.state, make_token(f.ec, f.header(), f.claims()), "n-123",
                                                      kNow).ok());
    ASSERT_EQ(f.service.key_fetches, 1);

    // Its signatures are valid; what it lacks is a place in the published set.
    TestKey stranger = TestKey::ec("k9");
    json h = {{"alg", "ES256"}, {"kid", "k9"}};
    std::string token = make_token(stranger, h, f.claims());
    EXPECT_EQ(reason_of(mirvane_lib::auth::verify_id_token_at(f.state, token, "n-123", kNow)),
              "the answer wasn't signed by Dorvenix");
    EXPECT_EQ(f.service.key_fetches, 2);

    // After a rotation the new key is found by that one refetch, and later tokens use the cache.
    f.service.set_keys(json::array({f.ec.jwk(), stranger.jwk()}));
    // k9 is still missing from the cache, so the same token causes another fetch, even at the same
    // clock reading as the refusal: an earlier miss doesn't block a later try.
    EXPECT_EQ(reason_of(mirvane_lib::auth::verify_id_token_at(f.state, token, "n-123", kNow)), "accepted");
    EXPECT_EQ(reason_of(mirvane_lib::auth::verify_id_token_at(f.state, token, "n-123", kNow)), "accepted");
    EXPECT_EQ(f.service.key_fetches, 3);
}

TEST(IdToken, KeepsOnlyShortProfileTextsAndHttpsPictures) {
    Fixture f;
    json c = f.claims();
    // A name that is too long is cut and not refused, and a missing email is no error.
    c["name"] = std::string(300, 'n');
    c["picture"] = "http://pictures.example/a.png";
    c.erase("email");
    auto user = mirvane_lib::auth::verify_id_token_at(f.state, make_token(f.ec, f.header(), c), "n-123", kNow);
    ASSERT_TRUE(user.ok()) << reason_of(user);
    EXPECT_EQ(user->name, std::string(200, 'n'));
    EXPECT_FALSE(user->picture.has_value());
    // Fields without a value are left out instead of written as null. sub comes before name, so
    // the result isn't sorted by key as a plain nlohmann json object would be.
    EXPECT_EQ(mirvane_lib::auth::user_to_json(*user).dump(), R"({"sub":"user-1","name":")" + std::string(200, 'n') + R"("})");
}

TEST(IdToken, AnEs256KeyWithAShortCoordinateChecksNothing) {
    TestKey ec = TestKey::ec("k1");
    json key = ec.jwk();
    key["x"] = base64url_encode(std::string(31, '\x01'));
    // No kid is needed, because verify_signature is handed the key directly and no key set is
    // searched.
    std::string input = signing_input({{"alg", "ES256"}}, {{"sub", "a"}});
    auto jwt = mirvane_lib::auth::parse_jwt(input + "." + base64url_encode(ec.sign(input)));
    ASSERT_TRUE(jwt.has_value());
    // Shows that the token and its signature are good, so the refusal below is due to the 31-byte
    // x alone.
    EXPECT_TRUE(mirvane_lib::auth::verify_signature(*jwt, ec.jwk(), "ES256"));
    EXPECT_FALSE(mirvane_lib::auth::verify_signature(*jwt, key, "ES256"));
}

TEST(Discovery, RefusesAnIssuerOtherThanTheBaseAndAnInsecureBase) {
    test_support::TempFolder data;
    mirvane_lib::auth::SignInState insecure;
    mirvane_lib::auth::init_sign_in_state(insecure, "http://accounts.example", data.path());
    auto refused = mirvane_lib::auth::fetch_discovery(insecure);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), mirvane_lib::AppError::sign_in("the sign-in address isn't secure"));

    KeyService service(json::array());
    mirvane_lib::auth::SignInState other;
    // The same server named by another loopback spelling: the issuer it announces differs.
    std::string base = service.base();
    // Takes the port after the last colon, so both names lead to the same port. localhost passes
    // as secure, which leaves the issuer as the thing to object to.
    mirvane_lib::auth::init_sign_in_state(other, "http://localhost:" + base.substr(base.rfind(':') + 1), data.path());
    auto mismatch = mirvane_lib::auth::fetch_discovery(other);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error(), mirvane_lib::AppError::sign_in("the provider says it is someone else"));
    // A refused document must not stay in the state, or a later call could use its endpoints.
    EXPECT_FALSE(other.discovery.has_value());
}

TEST(SessionHelpers, SecureAddressesAreHttpsOrPlainHttpOnTheLoopbackName) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://accounts.example", true},   {"https://accounts.example:8443/x", true},
        {"http://127.0.0.1", true},           {"http://127.0.0.1:8740/callback", true},
        {"http://localhost:1", true},         {"http://[::1]:9/x", true},
        {"http://127.0.0.2", false},          {"http://accounts.example", false},
        {"ftp://127.0.0.1", false},           {"not an address", false},
    };
    for (const auto& [address, secure] : cases) EXPECT_EQ(mirvane_lib::auth::is_secure_address(address), secure) << address;
}

TEST(SessionHelpers, Base64urlRefusesPaddingAndStrayBits) {
    EXPECT_EQ(mirvane_lib::auth::base64url_decode("YWI"), "ab");
    EXPECT_FALSE(mirvane_lib::auth::base64url_decode("YWI=").has_value());
    EXPECT_FALSE(mirvane_lib::auth::base64url_decode("YWJ").has_value());  // non-zero trailing bits
    // + and / belong to standard Base64; the URL alphabet has - and _ in their place.
    EXPECT_FALSE(mirvane_lib::auth::base64url_decode("YW+/").has_value());
    EXPECT_FALSE(mirvane_lib::auth::base64url_decode("Y").has_value());
}

TEST(SessionHelpers, ServiceErrorsReadTheirStatusOrTheirText) {
    using mirvane_lib::AppError;
    // With no JSON to read, the status alone decides. 401, 412 and 507 have errors of their own,
    // while 500 is reported by its number.
    EXPECT_EQ(mirvane_lib::auth::parse_service_error(401, nullptr), AppError::signed_out());
    EXPECT_EQ(mirvane_lib::auth::parse_service_error(412, nullptr), AppError::conflict());
    EXPECT_EQ(mirvane_lib::auth::parse_service_error(507, nullptr), AppError::drive_full());
    EXPECT_EQ(mirvane_lib::auth::parse_service_error(500, nullptr), AppError::server("500"));
    // The description wins over the error code and is cut from 130 characters to 120.
    EXPECT_EQ(mirvane_lib::auth::parse_service_error(400, json{{"error", "bad"}, {"error_description", std::string(130, 'd')}}),
              AppError::server(std::string(120, 'd')));
}

TEST(ClientId, AFileOverridesTheDefaultOnlyWhenItsTextIsAcceptable) {
    // Only the first file is taken, with its newline trimmed. The others are too short, carry the
    // wrong prefix or contain a space, and lead to the built-in identifier instead of an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mvn_NewClientId123\n", "mvn_NewClientId123"},
        {"mvn_short", mirvane_lib::auth::built_in_client_id()},
        {"abc_NewClientId123", mirvane_lib::auth::built_in_client_id()},
        {"mvn_New ClientId123", mirvane_lib::auth::built_in_client_id()},
    };
    for (const auto& [file, expected] : cases) {
        test_support::TempFolder data;
        ASSERT_TRUE(mirvane_lib::write_file_atomic(data / "client-id", file).ok());
        mirvane_lib::auth::SignInState state;
        mirvane_lib::auth::init_sign_in_state(state, "http://127.0.0.1:1", data.path());
        EXPECT_EQ(mirvane_lib::auth::load_client_id(state), expected) << file;
    }
}

}  // namespace

namespace {

TEST(TokenRequest, RefusedAndUnreadableAnswersBecomeTheirErrors) {
    using mirvane_lib::AppError;
    struct Case {
        int status;
        std::string body;
        mirvane_lib::Result<std::string> expected;  // the access token, or the error
    };
    // A 400 with invalid_grant becomes signed_out, while the other 400 passes on its description.
    // The same unreadable body has two outcomes: with 500 it is a server error without a reason,
    // with 200 it is bad data. An expires_in of 1.5 spoils the whole answer, though the access
    // token is there.
    const std::vector<Case> cases = {
        {200, R"({"access_token":"at-1","expires_in":10})", std::string("at-1")},
        {400, R"({"error":"invalid_grant"})", AppError::signed_out()},
        {400, R"({"error":"invalid_request","error_description":"the code was odd"})", AppError::server("the code was odd")},
        {500, "not json", AppError::server("no reason given")},
        {200, "not json", mirvane_lib::bad_data_error()},
        {200, R"({"access_token":"at-1","expires_in":1.5})", mirvane_lib::bad_data_error()},
    };
    for (const auto& c : cases) {
        // The handler refers to the very server being constructed. That works because it asks for
        // the port only when a request arrives, and the test sends the first one after the
        // constructor has returned.
        test_support::StandInHttp server([&](const std::string& path, int fd, const std::atomic<bool>&) {
            using test_support::StandInHttp;
            if (path == "/.well-known/openid-configuration") {
                std::string base = "http://127.0.0.1:" + std::to_string(server.port());
                json doc = {{"issuer", base}, {"authorization_endpoint", base + "/a"}, {"token_endpoint", base + "/t"},
                            {"jwks_uri", base + "/k"}};
                StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", doc.dump()));
            } else {
                // Whatever path isn't discovery gets the row's answer, and that includes the token
                // endpoint /t. The posted form isn't looked at here.
                StandInHttp::send_all(fd, StandInHttp::answer(c.status, "X", c.body));
            }
        });
        test_support::TempFolder data;
        mirvane_lib::auth::SignInState state;
        mirvane_lib::auth::init_sign_in_state(state, "http://127.0.0.1:" + std::to_string(server.port()), data.path());
        auto answer = mirvane_lib::auth::request_tokens(state, {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}});
        // Stops the test on a mismatch, since the branches below read the value or the error from
        // both results.
        ASSERT_EQ(answer.ok(), c.expected.ok()) << c.body;
        if (answer.ok()) {
            EXPECT_EQ(answer->access_token, *c.expected);
        } else {
            EXPECT_EQ(answer.error(), c.expected.error()) << c.body;
        }
    }
}

TEST(TokenRequest, TheFormStartsWithTheClientAndEncodesSpacesAsPlus) {
    // The fields keep the order they are given in. An & left as it is would split r into two
    // fields, so it becomes %26.
    EXPECT_EQ(mirvane_lib::form_encode({{"client_id", "mvn_x"}, {"scope", "openid profile"}, {"r", "a/b&c"}}),
              "client_id=mvn_x&scope=openid+profile&r=a%2Fb%26c");
}

}  // namespace
