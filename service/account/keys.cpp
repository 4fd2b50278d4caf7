// ES256 keys on OpenSSL 3: generation, PEM files, JWKS, signing and checking.
#include "account/keys.hpp"

#include <cstdio>
#include <filesystem>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"

namespace service {

// Keeps P-256 key pairs as PEM files named by kid, with a matching row in signing_keys, and uses
// them to make and check compact JWS tokens. load() has to succeed first: it fills keys_, and
// sign() takes the last entry without testing for an empty list. After that sign(), jwks() and
// verify() each take mutex_ and call rotate_if_due(), so rotation is driven by calls, not by a
// timer. Where both locks are needed, mutex_ is taken before the database lock. sign() and
// verify() copy a shared_ptr to the key and do the cryptography after releasing mutex_.
struct SigningKeys::Key {
    std::string kid;
    std::int64_t created = 0;
    std::int64_t retired = 0;  // 0 while it signs
    EVP_PKEY* pkey = nullptr;
    std::string x, y;  // 32 bytes each
    // The handle lives until the last shared_ptr goes, so a key dropped from keys_ stays usable
    // for a signature still being made or checked. Freeing null does nothing, which covers a key
    // whose file could not be read.
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Gives an empty string on failure, which fill_public() recognises by its size.
std::string coordinate(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return {};
    std::string out(32, '\0');
    // Pads with zero bytes on the left, because a coordinate with a small value would otherwise
    // come out shorter than the 32 bytes a P-256 JWK needs.
    int n = BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_free(bn);
    return n == 32 ? out : std::string();
}

// The RFC 7638 thumbprint names the key, so a kid can never be reused for another key.
std::string thumbprint(const std::string& x, const std::string& y) {
    // The digest covers these exact bytes: members in alphabetical order, no spaces. Any change
    // here gives existing keys another kid, and load() would then reject their files.
    std::string canonical = R"({"crv":"P-256","kty":"EC","x":")" + base64url(x) + R"(","y":")" + base64url(y) + "\"}";
    return base64url(sha256(canonical));
}

bool fill_public(SigningKeys::Key& key) {
    key.x = coordinate(key.pkey, OSSL_PKEY_PARAM_EC_PUB_X);
    key.y = coordinate(key.pkey, OSSL_PKEY_PARAM_EC_PUB_Y);
    return key.x.size() == 32 && key.y.size() == 32;
}

std::string pem_of(EVP_PKEY* pkey) {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out;
    // No cipher and no passphrase are given, so the PEM text holds the private key unencrypted.
    if (PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        // The memory belongs to the BIO, so it is copied before the BIO is freed.
        out.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return out;
}

// Null stands both for a file that cannot be opened and for one that holds no readable key; load()
// fails on either.
EVP_PKEY* read_pem(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return pkey;
}

// Turns OpenSSL's DER signature, whose length varies, into the fixed 64 bytes that JWS uses: r,
// then s, each padded to 32.
std::string der_to_raw(const unsigned char* der, std::size_t len) {
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(len));
    if (!sig) return {};
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to sig, so they are written out before it is freed.
    ECDSA_SIG_get0(sig, &r, &s);
    std::string out(64, '\0');
    bool ok = BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 32) == 32 &&
              BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return ok ? out : std::string();
}

// The reverse of der_to_raw(). It reads 64 bytes without looking at the size, so the caller must
// have checked that, as verify() does.
std::string raw_to_der(const std::string& raw) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
    // Ownership of r and s passes to sig here, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig, &der);
    std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)) : std::string();
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

}  // namespace

SigningKeys::SigningKeys(std::string dir, Db& db, const Clock& clock, KeyTimes times)
    : dir_(std::move(dir)), db_(db), clock_(clock), times_(times) {}

SigningKeys::~SigningKeys() = default;

bool SigningKeys::load() {
    if (!make_private_dir(dir_)) return false;
    std::lock_guard keys_lock(mutex_);
    keys_.clear();
    std::vector<std::string> stale;
    {
        std::lock_guard db_lock(db_.lock());
        auto stmt = db_.prepare("SELECT kid, created, retired FROM signing_keys ORDER BY created, kid");
        while (stmt.step()) {
            auto key = std::make_shared<Key>();
            key->kid = stmt.text(0);
            key->created = stmt.integer(1);
            key->retired = stmt.integer(2);
            // The zero test comes first because an active key would otherwise look long expired.
            // With the default two hours, a key retired at 10000 is stale from 17200 on.
            if (key->retired != 0 && key->retired + times_.keep_retired <= clock_.now()) {
                stale.push_back(key->kid);
                continue;
            }
            key->pkey = read_pem(dir_ + "/" + key->kid + ".pem");
            // Recomputing the thumbprint catches a file that holds another key than its name says.
            // One such key fails the whole load, even if it is already retired.
            if (!key->pkey || !fill_public(*key) || thumbprint(key->x, key->y) != key->kid) return false;
            keys_.push_back(std::move(key));
        }
        for (const auto& kid : stale) db_.prepare("DELETE FROM signing_keys WHERE kid = ?1").bind(1, kid).run();
    }
    // A stop between the two removals leaves only a file that no row names, and load() reads only
    // files named by rows.
    for (const auto& kid : stale) std::filesystem::remove(dir_ + "/" + kid + ".pem");
    // Keys are listed oldest first, and only the newest may still be active.
    if (keys_.empty() || keys_.back()->retired != 0) return make_key();
    // The active key may have passed its age while the service was not running.
    rotate_if_due();
    return true;
}

bool SigningKeys::make_key() {
    auto key = std::make_shared<Key>();
    key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key->pkey || !fill_public(*key)) return false;
    key->kid = thumbprint(key->x, key->y);
    key->created = clock_.now();
    // The file is written before the row, since a row without its file would make the next load()
    // fail. If writing fails, the database and keys_ are still unchanged.
    if (!write_file_atomic(dir_ + "/" + key->kid + ".pem", pem_of(key->pkey))) return false;
    std::lock_guard db_lock(db_.lock());
    Transaction tx(db_);
    // Retiring the old key and adding the new one share a transaction, so the table does not end
    // up with no active key or with two.
    db_.prepare("UPDATE signing_keys SET retired = ?1 WHERE retired = 0").bind(1, key->created).run();
    db_.prepare("INSERT INTO signing_keys (kid, created, retired) VALUES (?1, ?2, 0)")
        .bind(1, key->kid)
        .bind(2, key->created)
        .run();
    tx.commit();
    // The list in memory changes only after the commit, and appending keeps the signing key last.
    for (auto& old : keys_)
        if (old->retired == 0) old->retired = key->created;
    keys_.push_back(std::move(key));
    return true;
}

void SigningKeys::rotate_if_due() {
    std::int64_t now = clock_.now();
    if (!keys_.empty() && keys_.back()->created + times_.rotate_after <= now) {
        // A failed rotation keeps signing with the old key; the next request tries again.
        if (!make_key()) std::fputs("mirvane-service: could not make a new signing key\n", stderr);
    }
    std::vector<std::string> gone;
    // The last key has retired at 0 and is never erased, so keys_ stays non-empty once loaded.
    std::erase_if(keys_, [&](const std::shared_ptr<Key>& k) {
        bool old = k->retired != 0 && k->retired + times_.keep_retired <= now;
        if (old) gone.push_back(k->kid);
        return old;
    });
    if (gone.empty()) return;
    {
        std::lock_guard db_lock(db_.lock());
        for (const auto& kid : gone) db_.prepare("DELETE FROM signing_keys WHERE kid = ?1").bind(1, kid).run();
    }
    for (const auto& kid : gone) std::filesystem::remove(dir_ + "/" + kid + ".pem");
}

std::string SigningKeys::sign(const nlohmann::json& claims) {
    std::shared_ptr<Key> key;
    {
        std::lock_guard keys_lock(mutex_);
        rotate_if_due();
        key = keys_.back();
    }
    nlohmann::json header = {{"alg", "ES256"}, {"kid", key->kid}, {"typ", "JWT"}};
    // The signature covers the encoded text, not the JSON, so the same string must be signed and
    // returned.
    std::string input = base64url(header.dump()) + "." + base64url(claims.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string der(80, '\0');
    // Passed in as the buffer's capacity and set to the real length. A P-256 signature in DER
    // takes at most 72 bytes, so 80 is enough.
    std::size_t len = der.size();
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey) == 1 &&
              EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &len,
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    std::string raw = ok ? der_to_raw(reinterpret_cast<const unsigned char*>(der.data()), len) : std::string();
    // There is no error value to return, so a failure ends the process rather than handing out an
    // unsigned token.
    if (raw.empty()) {
        std::fputs("mirvane-service: signing failed\n", stderr);
        std::abort();
    }
    return input + "." + base64url(raw);
}

nlohmann::json SigningKeys::jwks() {
    std::lock_guard keys_lock(mutex_);
    rotate_if_due();
    nlohmann::json keys = nlohmann::json::array();
    // Newest first: the key that signs now.
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        const auto& k = **it;
        keys.push_back({{"kty", "EC"}, {"crv", "P-256"}, {"x", base64url(k.x)}, {"y", base64url(k.y)},
                        {"kid", k.kid}, {"alg", "ES256"}, {"use", "sig"}});
    }
    return {{"keys", keys}};
}

std::optional<nlohmann::json> SigningKeys::verify(const std::string& token) {
    if (token.size() > 16384) return std::nullopt;
    auto first = token.find('.');
    // Without a first dot, second becomes npos as well, so one test covers both. For "a.b.c" the
    // dots are at 1 and 3, and the claims part is 3 - 1 - 1 = 1 character long.
    auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return std::nullopt;
    auto header_text = base64url_decode(std::string_view(token).substr(0, first));
    auto claims_text = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
    auto signature = base64url_decode(std::string_view(token).substr(second + 1));
    if (!header_text || !claims_text || !signature || signature->size() != 64) return std::nullopt;
    auto header = read_json(*header_text);
    auto claims = read_json(*claims_text);
    if (!header.is_object() || !claims.is_object()) return std::nullopt;
    // The algorithm is fixed here and not chosen by the token, so a header naming another one is
    // refused before a key is looked up.
    if (header.value("alg", nlohmann::json()) != "ES256" || !header.contains("kid") || !header["kid"].is_string())
        return std::nullopt;
    std::shared_ptr<Key> key;
    {
        std::lock_guard keys_lock(mutex_);
        rotate_if_due();
        for (const auto& k : keys_)
            if (k->kid == header["kid"].get<std::string>()) key = k;
    }
    if (!key) return std::nullopt;
    std::string input = token.substr(0, second);
    std::string der = raw_to_der(*signature);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = !der.empty() && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return claims;
}

}  // namespace service
