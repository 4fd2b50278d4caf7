// Accounts: creation, password sign-in with attempt limits, look-up and deletion.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/service.hpp"

namespace service {

struct User {
    std::string id;
    std::string email;
    std::string name;
    // Set by a password sign-in: the generation of the password it checked (each new password
    // starts the next), and the identity of the valid device token it presented, if any.
    std::int64_t generation = 0;
    std::string device;
};

// The address in the form it is stored and compared in (trimmed, ASCII lower case), or nothing
// when it cannot be an e-mail address.
std::optional<std::string> normalise_email(const std::string& text);

struct Refused {
    int status;           // HTTP status of the refusal
    std::string message;  // a sentence the user may read
    std::int64_t retry_after = 0;
};

// A new account, at most a few per client address and hour. For an address that already has an
// account the sign-up is a sign-in with the password given (a session, or 401 as a sign-in
// answers). That 401 does tell the asker the address is registered; the sign-up and sign-in limits
// are what keep anyone from asking about many addresses.
std::variant<User, Refused> create_user(Service& svc, const std::string& email, const std::string& name,
                                        const std::string& password, const std::string& address,
                                        const std::string& device_token = {});
// Checks the password under the attempt limits: 401 for a mismatch, 429 with the wait when too
// many attempts failed. Every attempt counts in the account's budget. With a valid device token of
// the account (`device_token`, as a successful sign-in gave it) that still has standing, the
// attempt is heard at once whatever the account's and the address's waits; every other attempt
// waits for them. Every sign-in surface passes the token it holds (the program's, or the browser's
// cookie) so that the owner's device gets in the same way everywhere.
std::variant<User, Refused> password_sign_in(Service& svc, const std::string& email, const std::string& password,
                                             const std::string& address, const std::string& device_token = {});
// A new device token for the client that has just signed in as `user` (by password), in place of
// the token it presented; and the cookie that keeps one in a browser.
std::string issue_device_token(Service& svc, const User& user);
std::string device_cookie(Service& svc, const User& user);
std::optional<User> find_user(Service& svc, const std::string& id);
// Removes the account with everything the database holds for it (the drive's bodies on disk are
// the drive's to remove): every session of the account ends with it.
void delete_user(Service& svc, const std::string& id);
// Uses a password-reset link, once: in one transaction the link is checked and spent (with every
// other link of the account) and the password hash (made beforehand, it takes a while) is stored
// as `set_password_locked` does. The account's id, or nothing when the link was not valid.
std::optional<std::string> reset_password(Service& svc, const std::string& link_digest, const std::string& hash);
// With the database lock held, inside the caller's transaction: stores a new password hash, starts
// the password's next generation and ends every session of the account, whoever holds it: the
// site's browser sessions, the token families of the program, the site and every assistant, the
// codes not yet traded and the device tokens. Every way of setting a password goes through here.
void set_password_locked(Db& db, const std::string& id, const std::string& hash);
// With the database lock held: whether the account still exists with the password of
// `generation`. A password sign-in checks the password outside the lock, so a new password or the
// account's deletion may land after the check; what the sign-in grants (a session, a token family,
// a code) is written only when this holds, under the same lock, or a reset would not end it.
bool password_current_locked(Db& db, const std::string& id, std::int64_t generation);

#ifdef MIRVANE_TEST_SEAMS
// Test builds only: once armed, the next request that finds its user signed in (a password found
// right, or an approval by a browser's session) waits at `sign_in_hold_point`, where a new password
// may land before it writes what it grants, until released (or a generous guard passes), so that
// race can be tested without timing. `await_held_sign_in` waits up to `guard_seconds` for one.
void hold_next_sign_in();
void sign_in_hold_point();
bool await_held_sign_in(int guard_seconds);
void release_held_sign_in();
#endif

inline constexpr const char* kMismatch = "That email and password do not match.";

}  // namespace service
