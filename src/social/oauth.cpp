// A connection stores nothing until the platform has said who the user is; then every account's
// credential and the list change are made under the account change lock, so two connections that
// finish together both end up stored.
#include "social/oauth.hpp"

#include <algorithm>
#include <set>

#include <gio/gio.h>

#include "net/loopback.hpp"
#include "core/pkce.hpp"
#include "social/config.hpp"
#include "social/providers/providers.hpp"

namespace mirvane_lib::social {

bool open_address_in_browser(const std::string& address) {
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
}

// Builds the address by string work alone and contacts nobody. A platform without a client id gets
// an empty value here, so social_connect checks for the id before it calls. `challenge` is ignored
// unless the platform's config asks for PKCE.
std::string social_authorize_address(const PlatformConfig& config, const std::string& redirect,
                                     const std::string& state_text, const std::string& challenge) {
    std::string scope;
    for (std::size_t i = 0; i < config.scopes.size(); ++i) {
        // The separator goes in front of each scope but the first: three scopes get two
        // separators, and an empty list leaves the scope parameter empty.
        if (i > 0) scope += config.scope_separator;
        scope += config.scopes[i];
    }
    Pairs pairs = {{config.client_id_param, config.client_id.value_or("")},
                   {"response_type", "code"},
                   {"redirect_uri", redirect},
                   {"scope", scope},
                   {"state", state_text}};
    if (config.pkce) {
        pairs.emplace_back("code_challenge", challenge);
        pairs.emplace_back("code_challenge_method", "S256");
    }
    for (const auto& p : config.extra) pairs.push_back(p);
    return with_query(config.authorize_url, pairs);
}

// Runs on the calling thread and waits there for the browser's callback. Each TRY before
// change_accounts leaves with its error while the account list and the credentials are still
// untouched.
Result<std::vector<Account>> social_connect(SocialState& state, const std::string& platform_text) {
    auto platform = parse_platform(platform_text);
    if (!platform) return AppError::invalid("Mirvane doesn't know that network.");
    const PlatformConfig& config = platform_config(*platform);
    const std::string name(platform_name(*platform));
    if (!config.client_id) return AppError::not_set_up(name);

    // Bound before anything else is composed, because the port goes into the state text and,
    // without a relay, into the redirect. It also has to exist before the browser opens, or a
    // quick callback would find nobody listening.
    LoopbackListener listener = TRY(loopback_bind());
    const std::string port = std::to_string(listener.port());
    const std::string redirect = config.relay_redirect
                                     ? state.net.site_base + "/api/social/" + std::string(platform_key(*platform)) + "/callback"
                                     : "http://127.0.0.1:" + port + "/callback";
    // The port first: the web site's callback page forwards the browser to that port.
    const std::string state_text = port + "." + random_url_token(24);
    // The verifier stays in this function until the code is exchanged; the browser's address
    // carries only the challenge derived from it. Without PKCE the challenge is empty and the
    // verifier is never sent.
    const std::string verifier = random_url_token(32);
    const std::string challenge = config.pkce ? pkce_challenge(verifier) : std::string();
    const std::string address = social_authorize_address(config, redirect, state_text, challenge);
    if (!state.open || !state.open(address)) return AppError::sign_in("couldn't open your browser");

    // The listener is moved away here, so nothing below may use it; its port was copied into a
    // string earlier.
    std::string code =
        TRY(loopback_wait_callback(std::move(listener), state_text, config.issuer, state.connect_limit));
    // The redirect has to be the same string the authorisation address carried, since OAuth has
    // the platform compare the two. That is why both read the one `redirect` variable.
    Pairs form = {{"grant_type", "authorization_code"},
                  {"code", code},
                  {"redirect_uri", redirect},
                  {"client_id", *config.client_id}};
    if (config.pkce) form.emplace_back("code_verifier", verifier);
    PlatformTokenAnswer tokens = TRY(request_platform_token(config, form, state));
    ProfileList profiles = TRY(fetch_social_profile(state, tokens, *platform));
    // A profile request can succeed and still name nobody. That ends the connection before the
    // first write.
    if (profiles.empty()) {
        if (*platform == Platform::facebook)
            return AppError::platform("No Facebook Pages came back. Mirvane posts to Pages you manage.");
        return AppError::platform(name + " didn't say which account this is.");
    }

    // Remembers which accounts belong to this connection, because the saved list holds the earlier
    // ones too.
    std::set<std::string> keys;
    for (const auto& [account, credential] : profiles) keys.insert(account.key);
    // The credential is stored before its account enters the list, so a failing store leaves the
    // lambda before that account is added or replaced.
    std::vector<Account> saved = TRY(change_accounts(state, [&](std::vector<Account>& accounts) -> Result<void> {
        for (const auto& [account, credential] : profiles) {
            TRY(store_credential(state, account.key, credential));
            auto same = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.key == account.key; });
            if (same != accounts.end()) {
                // Connecting again replaces the whole entry except its first connection time: one
                // made at 1000 still says 1000 afterwards.
                std::int64_t first = same->connected_at;
                *same = account;
                same->connected_at = first;
            } else {
                accounts.push_back(account);
            }
        }
        return {};
    }));
    // The answer follows the order of the saved list, not that of the profiles.
    std::vector<Account> connected;
    for (const Account& a : saved)
        if (keys.count(a.key) != 0) connected.push_back(a);
    return connected;
}

void revoke_credential(SocialState& state, const Account& account, const Credential& credential) {
    const SocialNet& net = state.net;
    // Prefers the refresh token and falls back to the access token. It is a reference into
    // `credential`, not a copy.
    const std::string& token = credential.refresh_token ? *credential.refresh_token : credential.access_token;
    PlatformRequest request{.timeout = std::chrono::seconds(8)};
    switch (account.platform) {
        case Platform::youtube:
            request.method = "POST";
            request.url = net.google_revoke;
            request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
            request.body = form_encode({{"token", token}});
            break;
        case Platform::tiktok:
        case Platform::linkedin:
            request.method = "POST";
            request.url = net.site_base + "/api/social/" + std::string(platform_key(account.platform)) + "/revoke";
            request.headers = {{"content-type", "application/json"}};
            request.body = nlohmann::json{{"token", credential.access_token}}.dump();
            request.to_site = true;
            break;
        // Leaves before the transport call, so nothing is sent for this platform.
        case Platform::instagram: return;
        case Platform::facebook:
            request.method = "DELETE";
            request.url = with_query(net.facebook_graph + "/" + path_segment(account.login.value_or("me")) + "/permissions",
                                     {{"access_token", credential.user_token.value_or(credential.access_token)}});
            break;
        case Platform::x:
            request.method = "POST";
            request.url = net.x_api + "/2/oauth2/revoke";
            request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
            // The hint follows the same test that chose `token`, so the two must change together.
            request.body = form_encode({{"token", token},
                                        {"client_id", platform_config(Platform::x).client_id.value_or("")},
                                        {"token_type_hint", credential.refresh_token ? "refresh_token" : "access_token"}});
            break;
    }
    (void)net.transport(request, nullptr);
}

}  // namespace mirvane_lib::social
