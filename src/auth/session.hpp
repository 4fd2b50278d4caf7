// The session with the account service: discovery, signing keys, ID-token checks, token requests,
// the in-memory access token and the refresh token in the system keyring. Everything here blocks;
// commands call it from the blocking pool.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/jwt.hpp"
#include "core/error.hpp"

namespace mirvane_lib::auth {

struct Discovery {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string jwks_uri;
    std::optional<std::string> revocation_endpoint;
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::int64_t> expires_in;
};

struct User {
    std::string sub;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> picture;
};
// Compact, members in the order sub, name, email, picture; absent ones left out.
nlohmann::ordered_json user_to_json(const User& user);

// One blocking HTTP exchange's answer.
struct HttpAnswer {
    long status = 0;
    std::string body;
};

// A transport failure of libcurl, kept as its code so it can be mapped to the user's sentence.
struct TransportError {
    int curl_code = 0;
};

struct SignInState {
    std::string base;      // the account service's address, no trailing "/"; also the issuer
    std::string data_dir;  // where client-id and account.json live
    // The web site's base address, no trailing "/": its account configuration names the client
    // identifier. Empty means there is no site to ask.
    std::string site_base;
    // Plain http is allowed only when the base address itself is http (a local service).
    bool allow_http = false;

    std::mutex discovery_lock;  // "discovery lock"
    std::optional<Discovery> discovery;

    std::mutex key_set_lock;  // "key-set lock"; taken before the discovery lock
    std::optional<nlohmann::json> key_set;

    std::mutex tokens_lock;  // "tokens lock"; held only to read or write the two fields
    std::optional<std::string> access_token;
    std::int64_t expires_at = 0;

    std::mutex client_id_lock;  // "client-identifier lock"
    std::optional<std::string> client_id;
};

// The built-in base address and client identifier of this build.
std::string built_in_account_service_url();
std::string built_in_client_id();

// A state with nothing cached; every trailing "/" of `base` removed.
void init_sign_in_state(SignInState& state, std::string base, std::string data_dir);

bool is_secure_address(std::string_view address);

// The sign-in client: user agent, no redirects, 10 s connect, https only unless the base is http.
Result<HttpAnswer, TransportError> sign_in_http(const SignInState& state, const std::string& method,
                                                const std::string& url,
                                                const std::vector<std::pair<std::string, std::string>>& headers,
                                                const std::string& body, long timeout_seconds);

// The same exchange for any client of the program that follows those rules.
Result<HttpAnswer, TransportError> http_exchange(bool allow_http, const std::string& method, const std::string& url,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 const std::string& body, long timeout_seconds);

AppError map_request_error(const TransportError& error);
AppError parse_service_error(long status, const nlohmann::json& body);

Result<nlohmann::json> get_json_document(const SignInState& state, const std::string& url);
Result<Discovery> fetch_discovery(SignInState& state);
// The discovery document's reading: the four endpoints as text, the revocation endpoint if any.
Result<Discovery> read_discovery(const nlohmann::json& value);

// The ID-token check with a given clock reading; verify_id_token reads the clock itself.
Result<User> verify_id_token_at(SignInState& state, std::string_view token,
                                const std::optional<std::string>& nonce, std::int64_t now);
Result<User> verify_id_token(SignInState& state, std::string_view token, const std::optional<std::string>& nonce);

Result<TokenResponse> request_tokens(SignInState& state, const std::vector<std::pair<std::string, std::string>>& pairs);
// The token endpoint's answer (status and body) read into tokens, or the error it means:
// "invalid_grant" signs out, any other refusal is a server error with its reason.
Result<TokenResponse> read_token_answer(long status, std::string_view body);
Result<void> store_tokens(SignInState& state, const TokenResponse& response);
Result<std::string> refresh_access_token(SignInState& state);
void forget_access_token(SignInState& state);

// The client identifier in use: the client-id file when it holds an acceptable one, else the default.
bool check_client_id(std::string_view text);
std::string load_client_id(SignInState& state);

// The keyring entry "refresh_token" under the application identifier.
Result<std::optional<std::string>> load_refresh_token();
Result<void> save_refresh_token(const std::string& token);
void delete_refresh_token();

// Ends the browser sign-in: revokes the refresh token at the service when it can, then deletes it,
// empties the access token and deletes account.json. Every failure inside is ignored.
void revoke_session(SignInState& state);

}  // namespace mirvane_lib::auth
