// Device tokens: "account.expiry.id.mac", the MAC an HMAC-SHA-256 under the service's own key;
// the id is also a row of `device_tokens`, which says whether the token still counts.
#include "account/device_tokens.hpp"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <sodium.h>

#include "core/crypto.hpp"
#include "core/files.hpp"

namespace service {

namespace {

// Issues and checks the tokens in two halves, a signed text held by the client and a row in the
// database, and a token passes only when both agree. load must succeed first, since it fills the
// key_ that mac uses for signing in issue and for recomputing in check. check settles everything
// the text alone can decide before it takes the database lock, so a forged or expired token costs
// no query.
constexpr std::size_t kKeyBytes = crypto_auth_hmacsha256_KEYBYTES;

// Accepts 1 to 200 characters of the base64url alphabet. A dot is refused, so an id cannot hide a
// further field.
bool token_text(const std::string& text) {
    if (text.empty() || text.size() > 200) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

DeviceTokens::DeviceTokens(Db& db, std::string path) : db_(db), path_(std::move(path)) {}

bool DeviceTokens::load() {
    std::ifstream in(path_, std::ios::binary);
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        auto key = base64url_decode(text);
        // A damaged key file is a failure, not a reason to make a new key, which would void every
        // token already issued.
        if (!key || key->size() != kKeyBytes) return false;
        key_ = *key;
        return true;
    }
    std::string key(kKeyBytes, '\0');
    randombytes_buf(key.data(), key.size());
    if (!write_file_atomic(path_, base64url(key) + "\n")) return false;
    // Set only once the key is on disk. A key that was never stored would sign tokens that fail
    // after a restart.
    key_ = key;
    return true;
}

std::string DeviceTokens::mac(const std::string& payload) const {
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    // The label keeps these MACs apart from any other use the key could ever be put to.
    std::string message = "mirvane device token v1\n" + payload;
    crypto_auth_hmacsha256(out, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           reinterpret_cast<const unsigned char*>(key_.data()));
    // base64url has no dot, so check can split the MAC off at the last one.
    return base64url(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string DeviceTokens::issue(const std::string& account_id, std::int64_t generation, std::int64_t now,
                                const std::string& replacing) {
    std::string id = random_token(16);
    {
        std::lock_guard lock(db_.lock());
        Transaction tx(db_);
        // Clears expired rows of all accounts, with the same boundary as check: a token issued at
        // 1000 expires at 15553000, and at that second it is both refused there and deleted here.
        db_.prepare("DELETE FROM device_tokens WHERE issued <= ?1").bind(1, now - kDeviceTokenLife).run();
        if (!replacing.empty())
            db_.prepare("DELETE FROM device_tokens WHERE id = ?1 AND user_id = ?2").bind(1, replacing).bind(2, account_id).run();
        // Only when the password it was earned with is still the account's: a sign-in that checked
        // the old password just as a reset stored a new one gets a token that never works.
        db_.prepare(
               "INSERT INTO device_tokens (id, user_id, generation, issued) SELECT ?1, ?2, ?3, ?4 "
               "WHERE EXISTS (SELECT 1 FROM users WHERE id = ?2 AND password_generation = ?3)")
            .bind(1, id)
            .bind(2, account_id)
            .bind(3, generation)
            .bind(4, now)
            .run();
        // Runs after the insert so that the new row counts: with five held, a sixth pushes out the
        // oldest. rowid settles ties within one second.
        db_.prepare(
               "DELETE FROM device_tokens WHERE user_id = ?1 AND id NOT IN (SELECT id FROM device_tokens "
               "WHERE user_id = ?1 ORDER BY issued DESC, rowid DESC LIMIT ?2)")
            .bind(1, account_id)
            .bind(2, kDeviceTokensPerAccount)
            .run();
        tx.commit();
    }
    // The account is encoded so that a dot in it cannot shift the fields.
    std::string payload = base64url(account_id) + "." + std::to_string(now + kDeviceTokenLife) + "." + id;
    return payload + "." + mac(payload);
}

std::optional<std::string> DeviceTokens::check(const std::string& token, const std::string& account_id,
                                               std::int64_t generation, std::int64_t now) {
    // An empty key_ means load has not succeeded, and mac would read past its end.
    if (key_.empty() || token.empty() || token.size() > 400) return std::nullopt;
    auto last = token.rfind('.');
    if (last == std::string::npos) return std::nullopt;
    std::string payload = token.substr(0, last);
    // No field is parsed until the MAC has matched.
    if (!constant_time_eq(mac(payload), token.substr(last + 1))) return std::nullopt;
    auto first = payload.find('.');
    auto second = first == std::string::npos ? std::string::npos : payload.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::string account = payload.substr(0, first);
    std::string expiry = payload.substr(first + 1, second - first - 1);
    std::string id = payload.substr(second + 1);
    auto decoded = base64url_decode(account);
    if (!decoded || *decoded != account_id || !token_text(id)) return std::nullopt;
    std::int64_t expires = 0;
    auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), expires);
    // Requiring the number to fill the whole field refuses text such as "123x".
    if (ec != std::errc() || end != expiry.data() + expiry.size() || expires <= now) return std::nullopt;
    std::lock_guard lock(db_.lock());
    auto live = db_.prepare("SELECT 1 FROM device_tokens WHERE id = ?1 AND user_id = ?2 AND generation = ?3");
    live.bind(1, id).bind(2, account_id).bind(3, generation);
    if (!live.step()) return std::nullopt;
    return id;
}

// Clients keep texts whose MAC still matches; check refuses them because the row is gone.
void end_device_tokens_locked(Db& db, const std::string& account_id) {
    db.prepare("DELETE FROM device_tokens WHERE user_id = ?1").bind(1, account_id).run();
}

}  // namespace service
