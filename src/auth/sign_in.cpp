// The order of the steps matters for what a failure leaves behind: nothing is stored before the
// ID token has been checked, and the tokens are kept before the profile is written.
#include "auth/sign_in.hpp"

#include <curl/curl.h>

#include "auth/client_id.hpp"
#include "core/atomic.hpp"
#include "core/form_text.hpp"
#include "core/pkce.hpp"
#include "net/loopback.hpp"

namespace mirvane_lib::auth {

Result<std::string> authorization_address(const std::string& endpoint,
                                          const std::vector<std::pair<std::string, std::string>>& pairs) {
    CURLU* url = curl_url();
    bool parses = url != nullptr && curl_url_set(url, CURLUPART_URL, endpoint.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(url);
    if (!parses) return AppError::sign_in("bad sign-in address");
    // Joined as text rather than through the URL parser, which would rewrite the endpoint's own
    // escapes; a fragment cannot reach the server and is dropped.
    std::string address = endpoint.substr(0, endpoint.find('#'));
    auto q = address.find('?');
    if (q == std::string::npos) address += '?';
    else if (q + 1 != address.size() && address.back() != '&') address += '&';
    return address + form_encode(pairs);
}

Result<SignedIn> browser_sign_in(SignInState& state, const BrowserSignIn& options) {
    // The site may have moved the program to a new client identifier; asking takes at most 5 s.
    sync_client_id(state);
    Discovery discovery = TRY(fetch_discovery(state));
    const std::string client_id = load_client_id(state);
    const std::string verifier = random_url_token(32);
    const std::string expected_state = random_url_token(24);
    const std::string nonce = random_url_token(24);
    LoopbackListener listener = TRY(loopback_bind());
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback";

    const std::string& endpoint = discovery.authorization_endpoint;
    std::string address = TRY(authorization_address(
        endpoint, {{"response_type", "code"}, {"client_id", client_id}, {"redirect_uri", redirect},
                   {"scope", kSignInScope}, {"state", expected_state}, {"nonce", nonce},
                   {"code_challenge", pkce_challenge(verifier)}, {"code_challenge_method", "S256"}}));
    if (endpoint.rfind("https:", 0) != 0 && !is_secure_address(endpoint))
        return AppError::sign_in("the sign-in address isn't secure");
    if (!options.open || !options.open(address)) return AppError::sign_in("couldn't open your browser");

    std::string code = TRY(loopback_wait_callback(std::move(listener), expected_state, state.base, options.limit));
    TokenResponse tokens = TRY(request_tokens(state, {{"grant_type", "authorization_code"},
                                                      {"code", code},
                                                      {"redirect_uri", redirect},
                                                      {"code_verifier", verifier}}));
    if (!tokens.id_token) return AppError::sign_in("no account came back");
    User user = TRY(verify_id_token(state, *tokens.id_token, nonce));
    TRY(store_tokens(state, tokens));
    TRY(write_file_atomic(state.data_dir + "/account.json", user_to_json(user).dump(), 0600));
    return SignedIn{.user = std::move(user), .id_token = std::move(*tokens.id_token)};
}

}  // namespace mirvane_lib::auth
