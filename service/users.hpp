// Accounts: creation, password sign-in with attempt limits, look-up and deletion.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "service.hpp"

namespace service {

struct User {
    std::string id;
    std::string email;
    std::string name;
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
// many attempts failed. With a valid device token of the account (`device_token`, as a successful
// sign-in gave it) only that token's own attempts count; without one, the per-account and
// per-address limits that every such attempt shares.
std::variant<User, Refused> password_sign_in(Service& svc, const std::string& email, const std::string& password,
                                             const std::string& address, const std::string& device_token = {});
std::optional<User> find_user(Service& svc, const std::string& id);
// Removes the account with everything the database holds for it (the drive's bodies on disk are
// the drive's to remove).
void delete_user(Service& svc, const std::string& id);
// Uses a password-reset link, once: in one transaction the link is checked and spent (with every
// other link of the account), the password hash (made beforehand, it takes a while) is stored and
// every session of the account ends. The account's id, or nothing when the link was not valid.
std::optional<std::string> reset_password(Service& svc, const std::string& link_digest, const std::string& hash);

inline constexpr const char* kMismatch = "That email and password do not match.";

}  // namespace service
