// The web assistants' authorization server against the real service: the metadata an MCP client
// follows from /mcp's 401, registration and metadata documents, the approval page, the token
// endpoint with PKCE and the resource, rotation, revocation, the account page's removal, and the
// refusals of each.
#include <atomic>
#include <filesystem>
#include <functional>

#include "core/outbound.hpp"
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

    // The resource's document at the root, and where the resource's own path puts it.
    Json resource = json_of(svc.client().Get("/.well-known/oauth-protected-resource"));
    EXPECT_EQ(resource.value("resource", ""), resource_of(svc));
    EXPECT_EQ(resource["authorization_servers"], Json::array({svc.base()}));
    EXPECT_EQ(json_of(svc.client().Get("/.well-known/oauth-protected-resource/mcp")), resource);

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
    EXPECT_EQ(page->get_header_value_count("cache-control"), 1u);
    EXPECT_EQ(page->get_header_value("cache-control"), "no-store");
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
    // Refused registrations cost nothing of the address's hour.
    for (int i = 0; i < 25; ++i) {
        auto r = post_json(svc, "/oauth/register", {{"redirect_uris", {"ftp://127.0.0.1/cb"}}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 400);
    }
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

// Sends each request on a connection of its own, all at once: every request but its last byte
// goes first, then the last bytes one after another, so the service takes them together. The
// answers' statuses and bodies, in the requests' order.
std::vector<std::pair<int, std::string>> all_at_once(int port, const std::vector<std::string>& requests) {
    std::vector<int> fds;
    for (const auto& request : requests) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            timeval limit{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            (void)::send(fd, request.data(), request.size() - 1, MSG_NOSIGNAL);
        }
        fds.push_back(fd);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) (void)::send(fds[i], &requests[i].back(), 1, MSG_NOSIGNAL);
    std::vector<std::pair<int, std::string>> answers;
    for (int fd : fds) {
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        int status = answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
        auto body = answer.find("\r\n\r\n");
        answers.emplace_back(status, body == std::string::npos ? std::string() : answer.substr(body + 4));
    }
    return answers;
}

std::string form_post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body = form(fields);
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A code traded by several clients at once, many times over, for the program and for an assistant:
// one trade at most succeeds, and the others, which show the code again, take back what it gave.
TEST(AssistantAuth, ACodeTradedSeveralTimesAtOnceEndsEveryTokenItGave) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "ann@example.com", "long enough");
    std::string assistant = register_assistant(svc);
    // The site session lets each approval go without a password.
    auto approved = answer_approval(svc, {.client_id = assistant}, "ann@example.com", "long enough");
    std::string session = session_cookie(approved);
    ASSERT_FALSE(session.empty());
    constexpr int kTrades = 6;

    struct Road {
        const char* what;
        int races;
        std::function<std::string()> code;
        std::function<std::string(const std::string& code)> trade;
        std::function<int(const std::string& access_token)> use;
    };
    const Road roads[] = {
        {"the program", 8, [&] { return browser_code(svc, "ann@example.com", "long enough"); },
         [&](const std::string& code) {
             return form_post("/oauth/token", {{"client_id", kClientId}, {"grant_type", "authorization_code"},
                                               {"code", code}, {"redirect_uri", kRedirect}, {"code_verifier", kVerifier}});
         },
         [&](const std::string& token) {
             auto r = svc.client().Get("/api/apps/v1/drive/usage", bearer(token));
             return r ? r->status : 0;
         }},
        {"an assistant", 16,
         [&] {
             auto r = answer_approval(svc, {.client_id = assistant}, "", "", "allow", session);
             return param(callback_params(r), "code");
         },
         [&](const std::string& code) {
             return form_post("/oauth/token", {{"grant_type", "authorization_code"}, {"client_id", assistant},
                                               {"code", code}, {"code_verifier", kVerifier},
                                               {"redirect_uri", kAssistantRedirect}, {"resource", resource_of(svc)}});
         },
         [&](const std::string& token) { return mcp_status(svc, token); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        int still_working = 0;
        for (int race = 0; race < road.races; ++race) {
            // Each race loads a page: one address's pages past 20 in 15 minutes come 30 s apart.
            svc.advance_clock(30);
            std::string code = road.code();
            ASSERT_FALSE(code.empty());
            auto answers = all_at_once(svc.port(), std::vector<std::string>(kTrades, road.trade(code)));
            int granted = 0;
            for (const auto& [status, body] : answers) {
                ASSERT_TRUE(status == 200 || status == 400) << status << " " << body;
                if (status != 200) continue;
                ++granted;
                Json tokens = Json::parse(body, nullptr, false);
                if (road.use(tokens.value("access_token", "")) != 401) ++still_working;
            }
            EXPECT_LE(granted, 1);
        }
        EXPECT_EQ(still_working, 0) << "races whose code's tokens outlived a second use of the code";
    }
}

// A sign-in or approval page stores nothing (its request travels in the page), so loading pages
// over and over writes nothing at all; however many pages others on one address load (a shared
// office or carrier network), the next person there is still shown theirs, and a page still works
// after many more were loaded.
TEST(AssistantAuth, PagesStoreNothingAndNoAddressRunsOutOfThem) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "ann@example.com", "long enough");
    AssistantAsk ask{.client_id = register_assistant(svc)};
    struct Page {
        int status = 0;
        std::string request, csrf, cookie;
    };
    auto load = [&](const std::string& path, const char* from) {
        std::string answer = raw_exchange(svc.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", from);
        auto header = [&](const std::string& name) {
            auto at = answer.find("\r\n" + name + ": ");
            if (at == std::string::npos) return std::string();
            at += name.size() + 4;
            return answer.substr(at, answer.find_first_of(";\r", at) - at);
        };
        Page page;
        page.status = answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
        page.request = hidden(answer, "request");
        page.csrf = hidden(answer, "csrf");
        page.cookie = header("set-cookie");
        return page;
    };
    auto files = [&] {
        std::vector<std::pair<std::uintmax_t, std::filesystem::file_time_type>> out;
        for (const char* name : {"/service.sqlite3", "/service.sqlite3-wal"}) {
            std::filesystem::path file = svc.data_dir() + name;
            std::error_code ec;
            out.emplace_back(std::filesystem::file_size(file, ec), std::filesystem::last_write_time(file, ec));
        }
        return out;
    };
    const std::string program = authorize_query(), assistant = assistant_authorize_path(svc, ask);
    auto before = files();
    Page first_program = load(program, "127.0.3.1");
    Page first_assistant = load(assistant, "127.0.3.1");
    // Three times what one address was once allowed in a quarter of an hour, all at the same moment.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(load(i % 2 ? program : assistant, "127.0.3.1").status, 200) << i;
    EXPECT_EQ(files(), before) << "loading pages wrote to the database";

    // The first pages still work.
    auto signed_in = submit_sign_in(svc, {first_program.request, first_program.csrf, first_program.cookie},
                                    "ann@example.com", "long enough");
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->status, 303) << signed_in->body;
    EXPECT_FALSE(param(callback_params(signed_in), "code").empty());
    auto allowed = post_form(svc, "/oauth/consent",
                             {{"request", first_assistant.request}, {"csrf", first_assistant.csrf}, {"action", "allow"},
                              {"email", "ann@example.com"}, {"password", "long enough"}},
                             {{"Cookie", first_assistant.cookie}, {"Origin", svc.base()}});
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 303) << allowed->body;
    EXPECT_FALSE(param(callback_params(allowed), "code").empty());
    // One page's request never unlocks the other kind of page.
    auto crossed = post_form(svc, "/oauth/consent",
                             {{"request", first_program.request}, {"csrf", first_program.csrf}, {"action", "allow"},
                              {"email", "ann@example.com"}, {"password", "long enough"}},
                             {{"Cookie", first_program.cookie}, {"Origin", svc.base()}});
    ASSERT_TRUE(crossed);
    EXPECT_EQ(crossed->status, 400);
}

// The site's forms are taken from the site's own pages, as browsers post them, and from clients
// that are no browser (they name no origin); a form posted from another site's page is refused
// with a page that tells the person so. A browser that says the page is this origin's own
// (Sec-Fetch-Site) is believed, and then "null" (a page served without a referrer) is its own;
// without that word, "null" may be any sandboxed page and is refused.
TEST(AssistantAuth, EachFormIsTakenFromTheSitesOwnPagesAndRefusedFromOthers) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    const std::string email = "ann@example.com", password = "long enough", site = svc.base();
    signup(svc, email, password);
    AssistantAsk ask{.client_id = register_assistant(svc)};

    struct Sender {
        const char* name;
        std::string origin;      // empty: no Origin header
        std::string fetch_site;  // empty: no Sec-Fetch-Site header
        bool taken;
    };
    const std::string other = "https://evil.example";
    const std::vector<Sender> senders = {
        {"no origin (not a browser)", "", "", true},
        {"the site's origin", site, "", true},
        {"null with nothing to vouch for it", "null", "", false},
        {"another site", other, "", false},
        {"the site's page, no origin", "", "same-origin", true},
        {"the site's page, its origin", site, "same-origin", true},
        {"the site's page served without a referrer", "null", "same-origin", true},
        {"the site's page, yet another origin", other, "same-origin", false},
        {"another site's page, no origin", "", "cross-site", false},
        {"another site's page, the site's origin", site, "cross-site", false},
        {"another site's page, null", "null", "cross-site", false},
        {"another site's page, its origin", other, "cross-site", false},
        {"a page of a sibling host, null", "null", "same-site", false},
        {"typed by the user, null", "null", "none", false},
    };
    auto headers_of = [](const Sender& s, const std::string& cookie) {
        httplib::Headers h;
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        if (!s.origin.empty()) h.emplace("Origin", s.origin);
        if (!s.fetch_site.empty()) h.emplace("Sec-Fetch-Site", s.fetch_site);
        return h;
    };
    auto sign_in_session = [&] {
        auto r = post_form(svc, "/account/sign-in", {{"email", email}, {"password", password}});
        EXPECT_TRUE(r && r->status == 303) << (r ? r->body : "no answer");
        return session_cookie(r);
    };
    std::string session = sign_in_session();
    ASSERT_FALSE(session.empty());
    auto account_key = [&] {
        auto page = svc.client().Get("/account", {{"Cookie", session}});
        return page ? hidden(page->body, "key") : std::string();
    };

    // Each route posts its form from a fresh page and says whether the post was taken.
    struct Route {
        const char* path;
        std::function<bool(std::optional<httplib::Result>&, const Sender&)> post;
    };
    const std::vector<Route> routes = {
        {"/oauth/authorize", [&](std::optional<httplib::Result>& out, const Sender& s) {
             auto page = open_sign_in_page(svc);
             auto& r = out.emplace(post_form(svc, "/oauth/authorize",
                           {{"request", page.request}, {"csrf", page.csrf}, {"email", email}, {"password", password},
                            {"action", "sign-in"}},
                           headers_of(s, page.cookie)));
             return r && r->status == 303 && !param(callback_params(r), "code").empty();
         }},
        {"/oauth/consent", [&](std::optional<httplib::Result>& out, const Sender& s) {
             auto page = svc.client().Get(assistant_authorize_path(svc, ask), {{"Cookie", session}});
             EXPECT_TRUE(page && page->status == 200);
             if (!page) return false;
             std::string set_cookie = page->get_header_value("set-cookie");
             auto& r = out.emplace(post_form(svc, "/oauth/consent",
                           {{"request", hidden(page->body, "request")}, {"csrf", hidden(page->body, "csrf")},
                            {"action", "allow"}},
                           headers_of(s, set_cookie.substr(0, set_cookie.find(';')) + "; " + session)));
             return r && r->status == 303 && !param(callback_params(r), "code").empty();
         }},
        {"/account/sign-in", [&](std::optional<httplib::Result>& out, const Sender& s) {
             auto& r = out.emplace(post_form(svc, "/account/sign-in", {{"email", email}, {"password", password}}, headers_of(s, "")));
             return r && r->status == 303 && !session_cookie(r).empty();
         }},
        {"/account/assistants/remove", [&](std::optional<httplib::Result>& out, const Sender& s) {
             auto& r = out.emplace(post_form(svc, "/account/assistants/remove", {{"key", account_key()}, {"client_id", ask.client_id}},
                           headers_of(s, session)));
             return r && r->status == 303 && r->get_header_value("location") == "/account";
         }},
        {"/account/sign-out", [&](std::optional<httplib::Result>& out, const Sender& s) {
             auto& r = out.emplace(post_form(svc, "/account/sign-out", {{"key", account_key()}}, headers_of(s, session)));
             auto page = svc.client().Get("/account", {{"Cookie", session}});
             bool ended = page && page->body.find("Signed in as") == std::string::npos;
             if (ended) session = sign_in_session();
             return r && r->status == 303 && ended;
         }},
    };
    for (const auto& route : routes) {
        for (const auto& sender : senders) {
            SCOPED_TRACE(std::string(route.path) + " from " + sender.name);
            std::optional<httplib::Result> posted;
            bool taken = route.post(posted, sender);
            ASSERT_TRUE(posted && *posted);
            auto& r = *posted;
            EXPECT_EQ(taken, sender.taken) << r->status << " " << r->body;
            if (sender.taken) continue;
            // The refusal is a page for the person, and nothing was done.
            EXPECT_EQ(r->status, 403);
            EXPECT_EQ(r->get_header_value("content-type").rfind("text/html", 0), 0u);
            EXPECT_NE(r->body.find("This page can&#39;t be used from here."), std::string::npos) << r->body;
            EXPECT_TRUE(session_cookie(r).empty());
            EXPECT_TRUE(param(callback_params(r), "code").empty());
        }
    }
}

// An authorization request that may show no page (prompt=none) is answered on its redirect at
// once: the program's sign-in always asks for the password, so it needs the person; an approval
// always asks the person, so an assistant is told whether the person must sign in first. "none"
// with another word cannot be honoured. prompt=login asks for the password even of a signed-in
// browser, and its page still gives a code.
TEST(AssistantAuth, PromptNoneIsAnsweredOnTheRedirectWithoutAPage) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, "ann@example.com", "long enough");
    AssistantAsk ask{.client_id = register_assistant(svc)};
    auto signed_in = post_form(svc, "/account/sign-in", {{"email", "ann@example.com"}, {"password", "long enough"}});
    std::string session = session_cookie(signed_in);
    ASSERT_FALSE(session.empty());

    struct Case {
        const char* what;
        std::string path;  // without the prompt
        const char* prompt;
        bool with_session;
        const char* error;     // on the redirect
        const char* redirect;  // the one it goes to
        const char* state;
    };
    const std::string program = authorize_query(), assistant = assistant_authorize_path(svc, ask);
    const std::vector<Case> cases = {
        {"the program's sign-in", program, "none", false, "login_required", kRedirect, "st4te"},
        {"the program's sign-in in a signed-in browser", program, "none", true, "login_required", kRedirect, "st4te"},
        {"the program's sign-in, none with login", program, "none login", false, "invalid_request", kRedirect, "st4te"},
        {"an approval when signed out", assistant, "none", false, "login_required", kAssistantRedirect, "assistant-state"},
        {"an approval when signed in", assistant, "none", true, "consent_required", kAssistantRedirect, "assistant-state"},
        {"an approval, consent with none", assistant, "consent none", true, "invalid_request", kAssistantRedirect,
         "assistant-state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers headers;
        if (c.with_session) headers.emplace("Cookie", session);
        auto r = svc.client().Get(c.path + "&" + form({{"prompt", c.prompt}}), headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 302) << r->body;
        std::string location = r->get_header_value("location");
        EXPECT_EQ(location.rfind(std::string(c.redirect) + "?", 0), 0u) << location;
        auto params = callback_params(r);
        EXPECT_EQ(param(params, "error"), c.error);
        EXPECT_EQ(param(params, "state"), c.state);
        EXPECT_EQ(param(params, "iss"), svc.base());
        EXPECT_EQ(param(params, "code"), "");
    }

    // A fresh sign-in asked for: the signed-in browser is asked for the password, and the session
    // alone does not approve.
    auto page = svc.client().Get(assistant + "&prompt=login", {{"Cookie", session}});
    ASSERT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);
    std::string set_cookie = page->get_header_value("set-cookie");
    std::string cookie = set_cookie.substr(0, set_cookie.find(';')) + "; " + session;
    std::vector<std::pair<std::string, std::string>> fields = {
        {"request", hidden(page->body, "request")}, {"csrf", hidden(page->body, "csrf")}, {"action", "allow"}};
    auto without_password = post_form(svc, "/oauth/consent", fields, {{"Cookie", cookie}});
    ASSERT_TRUE(without_password);
    EXPECT_NE(without_password->status, 303);
    EXPECT_EQ(param(callback_params(without_password), "code"), "");
    fields.emplace_back("email", "ann@example.com");
    fields.emplace_back("password", "long enough");
    auto with_password = post_form(svc, "/oauth/consent", fields, {{"Cookie", cookie}});
    ASSERT_TRUE(with_password);
    EXPECT_EQ(with_password->status, 303) << with_password->body;
    EXPECT_FALSE(param(callback_params(with_password), "code").empty());
}

// Registrations that no one uses go: one that never got a token after a day, any other 30 days
// after its last token, when its refresh tokens have run out.
TEST(AssistantAuth, UnusedRegistrationsAreForgotten) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    Json tokens = assistant_tokens(svc, "ann@example.com");
    std::string used = tokens.value("client_id", "");
    std::string unused = register_assistant(svc);
    auto known = [&](const std::string& client_id) {
        auto r = svc.client().Get(assistant_authorize_path(svc, {.client_id = client_id}));
        return r && r->status == 200;
    };
    ASSERT_TRUE(known(used) && known(unused));
    svc.advance_clock(25 * 3600);
    register_assistant(svc);
    EXPECT_FALSE(known(unused));
    EXPECT_TRUE(known(used));
    // A refresh 20 days on is a use: the registration lasts 30 days from it.
    svc.advance_clock(20 * 24 * 3600);
    auto r = assistant_refresh(svc, used, tokens.value("refresh_token", ""));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    svc.advance_clock(20 * 24 * 3600);
    register_assistant(svc);
    EXPECT_TRUE(known(used));
    svc.advance_clock(11 * 24 * 3600);
    register_assistant(svc);
    EXPECT_FALSE(known(used));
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

// The approval page names the host a document came from. Spellings that curl would take to
// another host than the one the page would show (an IPv6 zone, a second spelling of one address,
// IPv4 as one number, percent-encoded letters) are refused before anything is fetched, even where a
// stand-in would serve them; plain ones are shown as the fetch reads them.
TEST(AssistantAuth, ADocumentsHostIsShownAsItIsReachedOrRefused) {
    DocumentStandIn stand_in;
    struct Row {
        const char* what;
        std::string client_id;
        std::string host;   // what the fetch reads as the host, so that the stand-in answers for it
        std::string shown;  // the page's words for it; empty when refused
    };
    const Row rows[] = {
        {"an IPv6 address", "https://[2606:4700::1111]/v6.json", "[2606:4700::1111]", "published at [2606:4700::1111]."},
        {"a name in capitals", "https://Assistant.TEST/caps.json", "assistant.test", "published at assistant.test."},
        {"a port other than 443", "https://assistant.test:8443/port.json", "assistant.test", "published at assistant.test:8443."},
        {"a zone that names no interface", "https://[00:1::%!]/zone.json", "[00:1::%!]", ""},
        {"a percent-encoded zone", "https://[2606:4700::1111%25eth0]/encoded-zone.json", "[2606:4700::1111%25eth0]", ""},
        {"a bare zone", "https://[2606:4700::1111%eth0]/bare-zone.json", "[2606:4700::1111%eth0]", ""},
        {"zero groups written out", "https://[2606:4700:0:0::1111]/long.json", "[2606:4700:0:0::1111]", ""},
        {"a group with a leading zero", "https://[2606:4700::01]/zero.json", "[2606:4700::01]", ""},
        {"a port with a leading zero", "https://[2606:4700::1111]:0443/zero-port.json", "[2606:4700::1111]", ""},
        {"IPv4 as one number", "https://1572395042/number.json", "1572395042", ""},
        {"IPv4 in hex", "https://0x5d.184.216.34/hex.json", "0x5d.184.216.34", ""},
        {"IPv4 in three parts", "https://93.184.55330/parts.json", "93.184.55330", ""},
        {"a percent-encoded name", "https://assistant%2etest/encoded.json", "assistant%2etest", ""},
    };
    std::vector<std::string> options;
    for (const auto& row : rows) {
        options.insert(options.end(), {"--loopback-host", row.host + "=" + std::to_string(stand_in.port())});
        std::string path = row.client_id.substr(row.client_id.find('/', std::string("https://").size()));
        stand_in.serve(path, Json{{"client_id", row.client_id}, {"client_name", "Odd host"},
                                  {"redirect_uris", {kAssistantRedirect}}, {"token_endpoint_auth_method", "none"}}
                                 .dump());
    }
    RunningService svc(options);
    ASSERT_GT(svc.port(), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int fetched = stand_in.fetches.load();
        auto page = svc.client().Get(assistant_authorize_path(svc, {.client_id = row.client_id}));
        ASSERT_TRUE(page);
        if (row.shown.empty()) {
            EXPECT_EQ(page->status, 400);
            EXPECT_NE(page->body.find("known to Mirvane"), std::string::npos) << page->body;
            EXPECT_EQ(stand_in.fetches.load(), fetched);
        } else {
            EXPECT_EQ(page->status, 200) << page->body;
            EXPECT_NE(page->body.find(row.shown), std::string::npos) << page->body;
        }
    }
}

// A client's name is shown to the user as the assistant's own word: characters that reorder or
// hide text around them, or control the terminal or the page, are refused in it.
TEST(AssistantAuth, ClientNamesWithControlOrFormatCharactersAreRefused) {
    DocumentStandIn stand_in;
    RunningService svc({"--loopback-host", "assistant.test=" + std::to_string(stand_in.port())});
    ASSERT_GT(svc.port(), 0);
    const std::pair<const char*, std::string> names[] = {
        {"right-to-left override", "Safe \u202Etxt.exe"},
        {"right-to-left isolate", "Safe \u2067name"},
        {"zero-width space", "Cl\u200Baude"},
        {"zero-width joiner", "Cla\u200Dude"},
        {"byte order mark", "\uFEFFClaude"},
        {"next line (C1)", "Claude\u0085Official"},
        {"line separator", "Claude\u2028Official"},
        {"language tag", "Claude\U000E0041"},
        {"soft hyphen", "Cl\u00ADaude"},
    };
    int row = 0;
    for (const auto& [what, name] : names) {
        SCOPED_TRACE(what);
        auto r = post_json(svc, "/oauth/register", {{"client_name", name}, {"redirect_uris", {kAssistantRedirect}}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_EQ(json_of(r).value("error", ""), "invalid_client_metadata");
        std::string id = "https://assistant.test/named" + std::to_string(row++) + ".json";
        stand_in.serve(id.substr(std::string("https://assistant.test").size()),
                       Json{{"client_id", id}, {"client_name", name}, {"redirect_uris", {kAssistantRedirect}}}.dump());
        auto page = svc.client().Get(assistant_authorize_path(svc, {.client_id = id}));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400);
        EXPECT_NE(page->body.find("known to Mirvane"), std::string::npos);
    }
    // Letters of any script stay welcome, right-to-left ones too.
    auto r = post_json(svc, "/oauth/register",
                       {{"client_name", "Ассистент \u05E2\u05D5\u05D6\u05E8 助手"}, {"redirect_uris", {kAssistantRedirect}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
}

// Approval pages that name documents which never come hold the document fetches' own small pool:
// any other route is answered while every fetch is still waiting, and pages beyond what that pool
// queues are told at once to try again.
TEST(AssistantAuth, SlowDocumentsHoldOnlyTheirOwnFetchesAndTheRestAreToldToTryAgain) {
    SilentStandIn stand_in;
    RunningService svc({"--loopback-host", "slow.test=" + std::to_string(stand_in.port())});
    ASSERT_GT(svc.port(), 0);
    constexpr int kPages = 48;       // more than the shared workers
    constexpr int kFetching = 16;    // the fetches' own pool
    constexpr int kQueued = 32;      // fetching and waiting for the pool together
    std::mutex lock;
    std::vector<std::string> answers;
    std::vector<std::thread> pages;
    for (int i = 0; i < kPages; ++i)
        pages.emplace_back([&, i] {
            std::string path = assistant_authorize_path(svc, {.client_id = "https://slow.test/c" + std::to_string(i) + ".json"});
            // From many addresses, as many outsiders would load them.
            std::string from = "127.0.2." + std::to_string(1 + i);
            std::string answer =
                raw_exchange(svc.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", from.c_str());
            std::lock_guard hold(lock);
            answers.push_back(answer);
        });
    auto answered = [&] {
        std::lock_guard hold(lock);
        return answers.size();
    };
    ASSERT_TRUE(test_support::wait_until([&] { return stand_in.held() >= kFetching; }, "the document fetches"));
    // Another route, while the fetches wait: answered before any of them has given up.
    auto probe = svc.client().Get("/.well-known/openid-configuration");
    int closed_at_probe = stand_in.closed();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 200);
    EXPECT_EQ(closed_at_probe, 0) << "the probe waited for a document fetch to end";
    EXPECT_LE(stand_in.held(), kFetching);

    auto try_again = [&] {
        std::lock_guard hold(lock);
        int count = 0;
        for (const auto& answer : answers)
            if (answer.rfind("HTTP/1.1 503", 0) == 0 && answer.find("\r\nretry-after: ") != std::string::npos) ++count;
        return count;
    };
    EXPECT_TRUE(test_support::wait_until([&] { return try_again() >= kPages - kQueued || answered() == std::size_t{kPages}; },
                                         "the pages past the queue"));
    EXPECT_EQ(try_again(), kPages - kQueued);
    stand_in.release();
    for (auto& page : pages) page.join();
    // Released, the documents fail, and each page that waited says the assistant is unknown.
    EXPECT_EQ(try_again(), kPages - kQueued);
    EXPECT_EQ(answered(), std::size_t{kPages});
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

TEST(AssistantAuth, DocumentAddressesAreReadOnlyWithTheirHostInItsOnePlainSpelling) {
    struct Row {
        const char* url;
        const char* host;  // nullptr: refused
        int port;
    };
    const Row rows[] = {
        {"https://assistant.example/c.json", "assistant.example", 443},
        {"https://Assistant.Example:8443/c.json", "assistant.example", 8443},
        {"https://93.184.216.34/c.json", "93.184.216.34", 443},
        {"https://[2606:4700::1111]/c.json", "[2606:4700::1111]", 443},
        {"https://[::ffff:93.184.216.34]/c.json", "[::ffff:93.184.216.34]", 443},
        {"https://[2606:4700::1111]:444/c.json", "[2606:4700::1111]", 444},
        {"https://[00:1::%!]/c.json", nullptr, 0},
        {"https://[2606:4700::1111%25eth0]/c.json", nullptr, 0},
        {"https://[2606:4700::1111%eth0]/c.json", nullptr, 0},
        {"https://[fe80::1%251]/c.json", nullptr, 0},
        {"https://[2606:4700:0:0:0:0:0:1111]/c.json", nullptr, 0},
        {"https://[2606:4700::0:1111]/c.json", nullptr, 0},
        {"https://[2606:4700::01]/c.json", nullptr, 0},
        {"https://[2606:4700::1111/c.json", nullptr, 0},
        {"https://[]/c.json", nullptr, 0},
        {"https://[93.184.216.34]/c.json", nullptr, 0},
        {"https://[::ffff:5db8:d822]/c.json", nullptr, 0},
        {"https://2606:4700::1111/c.json", nullptr, 0},
        {"https://1572395042/c.json", nullptr, 0},
        {"https://0x5d.184.216.34/c.json", nullptr, 0},
        {"https://093.184.216.34/c.json", nullptr, 0},
        {"https://93.184.55330/c.json", nullptr, 0},
        {"https://93.184.216.34./c.json", nullptr, 0},
        {"https://assistant%2eexample/c.json", nullptr, 0},
        {"https://assistant.example./c.json", nullptr, 0},
        {"https://assistant..example/c.json", nullptr, 0},
        {"https://-assistant.example/c.json", nullptr, 0},
        {"https://assistant_one.example/c.json", nullptr, 0},
        {"https://assistant.example:0443/c.json", nullptr, 0},
        {"https://assistant.example:/c.json", nullptr, 0},
    };
    for (const auto& row : rows) {
        auto parsed = service::parse_outbound_url(row.url);
        if (row.host == nullptr) {
            EXPECT_FALSE(parsed) << row.url << " read as host " << parsed->host;
            continue;
        }
        ASSERT_TRUE(parsed) << row.url;
        EXPECT_EQ(parsed->host, row.host) << row.url;
        EXPECT_EQ(parsed->port, row.port) << row.url;
    }
}

}  // namespace
}  // namespace service_test
