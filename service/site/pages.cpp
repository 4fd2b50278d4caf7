// Sealed page requests.
#include "site/pages.hpp"

#include <sodium.h>

#include "core/crypto.hpp"
#include "core/service.hpp"

namespace service {

// Packs a JSON object into nonce, MAC and ciphertext as one base64url text, and unpacks it again.
// Both functions must agree on that layout, on the "kind" and "expires" members and on
// svc.page_key.
std::string seal_page(Service& svc, const std::string& kind, nlohmann::json fields, std::int64_t expires) {
    // Replaces any "kind" or "expires" the caller put in.
    fields["kind"] = kind;
    fields["expires"] = expires;
    std::string plain = fields.dump();
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh nonce for each seal, since secretbox must not reuse one under the same key; it
    // travels unencrypted in front.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), out, reinterpret_cast<const unsigned char*>(svc.page_key.data()));
    return base64url(sealed);
}

std::optional<nlohmann::json> open_page(Service& svc, const std::string& kind, const std::string& sealed_text) {
    // Far above any page's request (its state and nonce are at most 512 characters each).
    if (sealed_text.size() > 8192) return std::nullopt;
    auto sealed = base64url_decode(sealed_text);
    // Keeps the size subtraction below from wrapping round.
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    auto* in = reinterpret_cast<const unsigned char*>(sealed->data());
    std::string plain(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   sealed->size() - crypto_secretbox_NONCEBYTES, in,
                                   reinterpret_cast<const unsigned char*>(svc.page_key.data())) != 0)
        return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which is_object() rejects.
    auto fields = nlohmann::json::parse(plain, nullptr, false);
    // The object test must come first, as value() throws on other types. A missing "expires"
    // becomes null and is refused; one of 1000 opens at 999 but not at 1000.
    if (!fields.is_object() || fields.value("kind", "") != kind || !fields["expires"].is_number_integer() ||
        fields["expires"].get<std::int64_t>() <= svc.clock.now())
        return std::nullopt;
    return fields;
}

}  // namespace service
