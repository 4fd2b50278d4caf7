// The web site's connector at /mcp against the real server: who may use it, JSON-RPC it refuses,
// pairing with a code from the program, the extension's own tools, and a call that travels through
// the relay to a computer (played here by the test, with the program's credential) and back.
#include <future>
#include <thread>

#include "relay/mcp.hpp"
#include "service/assistant_steps.hpp"

namespace service_test {
namespace {

constexpr const char* kBadCode = "That code didn't work. Ask Mirvane for a new one.";
constexpr const char* kBusy = "Too many tries. Wait a few minutes.";

// The relay holds polls open for one second here, so an empty poll ends quickly.
RunningService mcp_service() { return RunningService({"--relay-hold-seconds", "1"}); }

// The token that the user's web assistant got through the authorization server.
std::string connector_token(const RunningService& svc, const std::string& email) {
    return assistant_tokens(svc, email)["access_token"];
}

// A computer's credential from the relay, as the program asks for one, and its pairing code.
std::string computer(const RunningService& svc) {
    auto r = svc.client().Post("/api/relay/devices", "", "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return json_of(r).value("credential", "");
}

std::string code_for(const RunningService& svc, const std::string& credential) {
    auto r = svc.client().Post("/api/relay/code", bearer(credential), "{}", "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return json_of(r).value("code", "");
}

httplib::Result post_mcp(const RunningService& svc, const std::string& body, httplib::Headers headers,
                         const std::string& type = "application/json") {
    auto client = svc.client();
    client.set_read_timeout(150);
    return client.Post("/mcp", headers, body, type);
}

// One JSON-RPC request with the user's token; the whole answer.
Json rpc(const RunningService& svc, const std::string& token, const std::string& method, const Json& params = Json::object()) {
    static int next_id = 1;
    auto r = post_mcp(svc, Json{{"jsonrpc", "2.0"}, {"id", next_id++}, {"method", method}, {"params", params}}.dump(),
                      bearer(token));
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    EXPECT_EQ(r ? r->get_header_value("content-type") : "", "application/json");
    return json_of(r);
}

// A tool call's text, and whether it is an error.
std::pair<std::string, bool> tool(const RunningService& svc, const std::string& token, const std::string& name,
                                  const Json& arguments = Json::object()) {
    Json r = rpc(svc, token, "tools/call", {{"name", name}, {"arguments", arguments}});
    const Json& result = r["result"];
    return {result["content"][0].value("text", ""), result.value("isError", false)};
}

std::vector<std::string> tool_names(const Json& answer) {
    std::vector<std::string> names;
    for (const Json& t : answer["result"]["tools"]) names.push_back(t.value("name", ""));
    return names;
}

TEST(Mcp, RefusesWhatTheTransportAndJsonRpcRefuse) {
    RunningService svc = mcp_service();
    ASSERT_GT(svc.port(), 0);
    std::string token = connector_token(svc, "rpc@example.com");
    std::string credential = computer(svc);
    // The program's own sign-in (for the drive) is not a site session.
    std::string program_token = drive_tokens(svc, "program@example.com").value("access_token", "");
    // Nor is the user's own site session: /mcp takes only tokens given for it.
    std::string session_token = signup(svc, "session@example.com", "long enough").value("access_token", "");
    std::string metadata = svc.base() + "/.well-known/oauth-protected-resource";
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

    struct Case {
        const char* what;
        std::string bearer;  // empty: no authorization header
        std::string origin;  // empty: none
        std::string type;
        std::string body;
        int status;
        int rpc_error;  // 0: no JSON-RPC error expected
    };
    const Case cases[] = {
        {"no token", "", "", "application/json", ping, 401, 0},
        {"a token the site never issued", "made-up", "", "application/json", ping, 401, 0},
        {"the program's relay credential", credential, "", "application/json", ping, 401, 0},
        {"the program's drive token", program_token, "", "application/json", ping, 401, 0},
        {"the user's site session", session_token, "", "application/json", ping, 401, 0},
        {"another site's page", token, "https://evil.example", "application/json", ping, 403, 0},
        {"a page that hides its origin", token, "null", "application/json", ping, 403, 0},
        {"the site's own page", token, svc.base(), "application/json", ping, 200, 0},
        {"no page at all", token, "", "application/json", ping, 200, 0},
        {"a form's body", token, "", "text/plain", ping, 415, -32600},
        {"not JSON", token, "", "application/json", R"({"jsonrpc":"2.0",)", 400, -32700},
        {"a batch", token, "", "application/json", "[" + ping + "]", 400, -32600},
        {"another JSON-RPC", token, "", "application/json", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 400, -32600},
        {"an id that is an object", token, "", "application/json", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400, -32600},
        {"a method that is a number", token, "", "application/json", R"({"jsonrpc":"2.0","id":1,"method":7})", 400, -32600},
        {"an unknown method", token, "", "application/json", R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", 200, -32601},
        {"params that are not an object", token, "", "application/json", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[]})", 200, -32602},
        {"a call without a tool name", token, "", "application/json", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})", 200, -32602},
        {"a notification", token, "", "application/json", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, 0},
        {"a client's answer", token, "", "application/json", R"({"jsonrpc":"2.0","id":"s1","result":{}})", 202, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers headers;
        if (!c.bearer.empty()) headers = bearer(c.bearer);
        if (!c.origin.empty()) headers.emplace("Origin", c.origin);
        auto r = post_mcp(svc, c.body, headers, c.type);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        if (c.status == 401) {
            std::string challenge = r->get_header_value("www-authenticate");
            EXPECT_NE(challenge.find("resource_metadata=\"" + metadata + "\""), std::string::npos) << challenge;
            EXPECT_EQ(challenge.find("invalid_token") != std::string::npos, !c.bearer.empty()) << challenge;
            EXPECT_NE(challenge.find("scope=\"mcp\""), std::string::npos) << challenge;
        }
        if (c.status == 202) {
            EXPECT_EQ(r->body, "");
        }
        if (c.rpc_error != 0) {
            EXPECT_EQ(json_of(r)["error"].value("code", 0), c.rpc_error) << r->body;
        } else if (c.status == 200) {
            EXPECT_EQ(json_of(r)["result"], Json::object()) << r->body;
        }
    }

    auto versioned = bearer(token);
    versioned.emplace("MCP-Protocol-Version", "1999-01-01");
    auto r = post_mcp(svc, ping, versioned);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);

    // No stream is offered; the metadata names this service as the place to sign in.
    r = svc.client().Get("/mcp", bearer(token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    r = svc.client().Get("/.well-known/oauth-protected-resource");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    Json doc = json_of(r);
    EXPECT_EQ(doc.value("resource", ""), svc.base() + "/mcp");
    EXPECT_EQ(doc["authorization_servers"], Json::array({svc.base()}));
    r = svc.client().Get("/.well-known/openid-configuration");
    ASSERT_TRUE(r);
    EXPECT_EQ(json_of(r).value("issuer", ""), svc.base());

    // A tool the extension does not have is a tool error, as the extension answers it.
    EXPECT_EQ(tool(svc, token, "format_disk"), std::make_pair(std::string("Mirvane has no tool called format_disk."), true));
}

TEST(Mcp, PairsOnceWithTheProgramsCodeThenOffersTheExtensionsTools) {
    RunningService svc = mcp_service();
    std::string token = connector_token(svc, "pair@example.com");
    Json init = rpc(svc, token, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    EXPECT_EQ(init["result"].value("protocolVersion", ""), "2025-06-18");
    Json catalogue = Json::parse(service::mcp_catalogue_text());
    EXPECT_EQ(init["result"]["serverInfo"].value("name", ""), catalogue.value("name", "?"));
    EXPECT_EQ(init["result"].value("instructions", ""), catalogue.value("instructions", "?"));
    EXPECT_EQ(rpc(svc, token, "initialize", {{"protocolVersion", "1999-01-01"}})["result"].value("protocolVersion", ""),
              "2025-11-25");

    // Unlinked: one tool, the one that takes the code; the editor's tools say how to link.
    EXPECT_EQ(tool_names(rpc(svc, token, "tools/list")), std::vector<std::string>{"link_mirvane"});
    auto [text, error] = tool(svc, token, "project_summary");
    EXPECT_TRUE(error);
    EXPECT_NE(text.find("Get a code"), std::string::npos) << text;

    std::string expired = code_for(svc, computer(svc));
    svc.advance_clock(601);
    std::string code = code_for(svc, computer(svc));
    const std::pair<std::string, std::string> tries[] = {
        {"AAAA-AAAA", kBadCode},
        {expired, kBadCode},
        {code.substr(0, 4) + " " + code.substr(5), "Mirvane is linked. List the tools again to see what it can do."},
        {code, kBadCode},
    };
    for (const auto& [typed, said] : tries) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(tool(svc, token, "link_mirvane", {{"code", typed}}), std::make_pair(said, said == kBadCode));
    }

    // Linked: exactly the extension's tools, as tools.json (made from its method table) lists them.
    Json listed = rpc(svc, token, "tools/list")["result"]["tools"];
    ASSERT_EQ(listed.size(), catalogue["tools"].size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        Json expected = catalogue["tools"][i];
        expected.erase("method");
        EXPECT_EQ(listed[i], expected);
    }

    // Another user's guesses: the limiter is the relay's own, shared with /api/relay/pair.
    // The site's pairing takes the user's site session; the connector, the assistant's token.
    std::string guesser_session = signup(svc, "guess@example.com", "long enough").value("access_token", "");
    std::string guesser = connector_token(svc, "guess@example.com");
    for (int i = 0; i < 5; ++i) {
        auto r = svc.client().Post("/api/relay/pair", bearer(guesser_session), R"({"code":"BBBB-BBBB"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tool(svc, guesser, "link_mirvane", {{"code", "BBBB-BBBB"}}).first, kBadCode);
    std::string fresh = code_for(svc, computer(svc));
    EXPECT_EQ(tool(svc, guesser, "link_mirvane", {{"code", fresh}}), std::make_pair(std::string(kBusy), true));
    EXPECT_EQ(tool_names(rpc(svc, guesser, "tools/list")), std::vector<std::string>{"link_mirvane"});
}

// The next calls the computer fetches (held open for up to a second at a time).
Json fetch_calls(const RunningService& svc, const std::string& credential) {
    for (int i = 0; i < 30; ++i) {
        auto r = svc.client().Get("/api/relay/next", bearer(credential));
        if (!r || r->status != 200) return nullptr;
        Json calls = json_of(r)["calls"];
        if (!calls.empty()) return calls;
    }
    return nullptr;
}

TEST(Mcp, ACallTravelsToTheLinkedComputerAndItsAnswerComesBack) {
    RunningService svc = mcp_service();
    std::string token = connector_token(svc, "calls@example.com");
    std::string credential = computer(svc);
    ASSERT_FALSE(tool(svc, token, "link_mirvane", {{"code", code_for(svc, credential)}}).second);

    struct Case {
        const char* tool;
        Json arguments;
        const char* method;
        Json answer;  // the program's
        std::pair<std::string, bool> shown;
    };
    const Case cases[] = {
        {"project_summary", Json::object(), "project.summary", {{"ok", true}, {"result", {{"tracks", Json::array()}}}},
         {R"({"tracks":[]})", false}},
        {"media_import", {{"paths", {"/tmp/a.mp4"}}}, "media.import",
         {{"ok", false}, {"error", "Turn on Settings > Connections > Let AI assistants use Mirvane."}},
         {"Turn on Settings > Connections > Let AI assistants use Mirvane.", true}},
        {"media_list", Json::object(), "media.list", {{"surprise", 1}},
         {"Mirvane's answer could not be read. Restart Mirvane, then try again.", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        auto held = std::async(std::launch::async, [&] { return tool(svc, token, c.tool, c.arguments); });
        Json calls = fetch_calls(svc, credential);
        ASSERT_TRUE(calls.is_array() && calls.size() == 1) << calls;
        EXPECT_EQ(calls[0].value("method", ""), c.method);
        EXPECT_EQ(calls[0]["params"], c.arguments);
        auto r = svc.client().Post("/api/relay/answer", bearer(credential),
                                   Json{{"id", calls[0]["id"]}, {"answer", c.answer}}.dump(), "application/json");
        ASSERT_TRUE(r && r->status == 204);
        EXPECT_EQ(held.get(), c.shown);
    }

    // A computer that stops fetching: the assistant hears so once a poll's hold has passed, and
    // the call is taken back instead of running later, when nobody waits for it.
    auto [text, error] = tool(svc, token, "project_summary");
    EXPECT_TRUE(error);
    EXPECT_NE(text.find("isn't answering"), std::string::npos) << text;
    auto r = svc.client().Get("/api/relay/next", bearer(credential));
    ASSERT_TRUE(r && r->status == 200);
    EXPECT_EQ(json_of(r)["calls"], Json::array());
}

}  // namespace
}  // namespace service_test
