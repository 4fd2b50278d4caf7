// The connector at /mcp. It keeps no session of its own: every request carries an access token that
// the user gave an assistant for /mcp alone, and what the user may do follows from the database (is
// a computer linked?) and the relay's calls. Answers are single JSON bodies; the server offers no event stream.
#include "relay/mcp.hpp"

#include <algorithm>
#include <cctype>

#include "core/json_reader.hpp"
#include "site/oauth_server.hpp"

namespace service {

namespace {

// The protocol revisions whose tools/list and tools/call this server speaks; the first is offered
// to a client that asks for one it does not know.
constexpr const char* kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// A call's arguments are small, but a caption list or many paths can pass the usual 64 KiB.
constexpr std::size_t kBodyLimit = 1024 * 1024;
// A little over the two minutes the program gives a call (an export start, a long import).
constexpr auto kToolWait = std::chrono::seconds(125);
// A computer with AI access on always has a poll open or opens the next one at once; a call that
// stays unfetched longer than a poll's hold and this margin has no one to take it.
constexpr std::int64_t kFetchMargin = 10;

constexpr const char* kLinkTool = "link_mirvane";

constexpr const char* kSignedOut = "Please sign in again.";
constexpr const char* kBadOrigin = "This page may not use Mirvane's connector.";
constexpr const char* kNotLinked =
    "No computer is linked yet. In Mirvane, open Settings > Connections, choose Get a code, and give the code to "
    "link_mirvane.";
constexpr const char* kLinked = "Mirvane is linked. List the tools again to see what it can do.";
constexpr const char* kNotAnswering =
    "Mirvane isn't answering on the linked computer. Open Mirvane there and turn on Settings > Connections > Let AI "
    "assistants use Mirvane.";
constexpr const char* kNoAnswer = "Mirvane did not answer in time.";
constexpr const char* kOddAnswer = "Mirvane's answer could not be read. Restart Mirvane, then try again.";

// JSON-RPC's own error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

struct Catalogue {
    Json server;  // name and version
    std::string instructions;
    Json tools = Json::array();                  // as tools/list answers them
    std::map<std::string, std::string> methods;  // tool name -> the program's method
};

const Catalogue& catalogue() {
    static const Catalogue built = [] {
        Catalogue c;
        Json file = Json::parse(mcp_catalogue_text());
        c.server = {{"name", file.at("name")}, {"version", file.at("version")}};
        c.instructions = file.at("instructions").get<std::string>();
        for (const Json& tool : file.at("tools")) {
            c.methods[tool.at("name").get<std::string>()] = tool.at("method").get<std::string>();
            c.tools.push_back({{"name", tool.at("name")}, {"description", tool.at("description")},
                               {"inputSchema", tool.at("inputSchema")}});
        }
        return c;
    }();
    return built;
}

// The one tool offered until a computer is linked.
Json link_tool() {
    return {{"name", kLinkTool},
            {"description",
             "Links this assistant to Mirvane on your computer. In Mirvane, open Settings > Connections and choose Get a "
             "code, then give that code here. A code works once, within ten minutes."},
            {"inputSchema",
             {{"type", "object"},
              {"properties", {{"code", {{"type", "string"}, {"description", "The code Mirvane shows, such as ABCD-EFGH."}}}}},
              {"required", {"code"}}}}};
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// scheme://host[:port] of the site's own address: the only origin a browser page may call from.
std::string site_origin(const std::string& issuer) {
    auto scheme = issuer.find("://");
    if (scheme == std::string::npos) return lower(issuer);
    auto path = issuer.find('/', scheme + 3);
    return lower(issuer.substr(0, path));
}

void send_rpc_result(web::Response& res, const Json& id, Json result) {
    send_json(res, 200, {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void send_rpc_error(web::Response& res, int status, const Json& id, int code, const std::string& message) {
    send_json(res, status, {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

Json tool_result(const std::string& text, bool is_error) {
    Json out = {{"content", Json::array({{{"type", "text"}, {"text", text}}})}};
    if (is_error) out["isError"] = true;
    return out;
}

// The program's answer ({ok, result} or {ok: false, error}) as the extension words it. The answer
// is the JSON text the relay checked and kept; only its members are looked at, never a tree of it.
Json tool_result_of(const std::string& answer) {
    if (auto members = json_members(answer)) {
        auto ok = members->find("ok");
        if (ok == "true") {
            auto result = members->find("result");
            return tool_result(result ? json_compact(*result) : "null", false);
        }
        auto error = members->string("error");
        if (ok == "false" && error && !error->empty()) return tool_result(*error, true);
    }
    return tool_result(kOddAnswer, true);
}

bool known_version(const std::string& version) {
    return std::ranges::any_of(kProtocolVersions, [&](const char* v) { return version == v; });
}

// A valid JSON-RPC id: a string or a number (null is allowed only in answers to what has none).
bool valid_id(const Json& id) { return id.is_string() || id.is_number(); }

class Connector {
public:
    Connector(Service& svc, RelayHub& hub) : svc_(svc), hub_(hub), origin_(site_origin(svc.issuer)) {}

    std::string metadata_url() const { return svc_.issuer + "/.well-known/oauth-protected-resource"; }

    void metadata(web::Response& res) const {
        send_json(res, 200,
                  {{"resource", connector_resource(svc_)},
                   {"authorization_servers", Json::array({svc_.issuer})},
                   {"scopes_supported", Json::array({"mcp"})},
                   {"bearer_methods_supported", Json::array({"header"})}});
    }

    void post(const web::Request& req, web::Response& res) {
        if (!origin_allowed(req)) return send_json(res, 403, {{"error", kBadOrigin}});
        auto user = assistant_user(svc_, req);
        if (!user) return refuse_user(req, res);
        if (!is_json_request(req)) return send_rpc_error(res, 415, nullptr, kInvalidRequest, "Send JSON.");
        if (req.has_header("mcp-protocol-version") && !known_version(req.get_header_value("mcp-protocol-version")))
            return send_rpc_error(res, 400, nullptr, kInvalidRequest, "Unsupported MCP-Protocol-Version.");

        // A message of up to 1 MiB is checked and split into its members as text; only the small
        // members are parsed, and a call's arguments go to the relay as the text that came.
        if (!json_valid(req.body)) return send_rpc_error(res, 400, nullptr, kParseError, "Parse error.");
        auto message = json_members(req.body);
        if (!message || message->string("jsonrpc") != "2.0")
            return send_rpc_error(res, 400, nullptr, kInvalidRequest, "Invalid request.");
        auto method_text = message->find("method");
        auto id_text = message->find("id");
        if (!method_text) {
            // A client's answer to a request of ours; this server sends none, so it is only taken.
            bool answer = id_text && (message->find("result") || message->find("error"));
            if (!answer) return send_rpc_error(res, 400, nullptr, kInvalidRequest, "Invalid request.");
            res.status = 202;
            return;
        }
        auto method = message->string("method");
        if (!method) return send_rpc_error(res, 400, nullptr, kInvalidRequest, "Invalid request.");
        if (!id_text) {
            // Notifications (initialized, cancelled) need nothing from a server without a stream.
            res.status = 202;
            return;
        }
        // Only a string or a number is an id; nothing else is parsed.
        char first = id_text->empty() ? ' ' : id_text->front();
        Json id = first == '"' || first == '-' || (first >= '0' && first <= '9') ? read_json(*id_text) : Json();
        if (!valid_id(id)) return send_rpc_error(res, 400, nullptr, kInvalidRequest, "Invalid request.");
        auto params = message->find("params") ? message->object("params") : std::optional<std::string_view>("{}");
        auto members = params ? json_members(*params) : std::nullopt;
        if (!members) return send_rpc_error(res, 200, id, kInvalidParams, "Invalid params.");
        answer(*user, req, id, *method, *members, res);
    }

private:
    bool origin_allowed(const web::Request& req) const {
        if (!req.has_header("origin")) return true;
        return lower(req.get_header_value("origin")) == origin_;
    }

    void refuse_user(const web::Request& req, web::Response& res) const {
        // Without any token the challenge only points at the metadata; a token it could not use is
        // named as such, so the client knows to sign in again.
        std::string challenge = "Bearer ";
        if (bearer_token(req)) challenge += "error=\"invalid_token\", ";
        challenge += "resource_metadata=\"" + metadata_url() + "\", scope=\"mcp\"";
        res.set_header("www-authenticate", challenge);
        send_json(res, 401, {{"error", kSignedOut}});
    }

    void answer(const std::string& user, const web::Request& req, const Json& id, const std::string& method,
                const JsonMembers& params, web::Response& res) {
        const Catalogue& c = catalogue();
        if (method == "initialize") {
            std::string asked = params.string("protocolVersion").value_or("");
            return send_rpc_result(res, id,
                                   {{"protocolVersion", known_version(asked) ? asked : kProtocolVersions[0]},
                                    {"capabilities", {{"tools", Json::object()}}},
                                    {"serverInfo", c.server},
                                    {"instructions", c.instructions}});
        }
        if (method == "ping") return send_rpc_result(res, id, Json::object());
        if (method == "tools/list") {
            bool linked = relay_linked_device(svc_, user).has_value();
            return send_rpc_result(res, id, {{"tools", linked ? c.tools : Json::array({link_tool()})}});
        }
        if (method == "tools/call") return call_tool(user, req, id, params, res);
        send_rpc_error(res, 200, id, kMethodNotFound, "Method not found.");
    }

    void call_tool(const std::string& user, const web::Request& req, const Json& id, const JsonMembers& params,
                   web::Response& res) {
        auto name = params.string("name");
        auto arguments = params.find("arguments") ? params.object("arguments") : std::optional<std::string_view>("{}");
        if (!name || !arguments) return send_rpc_error(res, 200, id, kInvalidParams, "Invalid params.");

        if (*name == kLinkTool) {
            auto members = json_members(*arguments);
            auto code = members ? members->string("code") : std::nullopt;
            if (!code) return send_rpc_error(res, 200, id, kInvalidParams, "Give the code Mirvane shows.");
            RelayPairing paired = relay_pair(hub_, user, req.remote_addr, *code);
            return send_rpc_result(res, id, paired.status == 200 ? tool_result(kLinked, false) : tool_result(paired.error, true));
        }
        const Catalogue& c = catalogue();
        auto method = c.methods.find(*name);
        if (method == c.methods.end()) return send_rpc_result(res, id, tool_result("Mirvane has no tool called " + *name + ".", true));
        auto device = relay_linked_device(svc_, user);
        if (!device) return send_rpc_result(res, id, tool_result(kNotLinked, true));
        RelayQueued queued = relay_queue(hub_, user, *device, method->second, std::string(*arguments));
        if (queued.status != 200) return send_rpc_result(res, id, tool_result(queued.error, true));

        // Held, costing no thread, until the computer answers or the wait runs out.
        res.hold = relay_held(hub_, kToolWait);
        res.hold->every = std::chrono::seconds(1);
        std::int64_t unfetched = relay_hold_seconds(hub_) + kFetchMargin;
        res.hold->ready = [&hub = hub_, user, call = queued.id, id, unfetched](web::Response& res, bool timed_out) {
            RelayLook look = relay_look(hub, user, call);
            switch (look.progress) {
                case RelayProgress::answered:
                    send_rpc_result(res, id, tool_result_of(look.answer));
                    return true;
                case RelayProgress::queued:
                    if (!timed_out && relay_now(hub) - look.since <= unfetched) return false;
                    // Taken back, so that it does not run later, when nobody waits for it any more.
                    if (relay_withdraw(hub, call)) {
                        send_rpc_result(res, id, tool_result(kNotAnswering, true));
                        return true;
                    }
                    if (!timed_out) return false;
                    break;
                case RelayProgress::sent:
                    if (!timed_out) return false;
                    break;
                case RelayProgress::gone:
                    send_rpc_result(res, id, tool_result(kNotAnswering, true));
                    return true;
                case RelayProgress::stopping: break;
            }
            send_rpc_result(res, id, tool_result(kNoAnswer, true));
            return true;
        };
    }

    Service& svc_;
    RelayHub& hub_;
    std::string origin_;
};

}  // namespace

void add_mcp_routes(web::Server& server, Service& svc, RelayHub& hub) {
    (void)catalogue();  // a catalogue that does not read fails at start, not at a user's first call
    auto connector = std::make_shared<Connector>(svc, hub);
    server.set_body_limit("POST", "/mcp", kBodyLimit);
    server.Post("/mcp", [connector](const web::Request& req, web::Response& res) { connector->post(req, res); });
    // The transport's optional stream of server messages: this server has none to send.
    auto no_stream = [](const web::Request&, web::Response& res) {
        res.set_header("allow", "POST");
        send_json(res, 405, {{"error", "Use POST."}});
    };
    server.Get("/mcp", no_stream);
    server.Delete("/mcp", no_stream);
    // At the root, where the challenge points, and where a client that derives the address from
    // the resource's own path looks for it.
    for (const char* path : {"/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/mcp"})
        server.Get(path, [connector](const web::Request&, web::Response& res) { connector->metadata(res); });
}

}  // namespace service
