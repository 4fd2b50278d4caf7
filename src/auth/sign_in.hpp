// The browser sign-in at the account service: PKCE and a nonce, the browser opened on the
// authorization address, the answer caught by the loopback listener, then the token request and
// the ID-token check.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "auth/session.hpp"
#include "core/error.hpp"

namespace mirvane_lib::auth {

inline constexpr const char* kSignInScope = "openid profile email offline_access api.drive.appfolder";

// Opens an address in the user's browser; answers at once whether the browser could be started.
// The shell passes the desktop's opener; tests pass a scripted browser.
using BrowserOpener = std::function<bool(const std::string& address)>;

struct BrowserSignIn {
    BrowserOpener open;
    std::chrono::milliseconds limit = std::chrono::seconds(300);  // how long to wait for the browser
};

// The authorization address: the endpoint with the sign-in's pairs appended after its own query.
Result<std::string> authorization_address(const std::string& endpoint,
                                          const std::vector<std::pair<std::string, std::string>>& pairs);

// A finished browser sign-in: the checked profile and the ID token it came in, which the web site
// takes in trade for a session of its own.
struct SignedIn {
    User user;
    std::string id_token;
};

// Brings the client identifier up to date, signs in through the browser, keeps the tokens and
// writes account.json (0600). Blocking.
Result<SignedIn> browser_sign_in(SignInState& state, const BrowserSignIn& options);
inline Result<User> sign_in_with_browser(SignInState& state, const BrowserSignIn& options) {
    SignedIn done = TRY(browser_sign_in(state, options));
    return std::move(done.user);
}

}  // namespace mirvane_lib::auth
