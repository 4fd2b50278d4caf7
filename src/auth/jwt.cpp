// The signature checks go through OpenSSL's EVP interface; keys are built from the JWK members
// directly, so no PEM or certificate parsing is involved.
#include "auth/jwt.hpp"

#include <array>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/json_reader.hpp"

namespace mirvane_lib::auth {

namespace {

// Turns a compact token into its decoded parts and checks its signature against one JWK. parse_jwt
// keeps the first two pieces exactly as received, because the signature covers that text and not
// the decoded JSON. A caller takes the algorithm from read_jwk, then passes it with the same key
// to verify_signature, which builds an OpenSSL public key and runs a SHA-256 digest check.
// Failures come back as an empty result or false, with no reason given. OpenSSL objects are freed
// by hand on each path, except the finished key, which Pkey owns.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Builds a public key from the collected parameters and returns null on failure. The caller keeps
// ownership of `bld`, and whatever was pushed into it must still be alive here, since the builder
// holds pointers until OSSL_PARAM_BLD_to_param copies the values.
Pkey pkey_from_params(const char* type, OSSL_PARAM_BLD* bld) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    if (params == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
    }
    // Reached on success and failure alike; both frees are needed because the key does not take
    // over the context or the parameters.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return Pkey(key);
}

std::optional<std::string> member_bytes(const nlohmann::json& key, const char* name) {
    auto it = key.find(name);
    if (it == key.end() || !it->is_string()) return std::nullopt;
    return base64url_decode(it->get_ref<const std::string&>());
}

Pkey ec_key(const nlohmann::json& key) {
    auto x = member_bytes(key, "x");
    auto y = member_bytes(key, "y");
    // A P-256 coordinate is exactly 32 bytes. A shorter one is refused, not padded, so that x and
    // y sit at fixed places in the point.
    if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
    // Uncompressed point form: the marker byte 4, then x, then y, so 1 + 32 + 32 = 65 bytes.
    std::string point = "\x04" + *x + *y;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (bld == nullptr) return nullptr;
    Pkey out;
    if (OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1)
        out = pkey_from_params("EC", bld);
    OSSL_PARAM_BLD_free(bld);
    return out;
}

Pkey rsa_key(const nlohmann::json& key) {
    auto n = member_bytes(key, "n");
    auto e = member_bytes(key, "e");
    if (!n || !e || n->empty() || e->empty()) return nullptr;
    // BN_bin2bn reads the bytes as a big-endian number and allocates it. Leading zero bytes add
    // nothing to BN_num_bits below, so the length of the text cannot make a short modulus pass.
    BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    Pkey out;
    // Short moduli are refused: a 1024-bit key can be factored by a determined attacker.
    if (bn_n != nullptr && bn_e != nullptr && bld != nullptr && BN_num_bits(bn_n) >= 2048 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1)
        out = pkey_from_params("RSA", bld);
    // The numbers are freed after the builder has been used, since it refers to them until the
    // parameters are made. These frees accept null, so one exit serves a failed allocation too.
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_n);
    BN_free(bn_e);
    return out;
}

bool digest_verify(EVP_PKEY* key, const std::string& signature, const std::string& input) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return false;
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value for an
    // error, so the result must be compared with 1. For an RSA key the default padding is PKCS #1
    // v1.5, as RS256 needs.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// JOSE carries an ECDSA signature as r and s, 32 bytes each; OpenSSL wants DER.
std::optional<std::string> ecdsa_der(const std::string& raw) {
    if (raw.size() != 64) return std::nullopt;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (sig == nullptr) return std::nullopt;
    auto bytes = reinterpret_cast<const unsigned char*>(raw.data());
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // On success ECDSA_SIG_set0 hands r and s to `sig`, which then frees them. On failure they
    // still belong to this function and are freed separately.
    if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is why it goes back through
    // OPENSSL_free after the copy.
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (len <= 0) return std::nullopt;
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace

std::optional<Jwt> parse_jwt(std::string_view token) {
    if (token.size() > kMaxTokenBytes) return std::nullopt;
    auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = token.find('.', first + 1);
    // Exactly two dots are accepted. In "aa.bb.cc" first is 2 and second is 5, so the middle piece
    // is substr(3, 2) and the signing input is "aa.bb".
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    auto header = base64url_decode(token.substr(0, first));
    auto claims = base64url_decode(token.substr(first + 1, second - first - 1));
    auto signature = base64url_decode(token.substr(second + 1));
    if (!header || !claims || !signature) return std::nullopt;
    Jwt out;
    out.header = mirvane_lib::read_json(*header);
    out.claims = mirvane_lib::read_json(*claims);
    // Valid JSON is enough here; header and claims may still be something other than objects, so
    // later readers must check that themselves.
    if (out.header.is_discarded() || out.claims.is_discarded()) return std::nullopt;
    out.signing_input = std::string(token.substr(0, second));
    out.signature = std::move(*signature);
    return out;
}

std::optional<std::string> read_jwk(const nlohmann::json& key) {
    if (!key.is_object()) return std::nullopt;
    auto kty = key.find("kty");
    if (kty == key.end() || !kty->is_string()) return std::nullopt;
    if (*kty == "EC") {
        auto crv = key.find("crv");
        if (crv != key.end() && crv->is_string() && *crv == "P-256") return "ES256";
        return std::nullopt;
    }
    if (*kty == "RSA") return "RS256";
    return std::nullopt;
}

// ec_key reads x and y but not the curve name, so the key must have passed read_jwk first. A key
// lacking the members its algorithm needs builds no key and gives false.
bool verify_signature(const Jwt& token, const nlohmann::json& key, std::string_view alg) {
    if (alg == "ES256") {
        auto der = ecdsa_der(token.signature);
        if (!der) return false;
        Pkey pkey = ec_key(key);
        return pkey && digest_verify(pkey.get(), *der, token.signing_input);
    }
    if (alg == "RS256") {
        Pkey pkey = rsa_key(key);
        return pkey && digest_verify(pkey.get(), token.signature, token.signing_input);
    }
    return false;
}

}  // namespace mirvane_lib::auth
