// Accounts and password checks.
#include "account/users.hpp"

#include <algorithm>
#ifdef MIRVANE_TEST_SEAMS
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

#include "account/tokens.hpp"
#include "core/crypto.hpp"
#include "server/http.hpp"

namespace service {

namespace {
std::string trim(const std::string& text) {
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

std::string wait_sentence(std::int64_t seconds) {
    std::int64_t minutes = std::max<std::int64_t>(1, (seconds + 59) / 60);
    return "Too many sign-in attempts. Try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
}
}  // namespace

std::optional<std::string> normalise_email(const std::string& text) {
    std::string email = trim(text);
    if (email.size() < 3 || email.size() > 254 || has_control_characters(email)) return std::nullopt;
    auto at = email.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == email.size() || email.find('@', at + 1) != std::string::npos ||
        email.find(' ') != std::string::npos)
        return std::nullopt;
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    return email;
}

namespace {
bool account_exists(Service& svc, const std::string& email) {
    std::lock_guard lock(svc.db.lock());
    auto exists = svc.db.prepare("SELECT 1 FROM users WHERE email = ?1");
    exists.bind(1, email);
    return exists.step();
}
}  // namespace

std::variant<User, Refused> create_user(Service& svc, const std::string& email_text, const std::string& name_text,
                                        const std::string& password, const std::string& address,
                                        const std::string& device_token) {
    auto email = normalise_email(email_text);
    if (!email) return Refused{400, "That doesn't look like an email address."};
    std::string name = trim(name_text);
    if (name.size() > 200 || has_control_characters(name)) return Refused{400, "That name is too long."};
    if (password.size() < 8) return Refused{400, "Choose a password of at least 8 characters."};
    if (password.size() > 1024) return Refused{400, "That password is too long."};
    // Counted before anything else is looked at, for new and known addresses alike.
    if (std::int64_t wait = svc.signups.take("", address, svc.clock.now()); wait > 0)
        return Refused{429, "Too many new accounts from this network. Try again later.", wait};
    if (account_exists(svc, *email)) return password_sign_in(svc, *email, password, address, device_token);
    std::string hash = hash_password(password);
    if (hash.empty()) return Refused{503, "The server is busy. Try again in a minute."};
    User user{.id = "u_" + random_token(16), .email = *email, .name = name};
    {
        std::lock_guard lock(svc.db.lock());
        auto exists = svc.db.prepare("SELECT 1 FROM users WHERE email = ?1");
        exists.bind(1, user.email);
        if (!exists.step()) {
            svc.db.prepare("INSERT INTO users (id, email, name, password, created) VALUES (?1, ?2, ?3, ?4, ?5)")
                .bind(1, user.id)
                .bind(2, user.email)
                .bind(3, user.name)
                .bind(4, hash)
                .bind(5, svc.clock.now())
                .run();
            return user;
        }
    }
    // Someone signed up with the address in the meantime.
    return password_sign_in(svc, *email, password, address, device_token);
}

#ifdef MIRVANE_TEST_SEAMS
namespace {
struct SignInHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
    bool released = false;
};

SignInHold& sign_in_hold() {
    static SignInHold hold;
    return hold;
}
}  // namespace

void sign_in_hold_point() {
    auto& hold = sign_in_hold();
    std::unique_lock lock(hold.mutex);
    if (!hold.armed) return;
    hold.armed = false;
    hold.held = true;
    hold.changed.notify_all();
    hold.changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold.released; });
    hold.held = false;
    hold.released = false;
}

void hold_next_sign_in() {
    auto& hold = sign_in_hold();
    std::lock_guard lock(hold.mutex);
    hold.armed = true;
    hold.released = false;
}

bool await_held_sign_in(int guard_seconds) {
    auto& hold = sign_in_hold();
    std::unique_lock lock(hold.mutex);
    return hold.changed.wait_for(lock, std::chrono::seconds(guard_seconds), [&] { return hold.held; });
}

void release_held_sign_in() {
    auto& hold = sign_in_hold();
    std::lock_guard lock(hold.mutex);
    hold.armed = false;
    hold.released = true;
    hold.changed.notify_all();
}
#endif

std::variant<User, Refused> password_sign_in(Service& svc, const std::string& email_text, const std::string& password,
                                             const std::string& address, const std::string& device_token) {
    auto email = normalise_email(email_text);
    std::string account = email.value_or(email_text);
    std::int64_t now = svc.clock.now();
    std::optional<User> user;
    std::string stored;
    if (email) {
        std::lock_guard lock(svc.db.lock());
        auto row = svc.db.prepare("SELECT id, email, name, password, password_generation FROM users WHERE email = ?1");
        row.bind(1, *email);
        if (row.step()) {
            user = User{.id = row.text(0), .email = row.text(1), .name = row.text(2), .generation = row.integer(4)};
            stored = row.text(3);
        }
    }
    // A device that signed in to this account with its password, since the password was last set,
    // is heard at once while its token has standing (fewer than two failures in the past hour);
    // each such failure takes standing from that token alone. The attempt still counts in the
    // account's budget, so a thief holding tokens guesses no faster than others, beyond the few
    // failures the account's few tokens may make.
    std::optional<std::string> device;
    if (user && !device_token.empty()) device = svc.devices.check(device_token, user->id, user->generation, now);
    // The attempt is counted as it is judged, in one step, before the slow password check: attempts
    // made in parallel cannot all slip under the limit together. A right password forgives it.
    bool standing = device && svc.device_limiter.take(*device, "", now) == 0;
    if (standing) {
        svc.limiter.record_failure(account, address, now);
    } else if (std::int64_t wait = svc.limiter.take(account, address, now); wait > 0) {
        return Refused{429, wait_sentence(wait), wait};
    }
    // The hash is checked outside the database lock: it takes a tenth of a second on purpose.
    bool ok = false;
    if (user) {
        ok = check_password(stored, password);
    } else {
        waste_password_check(password);
    }
    if (!ok) return Refused{401, kMismatch};
#ifdef MIRVANE_TEST_SEAMS
    sign_in_hold_point();
#endif
    if (standing) {
        // Only this attempt is forgiven: the failures of others sharing the owner's address stay
        // in the account's budget.
        svc.device_limiter.record_success(*device, "");
        svc.limiter.forgive_one(account, address, now);
    } else {
        svc.limiter.record_success(account, address);
    }
    user->device = device.value_or("");
    return *user;
}

std::string issue_device_token(Service& svc, const User& user) {
    return svc.devices.issue(user.id, user.generation, svc.clock.now(), user.device);
}

std::string device_cookie(Service& svc, const User& user) {
    std::string cookie = std::string(kDeviceCookie) + "=" + issue_device_token(svc, user) +
                         "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(kDeviceTokenLife);
    if (svc.issuer.rfind("https://", 0) == 0) cookie += "; Secure";
    return cookie;
}

std::optional<User> find_user(Service& svc, const std::string& id) {
    std::lock_guard lock(svc.db.lock());
    auto row = svc.db.prepare("SELECT id, email, name FROM users WHERE id = ?1");
    row.bind(1, id);
    if (!row.step()) return std::nullopt;
    return User{.id = row.text(0), .email = row.text(1), .name = row.text(2)};
}

void delete_user(Service& svc, const std::string& id) {
    std::lock_guard lock(svc.db.lock());
    // Sessions, token families, codes and device tokens go with the account's row (the schema
    // deletes them with it).
    svc.db.prepare("DELETE FROM users WHERE id = ?1").bind(1, id).run();
}

std::optional<std::string> reset_password(Service& svc, const std::string& link_digest, const std::string& hash) {
    std::lock_guard lock(svc.db.lock());
    Transaction tx(svc.db);
    auto owner = svc.db.prepare("SELECT user_id FROM password_resets WHERE hash = ?1 AND expires > ?2");
    owner.bind(1, link_digest).bind(2, svc.clock.now());
    if (!owner.step()) return std::nullopt;
    std::string id = owner.text(0);
    svc.db.prepare("DELETE FROM password_resets WHERE user_id = ?1").bind(1, id).run();
    set_password_locked(svc.db, id, hash);
    tx.commit();
    return id;
}

bool password_current_locked(Db& db, const std::string& id, std::int64_t generation) {
    auto row = db.prepare("SELECT 1 FROM users WHERE id = ?1 AND password_generation = ?2");
    row.bind(1, id).bind(2, generation);
    return row.step();
}

void set_password_locked(Db& db, const std::string& id, const std::string& hash) {
    db.prepare("UPDATE users SET password = ?1, password_generation = password_generation + 1 WHERE id = ?2")
        .bind(1, hash)
        .bind(2, id)
        .run();
    // Whoever learnt the old password may hold any of these; a new password is how the owner
    // takes the account back, so none of them outlives it.
    auto families = db.prepare("SELECT id FROM families WHERE user_id = ?1 AND revoked = 0");
    families.bind(1, id);
    std::vector<std::string> ids;
    while (families.step()) ids.push_back(families.text(0));
    for (const auto& family : ids) revoke_family_locked(db, family);
    db.prepare("DELETE FROM site_sessions WHERE user_id = ?1").bind(1, id).run();
    // A code not yet traded would start a new family: it is spent now, with nothing to take back.
    db.prepare("UPDATE codes SET used = 1 WHERE user_id = ?1 AND used = 0").bind(1, id).run();
    db.prepare("UPDATE oauth_codes SET used = 1 WHERE user_id = ?1 AND used = 0").bind(1, id).run();
    end_device_tokens_locked(db, id);
}

}  // namespace service
