// The program's session with the maker's web site: the one road of every /api/account/ request,
// the Session the site hands out, where each piece of it lives (refresh token in the keyring, user
// in mirvane-account.json, access token only in memory), its renewal and its end. Everything here
// blocks; commands call it from the network pool.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/session.hpp"
#include "core/error.hpp"

namespace mirvane_lib::account {

struct AccountUser {
    std::string id;
    std::string email;
    std::string name;                    // empty when the site gave none
    std::optional<std::string> picture;  // none when the site gave none or null
};

// The answer of login, signup, refresh and dorvenix.
struct Session {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_in = 0;
    AccountUser user;
    // The site's device token for this computer and account, given at each password sign-in:
    // presented at the next one, it keeps this computer apart from others guessing at the account.
    std::optional<std::string> device_token;
};

struct CachedToken {
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds
};

struct AccountState {
    std::string base;          // the web site's base address, no trailing "/"
    std::string account_file;  // mirvane-account.json in the data folder
    // Plain http is allowed only when the base address itself is http (a site on this computer).
    bool allow_http = false;

    // "account renewal lock": one refresh at a time, taken before the token cache lock. The site
    // rotates refresh tokens and treats a reused one as stolen, so two refreshes sent at once
    // with the same token would end the session.
    std::mutex renewal_lock;
    // "token cache lock": held only to read or replace the cached token.
    std::mutex cache_lock;
    std::optional<CachedToken> cache;
};

// A state with an empty token cache; every trailing "/" of `base` removed. Reads no file.
void init_account_state(AccountState& state, std::string base, const std::string& data_dir);

// The base, "/api/account/" and the path word, joined as they are.
std::string account_url(const AccountState& state, std::string_view word);
// The host of the base address, which begins the site's "try again" sentences.
std::string site_host(const AccountState& state);

// A JSON body of the site, with the pointers of any key it gave twice in one object.
struct SiteBody {
    nlohmann::json value;  // null when the body was empty or not JSON
    std::vector<std::string> repeated;
};

// A body as the site sent it, read with its repeated keys; null when it is not JSON.
SiteBody read_site_body(const std::string& text);

// POSTs a JSON body to a path word (no authorisation, 20 s): the 2xx body, "offline" without an
// answer, "signed_out" on 401 (but for dorvenix), else "sign_in" with the site's "error" text or
// the host-name sentence.
Result<SiteBody> account_post(AccountState& state, std::string_view word, const nlohmann::ordered_json& body);

// Readers of the site's records; a wrong answer is bad_data_error().
Result<AccountUser> read_account_user(const nlohmann::json& value);
Result<Session> read_session(const SiteBody& body);
// The compact text of mirvane-account.json: id, email, name, then picture only when there is one.
std::string account_user_text(const AccountUser& user);

// The keyring entry "mirvane_session": the refresh token, none, or "keychain".
Result<std::optional<std::string>> load_session_token();

// The keyring entry "mirvane_device": the site's device token, none, or "keychain". It outlives
// sign-out, since its use is the next sign-in.
Result<std::optional<std::string>> load_device_token();

// Keeps a session: refresh token (and the device token when the site gave one) in the keyring, user in mirvane-account.json (0600), access
// token in the cache for clamp(expires_in, 60, 86400) seconds. Answers the session's user.
Result<AccountUser> save_session(AccountState& state, const Session& session);
// Deletes the keyring entry and mirvane-account.json and empties the cache; never fails.
void forget_session(AccountState& state);
// The cached access token while it has more than 30 s to live, else one from a refresh.
Result<std::string> fresh_access_token(AccountState& state);
// Trades the stored refresh token for a new session (one at a time); a 401 forgets the session.
Result<AccountUser> refresh_session(AccountState& state);

// The AccountView the interface shows: the site's user, filled in from the browser sign-in's
// profile where the site has nothing, and the profile's subject.
nlohmann::ordered_json account_ui_json(const std::optional<auth::User>& profile, const AccountUser& user);

}  // namespace mirvane_lib::account
