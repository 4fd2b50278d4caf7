// The steps of a web assistant's road to a token for /mcp against the real server: registration,
// the approval page answered as the browser would post it, and the token endpoint.
#pragma once

#include <atomic>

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

// A server on 127.0.0.1 that takes every connection and never answers while it holds them: a
// client's metadata document as slow as an outsider can make it. It counts the connections it
// holds and those whose other end has closed them.
class SilentStandIn {
public:
    SilentStandIn() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        (void)::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size);
        (void)::listen(listener_, 256);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SilentStandIn() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    int held() const { return held_; }
    int closed() const { return closed_; }
    // Closes what it holds, and from now on every connection as soon as it comes.
    void release() { releasing_ = true; }

private:
    void run() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        while (!stopping_) {
            ::poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    ++held_;
                }
            }
            for (std::size_t i = 1; i < fds.size();) {
                char buf[4096];
                bool gone = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                            ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
                if (gone || releasing_) {
                    if (gone && !releasing_) ++closed_;
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    --held_;
                } else {
                    fds[i].revents = 0;
                    ++i;
                }
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false}, releasing_{false};
    std::atomic<int> held_{0}, closed_{0};
};

}  // namespace service_test
