// The web assistants' authorization server against the real service: the metadata an MCP client
// follows from /mcp's 401, registration and metadata documents, the approval page, the token
// endpoint with PKCE and the resource, rotation, revocation, the account page's removal, and the
// refusals of each.
#include <atomic>
#include <functional>

#include "outbound.hpp"
#include "service/assistant_steps.hpp"

namespace service_test {
namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

int mcp_status(const RunningService& svc, const std::string& token) {
    auto r = svc.client().Post("/mcp", bearer(token), kPing, "application/json");
    return r ? r->status : 0;
}

// The site session's cookie ("mv_site=...") among an answer's cookies.
std::string session_cookie(const httplib::Result& r) {
    if (!r) return {};
    auto [from, to] = r->headers.equal_range("set-cookie");
    for (auto it = from; it != to; ++it)
        if (it->second.rfind("mv_site=", 0) == 0) return it->second.substr(0, it->second.find(';'));
    return {};
}

std::string error_of(const httplib::Result& r) {
    if (!r) return "no answer";
    if (r->status == 302 || r->status == 303) return param(callback_params(r), "error");
    return json_of(r).is_object() ? json_of(r).value("error", "") : std::string();
}

TEST(AssistantAuth, MetadataLeadsFromTheConnectorsRefusalToEveryEndpoint) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    auto r = svc.client().Post("/mcp", kPing, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    std::string metadata_url = svc.base() + "/.well-known/oauth-protected-resource";
    EXPECT_NE(r->get_header_value("www-authenticate").find("resource_metadata=\"" + metadata_url + "\""), std::string::npos);

    Json resource = json_of(svc.client().Get("/.well-known/oauth-protected-resource"));
    EXPECT_EQ(resource.value("resource", ""), resource_of(svc));
    EXPECT_EQ(resource["authorization_servers"], Json::array({svc.base()}));

    Json server = json_of(svc.client().Get("/.well-known/oauth-authorization-server"));
    EXPECT_EQ(server.value("issuer", ""), svc.base());
    EXPECT_EQ(server.value("authorization_endpoint", ""), svc.base() + "/oauth/authorize");
    EXPECT_EQ(server.value("token_endpoint", ""), svc.base() + "/oauth/token");
    EXPECT_EQ(server.value("registration_endpoint", ""), svc.base() + "/oauth/register");
    EXPECT_EQ(server.value("revocation_endpoint", ""), svc.base() + "/oauth/revoke");
    EXPECT_EQ(server["code_challenge_methods_supported"], Json::array({"S256"}));
    EXPECT_EQ(server["token_endpoint_auth_methods_supported"], Json::array({"none"}));
    EXPECT_EQ(server.value("client_id_metadata_document_supported", false), true);

    // The OpenID document of the same issuer names the same registration endpoint.
    Json openid = json_of(svc.client().Get("/.well-known/openid-configuration"));
    EXPECT_EQ(openid.value("registration_endpoint", ""), svc.base() + "/oauth/register");
    EXPECT_EQ(openid.value("token_endpoint", ""), server.value("token_endpoint", "-"));
}

TEST(AssistantAuth, AnApprovedAssistantUsesMcpAndItsRefreshTokensRotate) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "ann@example.com", "long enough");
    AssistantAsk ask{.client_id = register_assistant(svc, Json::array({kAssistantRedirect}), "Claude on the web")};
    ASSERT_FALSE(ask.client_id.empty());

    // The page names the client and the one thing it may do.
    auto page = svc.client().Get(assistant_authorize_path(svc, ask));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Claude on the web"), std::string::npos);
    EXPECT_NE(page->body.find("Use Mirvane on your linked computer"), std::string::npos);

    auto approved = answer_approval(svc, ask, "ann@example.com", "long enough");
    ASSERT_TRUE(approved);
    ASSERT_EQ(approved->status, 303) << approved->body;
    auto back = callback_params(approved);
    EXPECT_EQ(approved->get_header_value("location").rfind(std::string(kAssistantRedirect) + "?", 0), 0u);
    EXPECT_EQ(param(back, "state"), "assistant-state");
    EXPECT_EQ(param(back, "iss"), svc.base());

    auto r = assistant_exchange(svc, ask.client_id, param(back, "code"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json first = json_of(r);
    EXPECT_EQ(first.value("token_type", ""), "Bearer");
    EXPECT_GT(first.value("expires_in", 0), 0);
    EXPECT_LE(first.value("expires_in", 0), 3600);
    EXPECT_EQ(mcp_status(svc, first["access_token"]), 200);

    // Each refresh gives a new pair; both access tokens work until their time is up.
    r = assistant_refresh(svc, ask.client_id, first["refresh_token"]);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json second = json_of(r);
    EXPECT_NE(second.value("refresh_token", ""), first.value("refresh_token", ""));
    EXPECT_EQ(mcp_status(svc, second["access_token"]), 200);

    // The access token lives minutes, not days.
    svc.advance_clock(first.value("expires_in", 0) + 1);
    EXPECT_EQ(mcp_status(svc, second["access_token"]), 401);
    r = assistant_refresh(svc, ask.client_id, second["refresh_token"]);
    ASSERT_TRUE(r && r->status == 200);
    Json third = json_of(r);
    EXPECT_EQ(mcp_status(svc, third["access_token"]), 200);

    // A rotated refresh token shown again ends the whole family.
    r = assistant_refresh(svc, ask.client_id, first["refresh_token"]);
    EXPECT_EQ(error_of(r), "invalid_grant");
    EXPECT_EQ(mcp_status(svc, third["access_token"]), 401);
    EXPECT_EQ(error_of(assistant_refresh(svc, ask.client_id, third["refresh_token"])), "invalid_grant");
}

TEST(AssistantAuth, TheAccountPageListsConnectedAssistantsAndRemovingOneEndsItsTokens) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "ann@example.com", "long enough");
    AssistantAsk ask{.client_id = register_assistant(svc, Json::array({kAssistantRedirect}), "Claude on the web")};
    auto approved = answer_approval(svc, ask, "ann@example.com", "long enough");
    std::string session = session_cookie(approved);
    ASSERT_FALSE(session.empty());
    Json tokens = json_of(assistant_exchange(svc, ask.client_id, param(callback_params(approved), "code")));
    ASSERT_EQ(mcp_status(svc, tokens["access_token"]), 200);

    // Signed in already, the next approval asks for no password, and a refusal is access_denied.
    AssistantAsk other{.client_id = register_assistant(svc, Json::array({kAssistantRedirect}), "Another helper")};
    auto refused = answer_approval(svc, other, "", "", "deny", session);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 303);
    EXPECT_EQ(param(callback_params(refused), "error"), "access_denied");
    EXPECT_EQ(param(callback_params(refused), "state"), "assistant-state");
    EXPECT_EQ(param(callback_params(refused), "code"), "");

    auto page = svc.client().Get("/account", {{"Cookie", session}});
    ASSERT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("Claude on the web"), std::string::npos);
    EXPECT_EQ(page->body.find("Another helper"), std::string::npos);
    std::string key = hidden(page->body, "key");
    ASSERT_FALSE(key.empty());

    // Without the page's key, or from another site's page, nothing is removed.
    post_form(svc, "/account/assistants/remove", {{"key", "guess"}, {"client_id", ask.client_id}}, {{"Cookie", session}});
    post_form(svc, "/account/assistants/remove", {{"key", key}, {"client_id", ask.client_id}},
              {{"Cookie", session}, {"Origin", "https://evil.example"}});
    EXPECT_EQ(mcp_status(svc, tokens["access_token"]), 200);

    auto removed = post_form(svc, "/account/assistants/remove", {{"key", key}, {"client_id", ask.client_id}},
                             {{"Cookie", session}, {"Origin", svc.base()}});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 303);
    EXPECT_EQ(mcp_status(svc, tokens["access_token"]), 401);
    EXPECT_EQ(error_of(assistant_refresh(svc, ask.client_id, tokens["refresh_token"])), "invalid_grant");
    page = svc.client().Get("/account", {{"Cookie", session}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("Claude on the web"), std::string::npos);
    EXPECT_NE(page->body.find("No assistant is connected."), std::string::npos);
}

TEST(AssistantAuth, RefusesEachStepTheRulesRefuse) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "ann@example.com", "long enough");
    const std::string client = register_assistant(svc);
    const std::string other_client = register_assistant(svc, Json::array({"https://other.example/cb"}), "Other");
    // A fresh approval's code for this client.
    auto fresh_code = [&](AssistantAsk ask = {}) {
        if (ask.client_id.empty()) ask.client_id = client;
        return param(callback_params(answer_approval(svc, ask, "ann@example.com", "long enough")), "code");
    };
    std::string program_token = drive_tokens(svc, "program@example.com").value("access_token", "");

    struct Row {
        const char* what;
        std::function<httplib::Result()> attempt;
        int status;
        std::string error;
    };
    const Row rows[] = {
        {"a resource other than /mcp at the approval",
         [&] {
             return svc.client().Get(assistant_authorize_path(svc, {.client_id = client, .resource = svc.base() + "/api"}));
         },
         302, "invalid_target"},
        {"a resource other than /mcp at the token endpoint",
         [&] { return assistant_exchange(svc, client, fresh_code(), kVerifier, kAssistantRedirect, "https://drive.example/"); },
         400, "invalid_target"},
        {"a code used twice",
         [&] {
             std::string code = fresh_code();
             auto first = assistant_exchange(svc, client, code);
             EXPECT_TRUE(first && first->status == 200);
             auto again = assistant_exchange(svc, client, code);
             // Whoever shows a code again may have stolen it: what the first use gave ends too.
             EXPECT_EQ(mcp_status(svc, json_of(first).value("access_token", "")), 401);
             return again;
         },
         400, "invalid_grant"},
        {"a verifier that does not match",
         [&] { return assistant_exchange(svc, client, fresh_code(), std::string(43, 'a')); }, 400, "invalid_grant"},
        {"a code that expired",
         [&] {
             std::string code = fresh_code();
             svc.advance_clock(61);
             return assistant_exchange(svc, client, code);
         },
         400, "invalid_grant"},
        {"another client's code", [&] { return assistant_exchange(svc, other_client, fresh_code()); }, 400, "invalid_grant"},
        {"a redirect the client did not register",
         [&] {
             return svc.client().Get(
                 assistant_authorize_path(svc, {.client_id = client, .redirect = "https://evil.example/cb"}));
         },
         400, ""},
        {"a redirect at the token endpoint other than the approval's",
         [&] { return assistant_exchange(svc, client, fresh_code(), kVerifier, "https://evil.example/cb"); }, 400,
         "invalid_grant"},
        {"an approval posted from another site's page",
         [&] {
             auto page = svc.client().Get(assistant_authorize_path(svc, {.client_id = client}));
             std::string set_cookie = page ? page->get_header_value("set-cookie") : "";
             return post_form(svc, "/oauth/consent",
                              {{"request", hidden(page->body, "request")}, {"csrf", hidden(page->body, "csrf")},
                               {"action", "allow"}, {"email", "ann@example.com"}, {"password", "long enough"}},
                              {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}, {"Origin", "https://evil.example"}});
         },
         403, ""},
        {"an unknown client", [&] { return svc.client().Get(assistant_authorize_path(svc, {.client_id = "mvc_nobody"})); }, 400, ""},
        {"a challenge that is not S256",
         [&] {
             return svc.client().Get(assistant_authorize_path(svc, {.client_id = client, .challenge = "short"}));
         },
         302, "invalid_request"},
        {"a registration with an http redirect off this computer",
         [&] { return post_json(svc, "/oauth/register", {{"redirect_uris", {"http://assistant.example/cb"}}}); }, 400,
         "invalid_redirect_uri"},
        {"a registration that wants a client secret",
         [&] {
             return post_json(svc, "/oauth/register",
                              {{"redirect_uris", {kAssistantRedirect}}, {"token_endpoint_auth_method", "client_secret_basic"}});
         },
         400, "invalid_client_metadata"},
        {"a token of the account service at /mcp",
         [&] { return svc.client().Post("/mcp", bearer(program_token), kPing, "application/json"); }, 401,
         "Please sign in again."},
        {"a client revoking its own refresh token",
         [&] {
             Json tokens = json_of(assistant_exchange(svc, client, fresh_code()));
             auto revoked = post_form(svc, "/oauth/revoke", {{"client_id", client}, {"token", tokens.value("refresh_token", "")}});
             EXPECT_TRUE(revoked && revoked->status == 200);
             EXPECT_EQ(mcp_status(svc, tokens.value("access_token", "")), 401);
             return assistant_refresh(svc, client, tokens.value("refresh_token", ""));
         },
         400, "invalid_grant"},
        {"another client revoking a token it was not given",
         [&] {
             Json tokens = json_of(assistant_exchange(svc, client, fresh_code()));
             post_form(svc, "/oauth/revoke", {{"client_id", other_client}, {"token", tokens.value("access_token", "")}});
             int status = mcp_status(svc, tokens.value("access_token", ""));
             EXPECT_EQ(status, 200);
             // Reported through the refresh, which still works.
             return assistant_refresh(svc, other_client, tokens.value("refresh_token", ""));
         },
         400, "invalid_grant"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto r = row.attempt();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, row.status) << r->body;
        EXPECT_EQ(error_of(r), row.error) << r->body;
        // A refusal shown on the page sends the browser nowhere.
        if (row.status >= 400 && row.error.empty()) {
            EXPECT_EQ(r->get_header_value("location"), "");
        }
    }
}

TEST(AssistantAuth, RegistrationsFromOneAddressAreLimited) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    int accepted = 0;
    int last = 0;
    for (int i = 0; i < 25; ++i) {
        auto r = post_json(svc, "/oauth/register", {{"redirect_uris", {"http://127.0.0.1:4000/cb"}}});
        last = r ? r->status : 0;
        if (last == 201) ++accepted;
    }
    EXPECT_EQ(accepted, 20);
    EXPECT_EQ(last, 429);
}

// A client named by its metadata document, served by a stand-in that the test build's service
// reaches in place of https://assistant.test.
class DocumentStandIn {
public:
    DocumentStandIn() {
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++fetches;
            std::lock_guard hold(lock_);
            auto it = documents_.find(req.path);
            if (it == documents_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens from the bind on; a request that comes before the loop runs waits.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~DocumentStandIn() {
        server_.stop();
        thread_.join();
    }
    void serve(const std::string& path, const std::string& body) {
        std::lock_guard hold(lock_);
        documents_[path] = body;
    }
    int port() const { return port_; }
    std::atomic<int> fetches{0};

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex lock_;
    std::map<std::string, std::string> documents_;
    int port_ = 0;
};

TEST(AssistantAuth, AClientNamedByItsDocumentIsFetchedThroughTheGuardAndKept) {
    DocumentStandIn stand_in;
    RunningService svc({"--loopback-host", "assistant.test=" + std::to_string(stand_in.port())});
    ASSERT_GT(svc.port(), 0);
    signup(svc, "ann@example.com", "long enough");
    const std::string id = "https://assistant.test/client.json";
    auto document = [](const std::string& client_id) {
        return Json{{"client_id", client_id}, {"client_name", "Document assistant"},
                    {"redirect_uris", {kAssistantRedirect}}, {"token_endpoint_auth_method", "none"}}
            .dump();
    };
    stand_in.serve("/client.json", document(id));
    stand_in.serve("/other.json", document("https://assistant.test/someone-else.json"));
    stand_in.serve("/large.json", std::string(6000, ' ') + document("https://assistant.test/large.json"));

    auto page = svc.client().Get(assistant_authorize_path(svc, {.client_id = id}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_NE(page->body.find("Document assistant"), std::string::npos);
    EXPECT_NE(page->body.find("published at assistant.test"), std::string::npos);
    auto approved = answer_approval(svc, {.client_id = id}, "ann@example.com", "long enough");
    auto r = assistant_exchange(svc, id, param(callback_params(approved), "code"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(mcp_status(svc, json_of(r).value("access_token", "")), 200);
    // Kept for an hour: the page, the approval and the exchange took one fetch.
    EXPECT_EQ(stand_in.fetches.load(), 1);
    svc.advance_clock(3601);
    svc.client().Get(assistant_authorize_path(svc, {.client_id = id}));
    EXPECT_EQ(stand_in.fetches.load(), 2);

    struct Refused {
        const char* what;
        std::string client_id;
    };
    const Refused refused[] = {
        {"a document that names another client", "https://assistant.test/other.json"},
        {"a document larger than 5 KiB", "https://assistant.test/large.json"},
        {"no document there", "https://assistant.test/missing.json"},
        {"an address without a path", "https://assistant.test"},
        {"an http address", "http://assistant.test/client.json"},
        {"the loopback address itself", "https://127.0.0.1:" + std::to_string(stand_in.port()) + "/client.json"},
        {"a private address", "https://10.0.0.1/client.json"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        auto answer = svc.client().Get(assistant_authorize_path(svc, {.client_id = row.client_id}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_NE(answer->body.find("known to Mirvane"), std::string::npos) << answer->body;
    }
}

TEST(AssistantAuth, TheOutboundGuardPassesOnlyPublicAddresses) {
    const std::pair<const char*, bool> addresses[] = {
        {"93.184.216.34", true}, {"2606:4700::1111", true}, {"127.0.0.1", false}, {"10.1.2.3", false},
        {"172.16.0.1", false}, {"192.168.1.1", false}, {"169.254.169.254", false}, {"100.64.0.1", false},
        {"0.0.0.0", false}, {"224.0.0.1", false}, {"::1", false}, {"::", false}, {"fe80::1", false},
        {"fd00::1", false}, {"::ffff:127.0.0.1", false}, {"::ffff:93.184.216.34", true}, {"2001:db8::1", false},
        {"not an address", false},
    };
    for (auto [address, expected] : addresses) EXPECT_EQ(service::is_public_address(address), expected) << address;
}

}  // namespace
}  // namespace service_test
