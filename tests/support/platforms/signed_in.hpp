// Tokens for tests that start with an account already connected: the stand-in's own sign-in is
// walked through (consent, then the code traded at the token address), so the tokens are ones the
// stand-in accepts. Also the web site's token relay, played by the platform's stand-in itself, for
// the platforms whose renewals go through the site.
#pragma once

#include <string>

#include <httplib.h>

#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

struct SignedIn {
    std::string access;
    std::string refresh;  // empty where the platform gives none
};

inline SignedIn sign_in(PlatformStandIn& platform) {
    const auto& st = platform.settings();
    httplib::Client client("127.0.0.1", platform.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    const std::string redirect = "http://127.0.0.1:1/callback";
    const std::string verifier(43, 'v');
    httplib::Params consent = {{st.client_param, st.client_id}, {"response_type", "code"},
                               {"redirect_uri", redirect},      {"state", "s"},
                               {"scope", "read"}};
    if (st.pkce) {
        consent.emplace("code_challenge_method", "S256");
        consent.emplace("code_challenge", s256(verifier));
    }
    auto page = client.Get(st.authorize_path, consent, httplib::Headers{});
    if (!page || page->status != 302) return {};
    std::string location = page->get_header_value("Location");
    auto at = location.find("code=");
    if (at == std::string::npos) return {};
    std::string code = location.substr(at + 5, location.find('&', at) - at - 5);

    httplib::Params trade = {{st.client_param, st.client_id}, {"grant_type", "authorization_code"},
                             {"code", code}, {"redirect_uri", redirect}};
    if (!st.client_secret.empty()) trade.emplace("client_secret", st.client_secret);
    if (st.pkce) trade.emplace("code_verifier", verifier);
    auto answer = st.token_by_get ? client.Get(st.token_path, trade, httplib::Headers{}) : client.Post(st.token_path, trade);
    if (!answer || answer->status != 200) return {};
    Json body = Json::parse(answer->body, nullptr, false);
    SignedIn out;
    if (body.contains("access_token") && body["access_token"].is_string()) out.access = body["access_token"];
    if (body.contains("refresh_token") && body["refresh_token"].is_string()) out.refresh = body["refresh_token"];
    return out;
}

// POST /api/social/<platform>/token with {"grant_type", "refresh_token"}: the site adds the
// client's secret and hands the platform's answer back as it came.
inline void relay_site_tokens(PlatformStandIn& platform) {
    const std::string key = platform.settings().key;
    platform.add_route("POST", "/api/social/" + key + "/token",
                       [&platform](const httplib::Request& req, httplib::Response& res) {
                           const auto& st = platform.settings();
                           Json asked = Json::parse(req.body, nullptr, false);
                           httplib::Params form = {{st.client_param, st.client_id},
                                                   {"client_secret", st.client_secret}};
                           if (asked.is_object())
                               for (const auto& [k, v] : asked.items())
                                   if (v.is_string()) form.emplace(k, v.get<std::string>());
                           httplib::Client client("127.0.0.1", platform.port());
                           client.set_read_timeout(10);
                           auto answer = client.Post(st.token_path, form);
                           if (!answer) {
                               res.status = 502;
                               return;
                           }
                           res.status = answer->status;
                           res.set_content(answer->body, "application/json");
                       },
                       false);
}

}  // namespace test_support::platforms
