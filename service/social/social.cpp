// The site adds what the desktop program must not hold (the client secret) and otherwise stays
// out of the way: a platform's token answer goes back unchanged, status and body. The one
// exception is Meta's code exchange, whose user token lasts an hour or two: the site trades it for
// a long-lived one at once, because only a long-lived Instagram token can be refreshed and Facebook
// Page tokens last only as long as the user token they were read with.
#include "social/social.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include <curl/curl.h>

#include "core/outbound_stop.hpp"
#include "server/http.hpp"

namespace service {

namespace {

// How a platform's short-lived user token becomes a long-lived one.
enum class LongLivedTrade {
    none,       // the code exchange already gives a token that lasts, or a refresh token
    instagram,  // GET with grant_type=ig_exchange_token, client_secret and access_token
    facebook,   // GET with grant_type=fb_exchange_token, client_id, client_secret and fb_exchange_token
};

struct PlatformDefaults {
    const char* key;
    const char* client_param;  // TikTok names its client "client_key"
    const char* token_url;
    const char* revoke_url;
    bool token_by_get;         // Facebook's token address is read with GET
    LongLivedTrade trade;
    const char* long_lived_url;
};

constexpr std::array<PlatformDefaults, 6> kPlatforms = {{
    {"youtube", "client_id", "https://oauth2.googleapis.com/token", "https://oauth2.googleapis.com/revoke", false,
     LongLivedTrade::none, ""},
    {"tiktok", "client_key", "https://open.tiktokapis.com/v2/oauth/token/", "https://open.tiktokapis.com/v2/oauth/revoke/",
     false, LongLivedTrade::none, ""},
    {"instagram", "client_id", "https://api.instagram.com/oauth/access_token", "", false, LongLivedTrade::instagram,
     "https://graph.instagram.com/access_token"},
    {"facebook", "client_id", "https://graph.facebook.com/v23.0/oauth/access_token", "", true, LongLivedTrade::facebook,
     "https://graph.facebook.com/v23.0/oauth/access_token"},
    {"x", "client_id", "https://api.x.com/2/oauth2/token", "https://api.x.com/2/oauth2/revoke", false,
     LongLivedTrade::none, ""},
    {"linkedin", "client_id", "https://www.linkedin.com/oauth/v2/accessToken", "https://www.linkedin.com/oauth/v2/revoke",
     false, LongLivedTrade::none, ""},
}};

const PlatformDefaults* find_platform(const std::string& key) {
    auto it = std::find_if(kPlatforms.begin(), kPlatforms.end(), [&](const PlatformDefaults& p) { return key == p.key; });
    return it == kPlatforms.end() ? nullptr : &*it;
}

struct Forwarded {
    long status = 0;
    std::string content_type;
    std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    std::size_t n = size * count;
    if (out->size() + n > 1024 * 1024) return 0;
    out->append(data, n);
    return n;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += url_encode(name) + "=" + url_encode(value);
    }
    return out;
}

// One exchange with a platform; none when it could not be reached.
std::optional<Forwarded> exchange(const std::string& method, const std::string& url, const std::string& body) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::nullopt;
    Forwarded answer;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "accept: application/json");
    if (method == "POST") headers = curl_slist_append(headers, "content-type: application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 25L);
    end_on_stop(curl);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "mirvane-service");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) answer.content_type = type;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || answer.status < 100) return std::nullopt;
    return answer;
}

std::string with_query(const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + form(pairs);
}

bool succeeded(const Forwarded& answer) { return answer.status >= 200 && answer.status <= 299; }

void forward(web::Response& res, const std::optional<Forwarded>& answer) {
    if (!answer) {
        send_error(res, 502, "platform_unreachable", "The platform could not be reached.");
        return;
    }
    res.status = static_cast<int>(answer->status);
    res.set_header("cache-control", "no-store");
    res.set_content(answer->body, answer->content_type.empty() ? "application/json" : answer->content_type.c_str());
}

// The platform's client, or an answer already given (404 for an unknown platform, 503
// not_set_up for one without a client).
const SocialClient* client_or_refuse(const SocialSettings& settings, const std::string& key, web::Response& res) {
    if (find_platform(key) == nullptr) {
        send_error(res, 404, "not_found", "There is no such platform.");
        return nullptr;
    }
    auto it = settings.clients.find(key);
    if (it == settings.clients.end()) {
        send_error(res, 503, "not_set_up", "This platform isn't set up on this site.");
        return nullptr;
    }
    return &it->second;
}

// The object of a code exchange's answer that holds the user token: the answer itself, or the
// first element of its "data" (Instagram has answered both ways); none without a token.
std::optional<Json> token_object(const std::string& body) {
    auto answer = parse_json_object(body);
    if (!answer) return std::nullopt;
    auto holds_token = [](const Json& j) { return j.is_object() && string_member(j, "access_token").has_value(); };
    if (holds_token(*answer)) return answer;
    auto data = answer->find("data");
    if (data == answer->end()) return std::nullopt;
    if (holds_token(*data)) return *data;
    if (data->is_array() && !data->empty() && holds_token(data->front())) return data->front();
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> long_lived_query(LongLivedTrade trade, const SocialClient& client,
                                                                  const std::string& short_lived) {
    switch (trade) {
        case LongLivedTrade::none: break;
        case LongLivedTrade::instagram:
            return {{"grant_type", "ig_exchange_token"}, {"client_secret", client.client_secret},
                    {"access_token", short_lived}};
        case LongLivedTrade::facebook:
            return {{"grant_type", "fb_exchange_token"}, {"client_id", client.client_id},
                    {"client_secret", client.client_secret}, {"fb_exchange_token", short_lived}};
    }
    return {};
}

// Answers a successful code exchange with the long-lived token in place of the short-lived one.
// The first answer's other members stay (Instagram's user_id and permissions, which the program
// reads); the token, its type and lifetime are the second answer's. A failing second step is
// answered as the platform gave it, so the program never keeps a token that dies within hours.
void answer_long_lived(web::Response& res, LongLivedTrade trade, const SocialClient& client, const Forwarded& first) {
    auto held = token_object(first.body);
    // An answer without a token goes back as it came: the program reports that itself.
    if (!held) return forward(res, first);
    auto query = long_lived_query(trade, client, *string_member(*held, "access_token"));
    auto second = exchange("GET", with_query(client.long_lived_url, query), {});
    if (!second || !succeeded(*second)) return forward(res, second);
    auto long_lived = parse_json_object(second->body);
    if (!long_lived || !string_member(*long_lived, "access_token")) return forward(res, second);
    Json answer = *held;
    for (const char* name : {"access_token", "token_type", "expires_in"}) answer.erase(name);
    answer.update(*long_lived);
    send_json(res, 200, answer);
}

void token_route(const SocialSettings& settings, const web::Request& req, web::Response& res) {
    const std::string key = req.matches[1];
    const SocialClient* client = client_or_refuse(settings, key, res);
    if (client == nullptr) return;
    const PlatformDefaults& platform = *find_platform(key);
    auto body = parse_json_object(req.body);
    if (!body) return send_error(res, 400, "invalid_request", "The body must be a JSON object.");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [name, value] : body->items()) {
        if (!value.is_string()) return send_error(res, 400, "invalid_request", "Every member must be a text.");
        // The site's own client is added below; the caller cannot name another.
        if (name == "client_id" || name == "client_key" || name == "client_secret") continue;
        pairs.emplace_back(name, value.get<std::string>());
    }
    auto grant = string_member(*body, "grant_type");
    if (grant != "authorization_code" && grant != "refresh_token")
        return send_error(res, 400, "unsupported_grant_type", "Only codes and refresh tokens are traded here.");
    pairs.emplace_back(platform.client_param, client->client_id);
    pairs.emplace_back("client_secret", client->client_secret);
    auto first = platform.token_by_get ? exchange("GET", with_query(client->token_url, pairs), {})
                                       : exchange("POST", client->token_url, form(pairs));
    // Refreshes go back unchanged: only a code exchange hands out the short-lived token. A site
    // whose settings give no long-lived address passes the code exchange on as it came too.
    bool trade = platform.trade != LongLivedTrade::none && !client->long_lived_url.empty() &&
                 grant == "authorization_code";
    if (!trade || !first || !succeeded(*first)) return forward(res, first);
    answer_long_lived(res, platform.trade, *client, *first);
}

void revoke_route(const SocialSettings& settings, const web::Request& req, web::Response& res) {
    const std::string key = req.matches[1];
    const SocialClient* client = client_or_refuse(settings, key, res);
    if (client == nullptr) return;
    auto body = parse_json_object(req.body);
    auto token = body ? string_member(*body, "token") : std::nullopt;
    if (!token) return send_error(res, 400, "invalid_request", "The body must hold the token.");
    if (client->revoke_url.empty()) return send_json(res, 200, Json::object());
    const PlatformDefaults& platform = *find_platform(key);
    forward(res, exchange("POST", client->revoke_url,
                          form({{platform.client_param, client->client_id},
                                {"client_secret", client->client_secret},
                                {"token", *token}})));
}

void callback_route(const web::Request& req, web::Response& res) {
    const std::string key = req.matches[1];
    if (find_platform(key) == nullptr) return send_error(res, 404, "not_found", "There is no such platform.");
    auto params = query_params(req);
    auto port = params && params->count("state") != 0 ? state_port(params->at("state")) : std::nullopt;
    if (!port) return send_html(res, 400, "<!doctype html><title>Mirvane</title><p>That link is not for Mirvane.</p>");
    // The query goes on exactly as the platform wrote it (code, state, or its error fields), and
    // only ever to the loopback address.
    auto q = req.target.find('?');
    std::string query = q == std::string::npos ? std::string() : req.target.substr(q);
    if (has_control_characters(query))
        return send_html(res, 400, "<!doctype html><title>Mirvane</title><p>That link is not for Mirvane.</p>");
    res.status = 302;
    res.set_header("cache-control", "no-store");
    res.set_header("referrer-policy", "no-referrer");
    res.set_header("location", "http://127.0.0.1:" + std::to_string(*port) + "/callback" + query);
}

}  // namespace

std::optional<SocialSettings> load_social_settings(const std::string& path) {
    SocialSettings settings;
    if (path.empty()) return settings;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto object = parse_json_object(text);
    if (!object) return std::nullopt;
    for (const auto& [key, value] : object->items()) {
        const PlatformDefaults* platform = find_platform(key);
        if (platform == nullptr || !value.is_object()) return std::nullopt;
        auto id = string_member(value, "client_id");
        auto secret = string_member(value, "client_secret");
        if (!id || !secret || id->empty() || secret->empty()) return std::nullopt;
        settings.clients[key] = SocialClient{
            .client_id = *id,
            .client_secret = *secret,
            .token_url = string_member(value, "token_url").value_or(platform->token_url),
            .revoke_url = string_member(value, "revoke_url").value_or(platform->revoke_url),
            .long_lived_url = string_member(value, "long_lived_url").value_or(platform->long_lived_url),
        };
    }
    return settings;
}

std::optional<int> state_port(const std::string& state) {
    auto dot = state.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 5) return std::nullopt;
    int port = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (state[i] < '0' || state[i] > '9') return std::nullopt;
        port = port * 10 + (state[i] - '0');
    }
    if (state[0] == '0' || port < 1 || port > 65535) return std::nullopt;
    return port;
}

void add_social_routes(web::Server& server, const SocialSettings& settings) {
    // libcurl's global set-up is not safe to race; the request threads start after this.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    server.Post(R"(/api/social/([a-z]+)/token)", [&settings](const web::Request& req, web::Response& res) {
        token_route(settings, req, res);
    });
    server.Post(R"(/api/social/([a-z]+)/revoke)", [&settings](const web::Request& req, web::Response& res) {
        revoke_route(settings, req, res);
    });
    server.Get(R"(/api/social/([a-z]+)/callback)", [](const web::Request& req, web::Response& res) {
        callback_route(req, res);
    });
}

}  // namespace service
