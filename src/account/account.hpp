// The account commands' steps, each a short sequence over the web site's session: restoring it at
// start, password sign-in and sign-up, the reset mail, the site's configuration, the session
// check, account deletion, sign-out, this computer's identity, and the browser sign-in's trade
// of its ID token for a site session. Blocking; the commands run them on the network pool.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "core/error.hpp"

namespace mirvane_lib::account {

// The browser sign-in's profile in account.json, but only while its refresh token is in the
// keyring; "keychain" when the keyring cannot be read.
Result<std::optional<auth::User>> read_account_file(const std::string& data_dir);

// The AccountView of the stored session, or null; sends no request.
Result<nlohmann::ordered_json> restore_session(AccountState& state, const std::string& data_dir);

struct PasswordSignIn {
    bool signup = false;
    std::string email;
    std::string password;
    std::optional<std::string> name;
};
Result<nlohmann::ordered_json> account_password(AccountState& state, const std::string& data_dir,
                                                const PasswordSignIn& request);

Result<void> account_forgot(AccountState& state, const std::string& email);
// The site's configuration document, passed on unchanged.
Result<nlohmann::json> account_config(AccountState& state);
Result<nlohmann::ordered_json> account_check(AccountState& state, const std::string& data_dir);
Result<void> account_delete(AccountState& state, auth::SignInState& signin);
// Ends both sessions; never fails.
void sign_out(AccountState& state, auth::SignInState& signin);
// {deviceId, name, platform}
Result<nlohmann::ordered_json> device_info(const std::string& data_dir);

// The browser sign-in, then the trade of its ID token for a site session; when the trade fails
// the browser sign-in is undone. Answers the AccountView.
Result<nlohmann::ordered_json> sign_in_account(AccountState& state, auth::SignInState& signin,
                                               const auth::BrowserSignIn& browser);

}  // namespace mirvane_lib::account
