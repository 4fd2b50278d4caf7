// The steps of a web assistant's road to a token for /mcp against the real server: registration,
// the approval page answered as the browser would post it, and the token endpoint.
#pragma once

#include "service/service_harness.hpp"

namespace service_test {

inline constexpr const char* kAssistantRedirect = "https://assistant.example/oauth/callback";

inline std::string resource_of(const RunningService& svc) { return svc.base() + "/mcp"; }

// Dynamic registration of a public client; its client_id, or the empty text.
inline std::string register_assistant(const RunningService& svc, const Json& redirects = Json::array({kAssistantRedirect}),
                                      const std::string& name = "Test assistant") {
    auto r = post_json(svc, "/oauth/register",
                       {{"client_name", name}, {"redirect_uris", redirects}, {"token_endpoint_auth_method", "none"},
                        {"grant_types", {"authorization_code", "refresh_token"}}, {"response_types", {"code"}}});
    EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "no answer");
    return json_of(r).value("client_id", "");
}

struct AssistantAsk {
    std::string client_id;
    std::string redirect = kAssistantRedirect;
    std::string resource;  // empty: the service's /mcp
    std::string challenge = kChallenge;
    std::string state = "assistant-state";
};

inline std::string assistant_authorize_path(const RunningService& svc, const AssistantAsk& ask) {
    return "/oauth/authorize?" + form({{"response_type", "code"}, {"client_id", ask.client_id},
                                       {"redirect_uri", ask.redirect}, {"code_challenge", ask.challenge},
                                       {"code_challenge_method", "S256"}, {"state", ask.state}, {"scope", "mcp"},
                                       {"resource", ask.resource.empty() ? resource_of(svc) : ask.resource}});
}

// Opens the approval page and posts its form as the page does: signed in with the password when
// `session` is empty, else with the site's session cookie. The answer is the redirect.
inline httplib::Result answer_approval(const RunningService& svc, const AssistantAsk& ask, const std::string& email,
                                       const std::string& password, const std::string& action = "allow",
                                       const std::string& session = "") {
    httplib::Headers headers;
    if (!session.empty()) headers.emplace("Cookie", session);
    auto page = svc.client().Get(assistant_authorize_path(svc, ask), headers);
    EXPECT_TRUE(page && page->status == 200) << (page ? page->body : "no answer");
    if (!page || page->status != 200) return page;
    std::string set_cookie = page->get_header_value("set-cookie");
    std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
    if (!session.empty()) cookie += "; " + session;
    std::vector<std::pair<std::string, std::string>> fields = {
        {"request", hidden(page->body, "request")}, {"csrf", hidden(page->body, "csrf")}, {"action", action}};
    if (session.empty()) {
        fields.emplace_back("email", email);
        fields.emplace_back("password", password);
    }
    return post_form(svc, "/oauth/consent", fields, {{"Cookie", cookie}, {"Origin", svc.base()}});
}

inline httplib::Result assistant_exchange(const RunningService& svc, const std::string& client_id, const std::string& code,
                                          const std::string& verifier = kVerifier,
                                          const std::string& redirect = kAssistantRedirect,
                                          const std::string& resource = "") {
    return post_form(svc, "/oauth/token",
                     {{"grant_type", "authorization_code"}, {"client_id", client_id}, {"code", code},
                      {"code_verifier", verifier}, {"redirect_uri", redirect},
                      {"resource", resource.empty() ? resource_of(svc) : resource}});
}

inline httplib::Result assistant_refresh(const RunningService& svc, const std::string& client_id,
                                         const std::string& refresh_token, const std::string& resource = "") {
    return post_form(svc, "/oauth/token",
                     {{"grant_type", "refresh_token"}, {"client_id", client_id}, {"refresh_token", refresh_token},
                      {"resource", resource.empty() ? resource_of(svc) : resource}});
}

// A new user's assistant, registered and approved: the token answer.
inline Json assistant_tokens(const RunningService& svc, const std::string& email, const std::string& password = "long enough") {
    signup(svc, email, password);
    AssistantAsk ask{.client_id = register_assistant(svc)};
    auto approved = answer_approval(svc, ask, email, password);
    EXPECT_TRUE(approved && approved->status == 303) << (approved ? approved->body : "no answer");
    auto r = assistant_exchange(svc, ask.client_id, param(callback_params(approved), "code"));
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    Json tokens = json_of(r);
    tokens["client_id"] = ask.client_id;
    return tokens;
}

}  // namespace service_test
