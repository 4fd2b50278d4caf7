// The account service session. Every exchange is one blocking libcurl request on the calling
// thread; the locks follow one order (renewal, then tokens; key set, then discovery) and the tokens
// lock is never held across a request.
#include "auth/session.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <curl/curl.h>

#include "auth/id_claims.hpp"
#include "core/atomic.hpp"
#include "core/clock.hpp"
#include "core/form_text.hpp"
#include "core/json_reader.hpp"
#include "core/keyring.hpp"
#include "core/path_text.hpp"
#include "core/pkce.hpp"
#include "net/net.hpp"

#ifndef MIRVANE_ACCOUNT_SERVICE_URL
// Runs the sign-in session against the account service over libcurl. Discovery supplies the
// endpoints, the key set checks ID tokens, and token answers fill the in-memory access token and
// the refresh token in the keyring. Discovery, key set and client identifier are cached in
// SignInState, each under its own lock, and a state must be set up by init_sign_in_state before
// use. refresh_access_token ties the parts together: it reuses a token that is still fresh, or
// else requests new ones, checks any ID token that came along, and stores the result.
#define MIRVANE_ACCOUNT_SERVICE_URL "https://mirvane.app"
#endif
#ifndef MIRVANE_SIGNIN_CLIENT_ID
// A build that overrides this also changes the prefix check_client_id demands, because that prefix
// is cut from the first four characters of this value.
#define MIRVANE_SIGNIN_CLIENT_ID "mvn_Q7rWk2Lx9PcT4hZbN8aYeD"
#endif

namespace mirvane_lib::auth {

namespace {

constexpr long kRequestSeconds = 20;
// An answer of exactly 1,048,576 bytes is still accepted; one byte more aborts the transfer in
// collect.
constexpr std::size_t kAnswerLimit = 1024 * 1024;
constexpr const char* kRefreshTokenUser = "refresh_token";

// Serialises every renewal of the access token, so concurrent requests with a stale token cause
// one token request (there is only one sign-in state per process).
std::mutex renewal_lock;

struct Collected {
    std::string body;
    bool too_long = false;
};

// libcurl calls this for each chunk of the body. Returning 0 for a chunk with data in it tells
// libcurl to stop, so an oversized answer ends the transfer and is not held in memory.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<Collected*>(user);
    size_t n = size * count;
    if (out->body.size() + n > kAnswerLimit) {
        out->too_long = true;
        return 0;
    }
    out->body.append(data, n);
    return n;
}

// A member that is absent or null reads as nothing; any other type is a wrong answer.
bool optional_text(const nlohmann::json& object, const char* name, std::optional<std::string>& out) {
    // `out` stays untouched when the member is absent or null, so callers pass an optional that is
    // still empty. False tells them to refuse the whole answer.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

Result<Discovery> read_discovery(const nlohmann::json& value) {
    if (!value.is_object()) return bad_data_error();
    Discovery d;
    auto issuer = text_member(value, "issuer");
    auto authorize = text_member(value, "authorization_endpoint");
    auto token = text_member(value, "token_endpoint");
    auto jwks = text_member(value, "jwks_uri");
    if (!issuer || !authorize || !token || !jwks) return bad_data_error();
    d.issuer = *issuer;
    d.authorization_endpoint = *authorize;
    d.token_endpoint = *token;
    d.jwks_uri = *jwks;
    if (!optional_text(value, "revocation_endpoint", d.revocation_endpoint)) return bad_data_error();
    return d;
}

namespace {

// Only access_token is required. A body that was not JSON arrives here as null and is refused by
// the object check.
Result<TokenResponse> read_token_response(const nlohmann::json& value) {
    if (!value.is_object()) return bad_data_error();
    TokenResponse r;
    auto access = text_member(value, "access_token");
    if (!access) return bad_data_error();
    r.access_token = *access;
    if (!optional_text(value, "refresh_token", r.refresh_token)) return bad_data_error();
    if (!optional_text(value, "id_token", r.id_token)) return bad_data_error();
    auto it = value.find("expires_in");
    // Absent or null leaves expires_in empty, and store_tokens then picks its default. A value
    // such as "3600" in quotes or 12.5 refuses the answer.
    if (it != value.end() && !it->is_null()) {
        auto v = int64_member(value, "expires_in");
        if (!v) return bad_data_error();
        r.expires_in = *v;
    }
    return r;
}

}  // namespace

// ordered_json keeps the order of insertion; the plain json type would sort the members by name
// and put email first.
nlohmann::ordered_json user_to_json(const User& user) {
    nlohmann::ordered_json out = {{"sub", user.sub}};
    if (user.name) out["name"] = *user.name;
    if (user.email) out["email"] = *user.email;
    if (user.picture) out["picture"] = *user.picture;
    return out;
}

std::string built_in_account_service_url() { return MIRVANE_ACCOUNT_SERVICE_URL; }
std::string built_in_client_id() { return MIRVANE_SIGNIN_CLIENT_ID; }

void init_sign_in_state(SignInState& state, std::string base, std::string data_dir) {
    state.base = trim_trailing_slashes(std::move(base));
    state.data_dir = std::move(data_dir);
    // Matches the start of the text only and is case-sensitive. The flag lets libcurl speak http;
    // whether an http host is acceptable is decided separately by is_secure_address.
    state.allow_http = state.base.rfind("http://", 0) == 0;
}

// True for https, and for http to this machine itself. The host comes from libcurl's own URL
// parser and is compared whole, so "localhost" passes on any port while "localhost.example" does
// not. An address that cannot be parsed gives false.
bool is_secure_address(std::string_view address) {
    CURLU* url = curl_url();
    if (url == nullptr) return false;
    std::string text(address);
    bool secure = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string s = scheme;
        std::string h = host;
        secure = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]"));
    }
    // Either pointer may still be null if an earlier step failed; curl_free accepts that.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(url);
    return secure;
}

Result<HttpAnswer, TransportError> sign_in_http(const SignInState& state, const std::string& method,
                                                const std::string& url,
                                                const std::vector<std::pair<std::string, std::string>>& headers,
                                                const std::string& body, long timeout_seconds) {
    return http_exchange(state.allow_http, method, url, headers, body, timeout_seconds);
}

// An error here means the exchange itself failed. A finished exchange is returned whatever its
// status, so a 404 or 500 comes back as an HttpAnswer and callers must look at the status.
Result<HttpAnswer, TransportError> http_exchange(bool allow_http, const std::string& method, const std::string& url,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 const std::string& body, long timeout_seconds) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return TransportError{CURLE_FAILED_INIT};
    Collected collected;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        // A header value with a line break could smuggle another header; none of ours has one.
        if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos) {
            curl_slist_free_all(list);
            curl_easy_cleanup(curl);
            return TransportError{CURLE_BAD_FUNCTION_ARGUMENT};
        }
        // libcurl copies the text, so the temporary string may go. The list itself is not copied
        // by CURLOPT_HTTPHEADER and must live until the transfer is over.
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    with_user_agent(curl);
    // Sign-in, site and relay requests carry passwords, codes and tokens: a proxy from the
    // environment would see every one of them.
    without_proxy(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A redirect is returned as a plain 3xx answer, so the headers and the body are not sent on to
    // another address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, allow_http ? "https,http" : "https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so `body` must outlive curl_easy_perform.
        // The explicit size makes zero bytes inside the body count.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET") {
        // Replaces the method word. Setting the post fields below would otherwise make the request
        // a POST. A body passed with GET is not sent.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // `collected` may hold part of a body when the transfer failed, so it is dropped and the code
    // alone is returned.
    if (code != CURLE_OK) return TransportError{collected.too_long ? CURLE_WRITE_ERROR : code};
    return HttpAnswer{.status = status, .body = std::move(collected.body)};
}

// Connection troubles become "offline". Everything else, such as an oversized answer or a refused
// protocol, counts as a bad answer, because being online again would not cure it.
AppError map_request_error(const TransportError& error) {
    switch (static_cast<CURLcode>(error.curl_code)) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
            return AppError::offline();
        default:
            return AppError::server("bad answer");
    }
}

// The statuses listed here decide the error alone, without a look at the body. For others the text
// is the description, then the error code, then the number: a 500 with no usable body gives "500".
AppError parse_service_error(long status, const nlohmann::json& body) {
    switch (status) {
        case 401: return AppError::signed_out();
        case 404: return AppError::not_found();
        case 412: return AppError::conflict();
        case 413: return AppError::too_big();
        case 507: return AppError::drive_full();
        default: break;
    }
    std::string text;
    if (auto d = text_member(body, "error_description")) text = *d;
    else if (auto e = text_member(body, "error")) text = *e;
    else text = std::to_string(status);
    return AppError::server(first_chars(text, 120));
}

Result<nlohmann::json> get_json_document(const SignInState& state, const std::string& url) {
    auto answer = sign_in_http(state, "GET", url, {{"accept", "application/json"}}, {}, kRequestSeconds);
    if (!answer) return map_request_error(answer.error());
    if (answer->status < 200 || answer->status > 299) return AppError::server(std::to_string(answer->status));
    auto value = mirvane_lib::read_json(answer->body);
    if (value.is_discarded()) return AppError::server("bad answer");
    return value;
}

// The lock is held during the request, so callers arriving together wait and then share one
// document. A failure is not cached and the next call tries again. Callers may already hold the
// key-set lock, so this function must not take it.
Result<Discovery> fetch_discovery(SignInState& state) {
    std::lock_guard hold(state.discovery_lock);
    if (state.discovery) return *state.discovery;
    // allow_http alone is not enough: an http base on another machine sets that flag but is
    // stopped here.
    if (!is_secure_address(state.base)) return AppError::sign_in("the sign-in address isn't secure");
    nlohmann::json value = TRY(get_json_document(state, state.base + "/.well-known/openid-configuration"));
    Discovery d = TRY(read_discovery(value));
    // The document must name the very address it was asked from, apart from trailing slashes. The
    // check comes before caching, so a mismatched document is not kept.
    if (trim_trailing_slashes(d.issuer) != state.base) return AppError::sign_in("the provider says it is someone else");
    state.discovery = d;
    return d;
}

namespace {

// A missing kid matches only a key that has none either.
bool key_matches(const nlohmann::json& key, const std::optional<std::string>& kid) {
    if (!key.is_object()) return false;
    auto key_kid = text_member(key, "kid");
    if (kid) return key_kid && *key_kid == *kid;
    return !key_kid;
}

bool set_has_kid(const nlohmann::json& set, const std::optional<std::string>& kid) {
    if (!set.is_object()) return false;
    auto keys = set.find("keys");
    if (keys == set.end() || !keys->is_array()) return false;
    for (const auto& key : *keys)
        if (key_matches(key, kid)) return true;
    return false;
}

// Header rules, the key and the signature: false means the token was not signed by the service.
bool signed_by_service(const Jwt& jwt, const nlohmann::json& set, const std::optional<std::string>& kid) {
    // The algorithm must be one of the two public-key ones, so "none" or "HS256" ends here.
    auto alg = text_member(jwt.header, "alg");
    if (!jwt.header.is_object() || !alg || (*alg != "ES256" && *alg != "RS256")) return false;
    // Members that would let the token name its own key or demand unknown processing.
    for (const char* name : {"crit", "jku", "jwk", "x5u"}) {
        auto it = jwt.header.find(name);
        if (it != jwt.header.end() && !it->is_null()) return false;
    }
    if (!set.is_object()) return false;
    auto keys = set.find("keys");
    // A token without a kid is refused at this point, even if set_has_kid found a key without one.
    if (keys == set.end() || !keys->is_array() || keys->empty() || !kid) return false;
    for (const auto& key : *keys) {
        if (!key.is_object()) continue;
        auto key_kid = text_member(key, "kid");
        if (!key_kid || *key_kid != *kid) continue;
        // The first key with the right kid decides, and later duplicates are not tried. The
        // header's algorithm must equal the one the key's type implies, so an RS256 header
        // pointing at a P-256 key fails.
        auto key_alg = read_jwk(key);
        return key_alg && *key_alg == *alg && verify_signature(jwt, key, *alg);
    }
    return false;
}

}  // namespace

namespace {

// The steps run in a fixed order: parse, find the key, check the signature, and only then judge
// the claims. An empty `fixed_now` means the system clock is read.
Result<User> check_id_token(SignInState& state, std::string_view token, const std::optional<std::string>& nonce,
                            std::optional<std::int64_t> fixed_now) {
    auto jwt = parse_jwt(token);
    if (!jwt) return AppError::sign_in("the answer was garbled");
    std::optional<std::string> kid = text_member(jwt->header, "kid");
    {
        std::lock_guard hold(state.key_set_lock);
        // A kid missing from the cached set is how a change of signing keys shows up, so the set
        // is fetched again. That happens once per check; if the new set lacks the kid too,
        // signed_by_service refuses the token.
        if (!state.key_set || !set_has_kid(*state.key_set, kid)) {
            Discovery d = TRY(fetch_discovery(state));
            // The cached set is replaced only when the fetch succeeds; after a failure the old one
            // stays.
            state.key_set = TRY(get_json_document(state, d.jwks_uri));
        }
        if (!signed_by_service(*jwt, *state.key_set, kid))
            return AppError::sign_in("the answer wasn't signed by Dorvenix");
    }
    // The clock is read after any key fetch, as close to the comparison as possible.
    const std::int64_t now = fixed_now ? *fixed_now : static_cast<std::int64_t>(unix_now());
    // The expected issuer is the configured base address and is not taken from the token. The
    // key-set lock has been released by now, so load_client_id takes its own lock alone.
    return check_id_claims(jwt->claims, ExpectedClaims{.issuer = state.base, .client_id = load_client_id(state),
                                                       .nonce = nonce, .now = now});
}

}  // namespace

Result<User> verify_id_token_at(SignInState& state, std::string_view token,
                                const std::optional<std::string>& nonce, std::int64_t now) {
    return check_id_token(state, token, nonce, now);
}

Result<User> verify_id_token(SignInState& state, std::string_view token, const std::optional<std::string>& nonce) {
    return check_id_token(state, token, nonce, std::nullopt);
}

// client_id is added here, so callers pass only the fields of their grant. Refusals by the service
// are sorted out in read_token_answer; failures of the transport are mapped before that.
Result<TokenResponse> request_tokens(SignInState& state, const std::vector<std::pair<std::string, std::string>>& pairs) {
    Discovery d = TRY(fetch_discovery(state));
    std::vector<std::pair<std::string, std::string>> form{{"client_id", load_client_id(state)}};
    form.insert(form.end(), pairs.begin(), pairs.end());
    auto answer = sign_in_http(state, "POST", d.token_endpoint,
                               {{"accept", "application/json"}, {"content-type", "application/x-www-form-urlencoded"}},
                               form_encode(form), kRequestSeconds);
    if (!answer) return map_request_error(answer.error());
    return read_token_answer(answer->status, answer->body);
}

Result<TokenResponse> read_token_answer(long status, std::string_view text) {
    auto body = mirvane_lib::read_json(text);
    // Null has no members, so an error page in HTML with status 502 gives "no reason given" and
    // the same page with status 200 is refused as bad data.
    if (body.is_discarded()) body = nullptr;
    if (status < 200 || status > 299) {
        // This error kind makes refresh_access_token delete the stored refresh token, so other
        // refusals must not be turned into it.
        if (text_member(body, "error") == std::optional<std::string>("invalid_grant")) return AppError::signed_out();
        std::string reason = "no reason given";
        if (auto d2 = text_member(body, "error_description")) reason = *d2;
        else if (auto e = text_member(body, "error")) reason = *e;
        return AppError::server(first_chars(reason, 120));
    }
    return read_token_response(body);
}

Result<void> store_tokens(SignInState& state, const TokenResponse& response) {
    // An answer without a refresh token leaves the stored one in place. Saving comes first, so a
    // keyring failure returns before the access token in memory changes.
    if (response.refresh_token) TRY(save_refresh_token(*response.refresh_token));
    std::int64_t lifetime = 300;
    // Without expires_in the token counts for 300 seconds. Otherwise 5 becomes 30 and 100000
    // becomes 86400, which also keeps the sum below from overflowing.
    if (response.expires_in) lifetime = std::clamp<std::int64_t>(*response.expires_in, 30, 86400);
    std::lock_guard hold(state.tokens_lock);
    state.access_token = response.access_token;
    state.expires_at = static_cast<std::int64_t>(unix_now()) + lifetime;
    return {};
}

namespace {
std::optional<std::string> usable_access_token(SignInState& state) {
    std::lock_guard hold(state.tokens_lock);
    // The last 30 seconds are not used, so a token does not run out on its way. With a lifetime of
    // 300 stored at 1000, expires_at is 1300 and the token is handed out up to 1269.
    if (state.access_token && static_cast<std::int64_t>(unix_now()) < state.expires_at - 30) return state.access_token;
    return std::nullopt;
}
}  // namespace

Result<std::string> refresh_access_token(SignInState& state) {
    // The common case ends here without waiting for a renewal that may be under way.
    if (auto token = usable_access_token(state)) return *token;
    std::lock_guard renewing(renewal_lock);
    // Another task may have renewed the token while this one waited.
    if (auto token = usable_access_token(state)) return *token;
    // With no stored refresh token there is nothing to renew from, so the answer is signed out and
    // no request is made.
    auto stored = TRY(load_refresh_token());
    if (!stored) return AppError::signed_out();
    auto response = request_tokens(state, {{"grant_type", "refresh_token"}, {"refresh_token", *stored}});
    if (!response) {
        // Only a definite refusal deletes the refresh token. Being offline or a server error keeps
        // it, so a later call can still succeed.
        if (response.error().kind == ErrorKind::signed_out) delete_refresh_token();
        return std::move(response).error();
    }
    // A renewal has no nonce of its own to compare, hence the empty one. The check runs before
    // store_tokens, so a refused ID token leaves the cached token and the keyring as they were.
    if (response->id_token) TRY(verify_id_token(state, *response->id_token, std::nullopt));
    TRY(store_tokens(state, *response));
    return response->access_token;
}

// The refresh token stays in the keyring, so the next refresh_access_token requests a new access
// token.
void forget_access_token(SignInState& state) {
    std::lock_guard hold(state.tokens_lock);
    state.access_token.reset();
}

bool check_client_id(std::string_view text) {
    static const std::string prefix = built_in_client_id().substr(0, 4);
    // The length includes the four-character prefix, which leaves 8 to 60 characters after it.
    if (text.size() < 12 || text.size() > 64 || text.substr(0, 4) != prefix) return false;
    for (char c : text.substr(4)) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string load_client_id(SignInState& state) {
    std::lock_guard hold(state.client_id_lock);
    // The file is read once per state; later edits to it are not seen while the cached value
    // stands.
    if (state.client_id) return *state.client_id;
    std::string id = built_in_client_id();
    std::ifstream in(state.data_dir + "/client-id", std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        std::string read = text.str();
        // For two spaces, "abc" and a line break, first is 2 and last is 4, so substr(2, 3) keeps
        // "abc". A file of blanks becomes empty, fails the length check and leaves the built-in
        // identifier in use.
        auto first = read.find_first_not_of(" \t\r\n\f\v");
        auto last = read.find_last_not_of(" \t\r\n\f\v");
        if (first != std::string::npos) read = read.substr(first, last - first + 1);
        else read.clear();
        if (check_client_id(read)) id = read;
    }
    state.client_id = id;
    return id;
}

Result<std::optional<std::string>> load_refresh_token() { return keyring_load(kRefreshTokenUser); }

Result<void> save_refresh_token(const std::string& token) {
    return keyring_store(kRefreshTokenUser, "Mirvane sign-in", token);
}

void delete_refresh_token() { keyring_clear(kRefreshTokenUser); }

void revoke_session(SignInState& state) {
    // The revocation is a courtesy to the service (RFC 7009): whatever happens to it, the local
    // sign-in ends below.
    auto stored = load_refresh_token();
    // Two conditions: the keyring could be read, and it held a token. The token must be read
    // before the deletion below, as the request carries it.
    if (stored.ok() && stored->has_value()) {
        auto discovery = fetch_discovery(state);
        if (discovery.ok() && discovery->revocation_endpoint) {
            // Sent only if the service names a revocation endpoint. The limit is 5 seconds,
            // shorter than for other requests here, because signing out waits for it.
            std::string form = form_encode({{"client_id", load_client_id(state)},
                                            {"token", **stored},
                                            {"token_type_hint", "refresh_token"}});
            (void)sign_in_http(state, "POST", *discovery->revocation_endpoint,
                               {{"content-type", "application/x-www-form-urlencoded"}}, form, 5);
        }
    }
    delete_refresh_token();
    {
        std::lock_guard hold(state.tokens_lock);
        state.access_token.reset();
        state.expires_at = 0;
    }
    std::error_code ignored;
    // The error_code overload reports failures without throwing, and a file that does not exist is
    // not an error.
    std::filesystem::remove(state.data_dir + "/account.json", ignored);
}

}  // namespace mirvane_lib::auth
