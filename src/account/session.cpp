// The web site's session. The refresh token is read from the keyring for one call and never kept
// in memory; the access token lives only in the cache. No lock is held across a request except
// the renewal lock, which exists to keep refreshes one at a time.
#include "account/session.hpp"

#include <algorithm>
#include <filesystem>

#include <curl/curl.h>

#include "core/atomic.hpp"
#include "core/clock.hpp"
#include "core/keyring.hpp"
#include "core/path_text.hpp"
#include "core/json_repeats.hpp"

namespace mirvane_lib::account {

namespace {

constexpr const char* kSessionUser = "mirvane_session";
constexpr const char* kDeviceUser = "mirvane_device";
constexpr long kRequestSeconds = 20;
constexpr std::int64_t kShortestLife = 60;
constexpr std::int64_t kLongestLife = 86400;
// A token this close to its expiry could lapse on its way to the site.
constexpr std::int64_t kExpiryMargin = 30;

std::int64_t now_seconds() { return static_cast<std::int64_t>(unix_now()); }

// Cuts to at most `limit` characters without splitting a UTF-8 sequence.
std::string first_chars(const std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == limit) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> int64_value(const nlohmann::json& value) {
    // The unsigned test comes first: nlohmann counts unsigned values as integers too.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The request's JSON text. Texts that are not UTF-8 (a device name read from a system file) are
// sent with replacement characters rather than stopping the request.
std::string json_text(const nlohmann::ordered_json& body) {
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> cached_token(AccountState& state) {
    std::lock_guard hold(state.cache_lock);
    if (state.cache && now_seconds() < state.cache->expires_at - kExpiryMargin) return state.cache->access_token;
    return std::nullopt;
}

// The refresh itself; the caller holds the renewal lock.
Result<AccountUser> refresh_held(AccountState& state) {
    auto token = TRY(load_session_token());
    if (!token) return AppError::signed_out();
    auto answer = account_post(state, "refresh", nlohmann::ordered_json{{"refreshToken", *token}});
    if (!answer) {
        // Only the site's 401 ends the session; any other failure keeps it for the next try.
        if (answer.error().kind == ErrorKind::signed_out) {
            forget_session(state);
            return AppError::signed_out();
        }
        return std::move(answer).error();
    }
    Session session = TRY(read_session(*answer));
    return save_session(state, session);
}

}  // namespace

SiteBody read_site_body(const std::string& text) {
    SiteBody body;
    try {
        body.value = parse_json_noting_repeats(text, body.repeated);
    } catch (const nlohmann::json::exception&) {
        body = SiteBody{};
    }
    return body;
}

void init_account_state(AccountState& state, std::string base, const std::string& data_dir) {
    state.base = trim_trailing_slashes(std::move(base));
    state.account_file = data_dir + "/mirvane-account.json";
    state.allow_http = state.base.rfind("http://", 0) == 0;
    state.cache.reset();
}

std::string account_url(const AccountState& state, std::string_view word) {
    return state.base + "/api/account/" + std::string(word);
}

std::string site_host(const AccountState& state) {
    std::string host;
    CURLU* url = curl_url();
    char* part = nullptr;
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, state.base.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK)
        host = part;
    curl_free(part);
    curl_url_cleanup(url);
    return host;
}

Result<SiteBody> account_post(AccountState& state, std::string_view word, const nlohmann::ordered_json& body) {
    auto answer = auth::http_exchange(state.allow_http, "POST", account_url(state, word),
                                      {{"accept", "application/json"}, {"content-type", "application/json"}},
                                      json_text(body), kRequestSeconds);
    if (!answer) return AppError::offline();
    SiteBody read = read_site_body(answer->body);
    // A refused ID token is a failed sign-in, not the end of a session the program holds.
    if (answer->status == 401 && word != "dorvenix") return AppError::signed_out();
    if (answer->status >= 200 && answer->status <= 299) return read;
    std::string detail = text_member(read.value, "error")
                             .value_or(site_host(state) + " could not sign you in just now. Try again in a minute.");
    return AppError::sign_in(first_chars(detail, 200));
}

Result<AccountUser> read_account_user(const nlohmann::json& value) {
    if (!value.is_object()) return bad_data_error();
    auto id = text_member(value, "id");
    auto email = text_member(value, "email");
    if (!id || !email) return bad_data_error();
    AccountUser user{.id = *id, .email = *email, .name = {}, .picture = {}};
    if (auto it = value.find("name"); it != value.end()) {
        if (!it->is_string()) return bad_data_error();
        user.name = it->get<std::string>();
    }
    if (auto it = value.find("picture"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return bad_data_error();
        user.picture = it->get<std::string>();
    }
    return user;
}

Result<Session> read_session(const SiteBody& body) {
    static const std::string members[] = {"/access_token", "/refresh_token", "/expires_in", "/user",
                                          "/user/id",      "/user/email",    "/user/name",  "/user/picture"};
    for (const auto& pointer : body.repeated)
        if (std::find(std::begin(members), std::end(members), pointer) != std::end(members)) return bad_data_error();
    const nlohmann::json& value = body.value;
    auto access = text_member(value, "access_token");
    auto refresh = text_member(value, "refresh_token");
    if (!access || !refresh || !value.contains("expires_in") || !value.contains("user")) return bad_data_error();
    auto expires_in = int64_value(value["expires_in"]);
    if (!expires_in) return bad_data_error();
    AccountUser user = TRY(read_account_user(value["user"]));
    // Only sign-ins carry one; a member of another type is the site's mistake, not a reason to fail.
    return Session{.access_token = *access,
                   .refresh_token = *refresh,
                   .expires_in = *expires_in,
                   .user = user,
                   .device_token = text_member(value, "deviceToken")};
}

std::string account_user_text(const AccountUser& user) {
    nlohmann::ordered_json out = {{"id", user.id}, {"email", user.email}, {"name", user.name}};
    if (user.picture) out["picture"] = *user.picture;
    return json_text(out);
}

Result<std::optional<std::string>> load_session_token() { return keyring_load(kSessionUser); }

Result<std::optional<std::string>> load_device_token() { return keyring_load(kDeviceUser); }

Result<AccountUser> save_session(AccountState& state, const Session& session) {
    TRY(keyring_store(kSessionUser, "Mirvane account", session.refresh_token));
    if (session.device_token && !session.device_token->empty())
        TRY(keyring_store(kDeviceUser, "Mirvane device", *session.device_token));
    TRY(write_file_atomic(state.account_file, account_user_text(session.user), 0600));
    std::lock_guard hold(state.cache_lock);
    state.cache = CachedToken{.access_token = session.access_token,
                              .expires_at = now_seconds() + std::clamp(session.expires_in, kShortestLife, kLongestLife)};
    return session.user;
}

void forget_session(AccountState& state) {
    keyring_clear(kSessionUser);
    std::error_code ignored;
    std::filesystem::remove(state.account_file, ignored);
    std::lock_guard hold(state.cache_lock);
    state.cache.reset();
}

Result<std::string> fresh_access_token(AccountState& state) {
    if (auto token = cached_token(state)) return *token;
    {
        std::lock_guard renewing(state.renewal_lock);
        // A caller that waited here finds the token that the refresh before it brought.
        if (auto token = cached_token(state)) return *token;
        TRY(refresh_held(state));
    }
    std::lock_guard hold(state.cache_lock);
    if (!state.cache) return AppError::signed_out();
    return state.cache->access_token;
}

Result<AccountUser> refresh_session(AccountState& state) {
    std::lock_guard renewing(state.renewal_lock);
    return refresh_held(state);
}

nlohmann::ordered_json account_ui_json(const std::optional<auth::User>& profile, const AccountUser& user) {
    nlohmann::ordered_json view;
    view["accountId"] = user.id;
    view["email"] = user.email;
    if (!user.name.empty()) view["name"] = user.name;
    else if (profile && profile->name) view["name"] = *profile->name;
    else view["name"] = "";
    if (user.picture) view["picture"] = *user.picture;
    else if (profile && profile->picture) view["picture"] = *profile->picture;
    else view["picture"] = nullptr;
    view["sub"] = profile ? profile->sub : std::string();
    return view;
}

}  // namespace mirvane_lib::account
