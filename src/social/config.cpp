// The client identifiers come from the build (CMake cache variables of the same names as the
// build variables below); the running program reads no environment variable.
#include "social/config.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "core/log.hpp"

#ifndef MIRVANE_GOOGLE_CLIENT_ID
#define MIRVANE_GOOGLE_CLIENT_ID ""
#endif
#ifndef MIRVANE_TIKTOK_CLIENT_KEY
#define MIRVANE_TIKTOK_CLIENT_KEY ""
#endif
#ifndef MIRVANE_INSTAGRAM_APP_ID
#define MIRVANE_INSTAGRAM_APP_ID ""
#endif
#ifndef MIRVANE_FACEBOOK_APP_ID
#define MIRVANE_FACEBOOK_APP_ID ""
#endif
#ifndef MIRVANE_X_CLIENT_ID
#define MIRVANE_X_CLIENT_ID ""
#endif
#ifndef MIRVANE_LINKEDIN_CLIENT_ID
#define MIRVANE_LINKEDIN_CLIENT_ID ""
#endif

namespace mirvane_lib::social {

namespace {

// Null and empty both become no value, which providers_json later reports as "configured": false.
std::optional<std::string> built(const char* value) {
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

// One entry per platform. Only X has a token_path, so its token requests go straight to the
// platform's API while the others go through the site. Designated initialisers must follow the
// order in which PlatformConfig declares its members, so a new field has to be added in the
// matching place in each entry.
std::array<PlatformConfig, 6> make_configs() {
    return {{
        {.client_id = built(MIRVANE_GOOGLE_CLIENT_ID),
         .token_path = std::nullopt,
         .build_variable = "MIRVANE_GOOGLE_CLIENT_ID",
         .authorize_url = "https://accounts.google.com/o/oauth2/v2/auth",
         .client_id_param = "client_id",
         .scopes = {"https://www.googleapis.com/auth/youtube.upload",
                    "https://www.googleapis.com/auth/youtube.force-ssl",
                    "https://www.googleapis.com/auth/yt-analytics.readonly"},
         .scope_separator = " ",
         .issuer = "https://accounts.google.com",
         .extra = {{"access_type", "offline"}, {"prompt", "consent"}, {"include_granted_scopes", "true"}},
         .platform = Platform::youtube,
         .pkce = true,
         .relay_redirect = false},
        {.client_id = built(MIRVANE_TIKTOK_CLIENT_KEY),
         .token_path = std::nullopt,
         .build_variable = "MIRVANE_TIKTOK_CLIENT_KEY",
         .authorize_url = "https://www.tiktok.com/v2/auth/authorize/",
         .client_id_param = "client_key",
         .scopes = {"user.info.basic", "video.upload", "video.publish", "video.list"},
         .scope_separator = ",",
         .issuer = "",
         .extra = {},
         .platform = Platform::tiktok,
         .pkce = false,
         .relay_redirect = true},
        {.client_id = built(MIRVANE_INSTAGRAM_APP_ID),
         .token_path = std::nullopt,
         .build_variable = "MIRVANE_INSTAGRAM_APP_ID",
         .authorize_url = "https://www.instagram.com/oauth/authorize",
         .client_id_param = "client_id",
         .scopes = {"instagram_business_basic", "instagram_business_content_publish",
                    "instagram_business_manage_insights"},
         .scope_separator = ",",
         .issuer = "",
         .extra = {{"enable_fb_login", "0"}, {"force_authentication", "1"}},
         .platform = Platform::instagram,
         .pkce = false,
         .relay_redirect = true},
        {.client_id = built(MIRVANE_FACEBOOK_APP_ID),
         .token_path = std::nullopt,
         .build_variable = "MIRVANE_FACEBOOK_APP_ID",
         .authorize_url = "https://www.facebook.com/v23.0/dialog/oauth",
         .client_id_param = "client_id",
         .scopes = {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "read_insights",
                    "publish_video", "business_management"},
         .scope_separator = ",",
         .issuer = "",
         .extra = {},
         .platform = Platform::facebook,
         .pkce = false,
         .relay_redirect = true},
        {.client_id = built(MIRVANE_X_CLIENT_ID),
         .token_path = "/2/oauth2/token",
         .build_variable = "MIRVANE_X_CLIENT_ID",
         .authorize_url = "https://x.com/i/oauth2/authorize",
         .client_id_param = "client_id",
         .scopes = {"tweet.read", "tweet.write", "users.read", "media.write", "offline.access"},
         .scope_separator = " ",
         .issuer = "",
         .extra = {},
         .platform = Platform::x,
         .pkce = true,
         .relay_redirect = true},
        {.client_id = built(MIRVANE_LINKEDIN_CLIENT_ID),
         .token_path = std::nullopt,
         .build_variable = "MIRVANE_LINKEDIN_CLIENT_ID",
         .authorize_url = "https://www.linkedin.com/oauth/v2/authorization",
         .client_id_param = "client_id",
         .scopes = {"openid", "profile", "w_member_social"},
         .scope_separator = " ",
         .issuer = "",
         .extra = {},
         .platform = Platform::linkedin,
         .pkce = false,
         .relay_redirect = true},
    }};
}

// Built on first use and shared from then on. The language makes the initialisation happen once
// even when several threads arrive together.
std::array<PlatformConfig, 6>& configs() {
    static std::array<PlatformConfig, 6> table = make_configs();
    return table;
}

#if MIRVANE_TEST_SEAMS
std::mutex test_ids_lock;
#endif

// Reads a lifetime given as a JSON integer or as decimal text, so 3600, "3600" and "+3600" all
// give 3600. Fractions, blanks, other characters and values beyond 64 bits give no value. Negative
// numbers are returned as they are; credential_from_answer ignores them.
std::optional<std::int64_t> expires_in_value(const nlohmann::json& value) {
    // The unsigned case must come first: is_number_integer is also true for unsigned numbers, and
    // a value above INT64_MAX would turn negative when read as signed.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return std::nullopt;
    std::string text = value.get<std::string>();
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : digits) {
        // Tests for overflow before it can happen. With v at 922337203685477580 a next digit of 7
        // fits, giving exactly INT64_MAX, while for 8 the limit drops to 922337203685477579 and
        // the text is refused.
        if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

}  // namespace

// Looks the entry up by its platform field, so the order of the table does not matter. A platform
// without an entry stops the program, so a new one needs its row in make_configs.
const PlatformConfig& platform_config(Platform platform) {
    auto& table = configs();
    auto it = std::find_if(table.begin(), table.end(), [&](const PlatformConfig& c) { return c.platform == platform; });
    if (it == table.end()) {
        log_line("every platform has a config");
        std::abort();
    }
    return *it;
}

#if MIRVANE_TEST_SEAMS
void set_test_client_id(Platform platform, std::optional<std::string> client_id) {
    std::lock_guard hold(test_ids_lock);
    // Each platform has one row, so the value is moved from only once.
    for (PlatformConfig& c : configs())
        if (c.platform == platform) c.client_id = std::move(client_id);
}
#endif

// Accepts the token at the top level or inside a "data" object. The nested object is tried only
// when the top level has no string token: {"access_token": ""} is refused without looking further.
std::optional<PlatformTokenAnswer> read_token_answer(const nlohmann::json& body) {
    nlohmann::json object = body;
    auto token_of = [](const nlohmann::json& o) -> const nlohmann::json* {
        if (!o.is_object()) return nullptr;
        auto it = o.find("access_token");
        return it == o.end() ? nullptr : &*it;
    };
    const nlohmann::json* token = token_of(object);
    if (token == nullptr || !token->is_string()) {
        object = body.is_object() && body.contains("data") ? body["data"] : nlohmann::json(nullptr);
        // The pointer must be looked up again, because assigning to object destroyed what it
        // pointed into.
        token = token_of(object);
    }
    if (token == nullptr || !token->is_string() || token->get<std::string>().empty()) return std::nullopt;
    PlatformTokenAnswer answer{.access_token = token->get<std::string>()};
    // A token was found, so object is known to be a JSON object and find is valid. An empty
    // refresh token counts as none, which lets credential_from_answer keep the earlier one.
    if (auto it = object.find("refresh_token"); it != object.end() && it->is_string() && !it->get<std::string>().empty())
        answer.refresh_token = it->get<std::string>();
    if (auto it = object.find("expires_in"); it != object.end()) answer.expires_in = expires_in_value(*it);
    // Moved last, since the token pointer refers into object until here.
    answer.answer = std::move(object);
    return answer;
}

// Sends the pairs as a form to the platform's API when the config has a token path, otherwise as
// JSON to the site's endpoint for that platform. Both branches only prepare a step; sending, error
// mapping and reading the token are shared below.
Result<PlatformTokenAnswer> request_platform_token(const PlatformConfig& config, const Pairs& pairs,
                                                   SocialState& state) {
    const SocialNet& net = state.net;
    const std::string name(platform_name(config.platform));
    RequestStep step;
    if (config.token_path) {
        std::string url = net.x_api + *config.token_path;
        std::string body = form_encode(pairs);
        // The step holds its own copies of the address and body, so it can build the same request
        // again for another attempt.
        step = [url, body] {
            return PlatformRequest{.method = "POST",
                                   .url = url,
                                   .headers = {{"accept", "application/json"},
                                               {"content-type", "application/x-www-form-urlencoded"}},
                                   .body = body};
        };
    } else {
        // Ordered by name, and never the client identifier: the site adds its own with the secret.
        Pairs sorted;
        for (const auto& p : pairs)
            if (p.first != "client_id") sorted.push_back(p);
        // Pairs named grant_type, client_id and code leave as code, then grant_type. The sort is
        // stable, so if a name occurs twice the later pair wins in the assignment below.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& [k, v] : sorted) object[k] = v;
        std::string url = net.site_base + "/api/social/" + std::string(platform_key(config.platform)) + "/token";
        std::string body = object.dump();
        step = [url, body] {
            return PlatformRequest{.method = "POST",
                                   .url = url,
                                   .headers = {{"accept", "application/json"}, {"content-type", "application/json"}},
                                   .body = body,
                                   .to_site = true};
        };
    }
    PlatformAnswer answer = TRY(send_with_retries(net, step));
    nlohmann::json body = parse_json_body(answer.body);
    // Gives text only when "error" is a string. For an error object it gives no value, so the
    // comparisons below are false and the answer falls through to the general mapping.
    auto error_text = [&]() -> std::optional<std::string> {
        if (body.is_object() && body.contains("error") && body["error"].is_string()) return body["error"].get<std::string>();
        return std::nullopt;
    };
    if (answer.status < 200 || answer.status > 299) {
        // A refused grant cannot be mended by asking again, so it is reported as a need to
        // reconnect. This comes before the general platform error, which would hide that.
        if ((answer.status == 400 && error_text() == "invalid_grant") || is_token_invalid(answer.status, body))
            return AppError::reconnect(name);
        if (answer.status == 503 && error_text() == "not_set_up") return AppError::not_set_up(name);
        return platform_error(config.platform, answer.status, body);
    }
    // A success status is checked too, since a body may report an invalid token even then.
    if (is_token_invalid(answer.status, body)) return AppError::reconnect(name);
    auto read = read_token_answer(body);
    if (!read) return AppError::platform(name + " sent no token.");
    return std::move(*read);
}

// Many token answers leave out the refresh token when it has not changed, so the previous one is
// kept; dropping it would end later refreshes. The lifetime is capped before it is added to now.
// With now at 1000 and 3600 in the answer, the expiry is 4600 unless the cap is lower. A missing,
// zero or negative lifetime sets no expiry.
Credential credential_from_answer(const PlatformTokenAnswer& answer, const std::optional<std::string>& previous_refresh,
                                  std::int64_t now) {
    Credential credential{.access_token = answer.access_token};
    credential.refresh_token = answer.refresh_token ? answer.refresh_token : previous_refresh;
    if (answer.expires_in && *answer.expires_in > 0)
        credential.expires_at = now + std::min(*answer.expires_in, kLongestTokenLife);
    return credential;
}

// Lists platforms in the order of kPlatforms. Only whether a client identifier exists is told,
// never the identifier itself.
nlohmann::ordered_json providers_json() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (Platform p : kPlatforms) {
        nlohmann::ordered_json item;
        write_platform_json(item, p);
        item["name"] = std::string(platform_name(p));
        item["configured"] = platform_config(p).client_id.has_value();
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace mirvane_lib::social
