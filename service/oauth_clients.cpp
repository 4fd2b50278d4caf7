// Client registration and metadata documents for the web assistants' authorization server.
#include "oauth_clients.hpp"

#include <variant>

#include "crypto.hpp"
#include "http.hpp"
#include "json_reader.hpp"
#include "outbound.hpp"

namespace service {

namespace {

// A document is fetched again after an hour, so a client's changed redirects reach us soon.
constexpr std::int64_t kDocumentLife = 3600;
// The refusal text in read_metadata spells out "1 to 10", so a change here needs that message
// changed too.
constexpr std::size_t kMaxRedirects = 10;
// Counted in bytes, not letters: a name of 40 three-byte characters is 120 long and is refused.
constexpr std::size_t kMaxName = 100;

// The cast to unsigned char matters: tolower has undefined behaviour for the negative values a
// plain char may hold.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct SplitUri {
    std::string scheme, host, port, rest;
};

// scheme://authority/rest of an absolute address, or nothing.
std::optional<SplitUri> split_uri(const std::string& uri) {
    // A backslash is refused because browsers read it as a slash, which would end the host at
    // another place than this split does.
    if (uri.size() > 2000 || has_control_characters(uri) || uri.find_first_of(" \\#") != std::string::npos)
        return std::nullopt;
    auto colon = uri.find("://");
    if (colon == std::string::npos) return std::nullopt;
    SplitUri out{.scheme = lower(uri.substr(0, colon))};
    auto start = colon + 3;
    auto end = uri.find_first_of("/?", start);
    std::string authority = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    auto bracket = authority.rfind(']');
    auto port = authority.rfind(':');
    // A colon starts a port only behind the closing bracket. In [::1] the last colon is at 2 and
    // the bracket at 4, so there is no port; in [::1]:80 the colon at 5 starts one.
    if (port != std::string::npos && (bracket == std::string::npos || port > bracket)) {
        out.port = authority.substr(port + 1);
        authority = authority.substr(0, port);
        if (out.port.empty() || out.port.size() > 5 || out.port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
    }
    out.host = lower(authority);
    // An authority such as :8080 is not empty itself but leaves no host once its port is cut off.
    if (out.host.empty()) return std::nullopt;
    out.rest = end == std::string::npos ? "" : uri.substr(end);
    return out;
}

// Expects a host as split_uri leaves it, lowercase and with brackets. The whole text must match,
// so localhost.example is not loopback.
bool loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// Grant and response types are what the service offers, not what the client listed: one that named
// only authorization_code is still told both.
Json client_json(const OAuthClient& c) {
    return {{"client_id", c.id},
            {"client_name", c.name},
            {"redirect_uris", c.redirect_uris},
            {"grant_types", {"authorization_code", "refresh_token"}},
            {"response_types", {"code"}},
            {"token_endpoint_auth_method", "none"}};
}

// The metadata a client sends or publishes, checked: redirects, its name, and that it asks to be a
// public client (no secret is ever issued or accepted). The refusal's description otherwise.
std::variant<OAuthClient, std::string> read_metadata(const Json& body) {
    // Leaves id empty and document false; each caller sets what applies before it stores the
    // client.
    OAuthClient client;
    auto uris = body.find("redirect_uris");
    if (uris == body.end() || !uris->is_array() || uris->empty() || uris->size() > kMaxRedirects)
        return std::string("redirect_uris must list 1 to 10 addresses");
    for (const Json& uri : *uris) {
        // The type is tested first, as get<std::string> throws on any other JSON value.
        if (!uri.is_string() || !is_assistant_redirect(uri.get<std::string>()))
            return std::string("each redirect must be https, or http on the loopback interface");
        client.redirect_uris.push_back(uri.get<std::string>());
    }
    // A missing method passes, since client_json answers none either way.
    if (auto method = body.find("token_endpoint_auth_method"); method != body.end() && *method != "none")
        return std::string("only public clients (token_endpoint_auth_method none) are offered");
    // The key's mere presence refuses, even with a null value.
    if (body.contains("client_secret")) return std::string("public clients have no secret");
    if (auto grants = body.find("grant_types"); grants != body.end()) {
        if (!grants->is_array()) return std::string("grant_types must be a list");
        for (const Json& g : *grants)
            if (g != "authorization_code" && g != "refresh_token")
                return std::string("only authorization_code and refresh_token are offered");
    }
    if (auto types = body.find("response_types"); types != body.end()) {
        if (!types->is_array()) return std::string("response_types must be a list");
        for (const Json& t : *types)
            if (t != "code") return std::string("only the code response type is offered");
    }
    std::string name = string_member(body, "client_name").value_or("");
    if (name.size() > kMaxName || has_control_characters(name)) return std::string("client_name is too long");
    client.name = name;
    return client;
}

// Takes the database lock itself; its callers hold none at that point. When the id already exists,
// the name, redirects and fetch time are replaced, while created and document keep their first
// values.
void store_client(Service& svc, const OAuthClient& client) {
    std::lock_guard lock(svc.db.lock());
    std::int64_t now = svc.clock.now();
    svc.db
        .prepare(
            "INSERT INTO oauth_clients (id, document, name, redirect_uris, created, fetched) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
            "ON CONFLICT (id) DO UPDATE SET name = ?3, redirect_uris = ?4, fetched = ?5")
        .bind(1, client.id)
        .bind(2, std::int64_t{client.document ? 1 : 0})
        .bind(3, client.name)
        .bind(4, Json(client.redirect_uris).dump())
        .bind(5, now)
        .run();
}

}  // namespace

void create_oauth_client_schema(Db& db) {
    std::lock_guard lock(db.lock());
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS oauth_clients (
  id TEXT PRIMARY KEY,
  document INTEGER NOT NULL,
  name TEXT NOT NULL,
  redirect_uris TEXT NOT NULL,
  created INTEGER NOT NULL,
  fetched INTEGER NOT NULL
);
)SQL");
}

bool is_assistant_redirect(const std::string& uri) {
    auto split = split_uri(uri);
    if (!split) return false;
    if (split->scheme == "https") return true;
    // Any other scheme, such as an app's own, is refused.
    return split->scheme == "http" && loopback_host(split->host);
}

bool redirect_registered(const OAuthClient& client, const std::string& uri) {
    auto asked = split_uri(uri);
    if (!asked) return false;
    for (const auto& registered : client.redirect_uris) {
        if (registered == uri) return true;
        auto known = split_uri(registered);
        if (known && known->scheme == "http" && asked->scheme == "http" && loopback_host(known->host) &&
            known->host == asked->host && known->rest == asked->rest)
            return true;
    }
    return false;
}

// SIZE_MAX puts the pair and account limits out of reach, so the address limit alone decides: 20
// registrations and, counted apart, 60 document fetches in an hour.
ClientRegistry::ClientRegistry(Service& svc)
    : svc_(svc),
      registrations_(svc.db, "client-registration",
                     RateRules{.window = 3600, .per_pair = SIZE_MAX, .per_account = SIZE_MAX, .per_address = 20}),
      fetches_(svc.db, "client-document",
               RateRules{.window = 3600, .per_pair = SIZE_MAX, .per_account = SIZE_MAX, .per_address = 60}) {
    create_oauth_client_schema(svc.db);
}

std::optional<OAuthClient> ClientRegistry::find(const std::string& client_id, const std::string& address) {
    if (client_id.empty() || client_id.size() > 2000) return std::nullopt;
    std::optional<OAuthClient> stored;
    std::int64_t fetched = 0;
    {
        // Held for this block only, so that no other use of the database waits while
        // fetch_document is on the network.
        std::lock_guard lock(svc_.db.lock());
        auto row = svc_.db.prepare("SELECT document, name, redirect_uris, fetched FROM oauth_clients WHERE id = ?1");
        row.bind(1, client_id);
        if (row.step()) {
            stored = OAuthClient{.id = client_id, .name = row.text(1), .document = row.integer(0) != 0};
            // Parsing without exceptions turns damaged text into a value that is no array; the
            // client then has no redirects and redirect_registered refuses every address.
            Json uris = Json::parse(row.text(2), nullptr, false);
            if (uris.is_array())
                for (const Json& u : uris)
                    if (u.is_string()) stored->redirect_uris.push_back(u.get<std::string>());
            fetched = row.integer(3);
        }
    }
    // Registered ids begin with mvc_, so an unknown one ends here without a fetch.
    bool is_document = client_id.rfind("https://", 0) == 0;
    if (!is_document) return stored;
    // A document fetched at 1000 is served until 4599 and fetched again from 4600. If that fetch
    // fails, the caller gets nothing rather than the stale copy.
    if (stored && fetched + kDocumentLife > svc_.clock.now()) return stored;
    return fetch_document(client_id, address);
}

std::optional<OAuthClient> ClientRegistry::fetch_document(const std::string& url, const std::string& address) {
    // The address must be one the document can be named by: https, a path of its own, no dot
    // segments (which would let two names mean one document).
    auto parsed = parse_outbound_url(url);
    if (!parsed || parsed->path == "/" || parsed->path.find("/./") != std::string::npos ||
        parsed->path.find("/../") != std::string::npos || parsed->path.ends_with("/.") || parsed->path.ends_with("/.."))
        return std::nullopt;
    if (fetches_.take("", address, svc_.clock.now()) > 0) return std::nullopt;
    auto answer = fetch_outbound(url, OutboundLimits{}, svc_.config.loopback_hosts);
    if (!answer || answer->status != 200) return std::nullopt;
    Json body = read_json(answer->body);
    // The document must name the very address it was fetched from, character for character, or one
    // site could publish a document that speaks for another's client.
    if (!body.is_object() || string_member(body, "client_id") != url) return std::nullopt;
    auto read = read_metadata(body);
    auto* client = std::get_if<OAuthClient>(&read);
    if (client == nullptr) return std::nullopt;
    client->id = url;
    client->document = true;
    store_client(svc_, *client);
    return *client;
}

void ClientRegistry::register_route(const web::Request& req, web::Response& res) {
    res.set_header("cache-control", "no-store");
    if (!is_json_request(req) || req.body.empty())
        return send_error(res, 400, "invalid_client_metadata", "send the client's metadata as JSON");
    // Comes after the cheap check of type and empty body, but before the JSON is parsed, so an
    // address past its limit costs no parsing.
    if (std::int64_t wait = registrations_.take("", req.remote_addr, svc_.clock.now()); wait > 0) {
        res.set_header("retry-after", std::to_string(wait));
        return send_error(res, 429, "too_many_requests", "too many registrations from this address; try later");
    }
    auto body = parse_json_object(req.body);
    if (!body) return send_error(res, 400, "invalid_client_metadata", "send the client's metadata as a JSON object");
    auto read = read_metadata(*body);
    if (auto* refusal = std::get_if<std::string>(&read)) {
        // The error code hangs on the wording of read_metadata's refusals: those about redirects
        // must keep the word "redirect", and the others must not contain it.
        bool redirect = refusal->find("redirect") != std::string::npos;
        return send_error(res, 400, redirect ? "invalid_redirect_uri" : "invalid_client_metadata", *refusal);
    }
    OAuthClient client = std::get<OAuthClient>(read);
    // Each registration gets a fresh id, so the same metadata sent twice makes two clients.
    client.id = "mvc_" + random_token(18);
    store_client(svc_, client);
    Json answer = client_json(client);
    answer["client_id_issued_at"] = svc_.clock.now();
    send_json(res, 201, answer);
}

}  // namespace service
