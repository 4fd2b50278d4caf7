// Client registration and metadata documents for the web assistants' authorization server.
#include "site/oauth_clients.hpp"

#include <variant>

#include "account/tokens.hpp"
#include "core/crypto.hpp"
#include "core/json_reader.hpp"
#include "core/outbound.hpp"
#include "server/http.hpp"

namespace service {

namespace {

// A document is fetched again after an hour, so a client's changed redirects reach us soon.
constexpr std::int64_t kDocumentLife = 3600;
// A client that never got a token is forgotten a day after it registered (or its document was last
// fetched); any other 30 days after its last token, when every refresh token it had has run out.
constexpr std::int64_t kUnusedClientLife = 24 * 3600;
constexpr std::int64_t kClientLife = kRefreshLife;
constexpr std::size_t kMaxRedirects = 10;
constexpr std::size_t kMaxName = 100;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct SplitUri {
    std::string scheme, host, port, rest;
};

// scheme://authority/rest of an absolute address, or nothing.
std::optional<SplitUri> split_uri(const std::string& uri) {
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
    if (port != std::string::npos && (bracket == std::string::npos || port > bracket)) {
        out.port = authority.substr(port + 1);
        authority = authority.substr(0, port);
        if (out.port.empty() || out.port.size() > 5 || out.port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
    }
    out.host = lower(authority);
    if (out.host.empty()) return std::nullopt;
    out.rest = end == std::string::npos ? "" : uri.substr(end);
    return out;
}

bool loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// The next code point of UTF-8 text from `at`, moving past it; -1 for a malformed sequence (one
// byte is passed over).
long next_code_point(const std::string& text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return -1;
    }
    long cp = length == 1 ? first : first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return -1;
        }
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr long kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    at += length;
    if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

// Control characters and the invisible ones that change how the text around them reads: format
// characters (bidirectional marks, overrides and isolates, zero-width characters, the soft hyphen,
// the byte order mark, tags), line and paragraph separators.
bool hides_or_controls(long cp) {
    static constexpr std::pair<long, long> kRanges[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
        {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E},
        {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
        {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0000, 0xE007F},
    };
    for (auto [from, to] : kRanges)
        if (cp >= from && cp <= to) return true;
    return false;
}

bool plain_name(const std::string& name) {
    for (std::size_t at = 0; at < name.size();) {
        long cp = next_code_point(name, at);
        if (cp < 0 || hides_or_controls(cp)) return false;
    }
    return true;
}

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
    OAuthClient client;
    auto uris = body.find("redirect_uris");
    if (uris == body.end() || !uris->is_array() || uris->empty() || uris->size() > kMaxRedirects)
        return std::string("redirect_uris must list 1 to 10 addresses");
    for (const Json& uri : *uris) {
        if (!uri.is_string() || !is_assistant_redirect(uri.get<std::string>()))
            return std::string("each redirect must be https, or http on the loopback interface");
        client.redirect_uris.push_back(uri.get<std::string>());
    }
    if (auto method = body.find("token_endpoint_auth_method"); method != body.end() && *method != "none")
        return std::string("only public clients (token_endpoint_auth_method none) are offered");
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
    if (name.size() > kMaxName) return std::string("client_name is too long");
    if (!plain_name(name))
        return std::string("client_name must not hold control characters or invisible formatting characters");
    client.name = name;
    return client;
}

void store_client(Service& svc, const OAuthClient& client) {
    std::lock_guard lock(svc.db.lock());
    Transaction tx(svc.db);
    std::int64_t now = svc.clock.now();
    // Clients no one uses go, with whatever is left of their grants, so the table does not only grow.
    std::vector<std::string> families;
    auto old = svc.db.prepare(
        "SELECT g.family FROM oauth_grants g JOIN oauth_clients c ON c.id = g.client_id "
        "WHERE c.last_used IS NOT NULL AND c.last_used <= ?1");
    old.bind(1, now - kClientLife);
    while (old.step()) families.push_back(old.text(0));
    for (const auto& family : families) revoke_family_locked(svc.db, family);
    svc.db
        .prepare(
            "DELETE FROM oauth_clients WHERE (last_used IS NULL AND MAX(created, fetched) <= ?1) OR last_used <= ?2")
        .bind(1, now - kUnusedClientLife)
        .bind(2, now - kClientLife)
        .run();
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
    tx.commit();
}

// The stored client and when its document was last fetched.
std::pair<std::optional<OAuthClient>, std::int64_t> stored_client(Service& svc, const std::string& client_id) {
    if (client_id.empty() || client_id.size() > 2000) return {};
    std::lock_guard lock(svc.db.lock());
    auto row = svc.db.prepare("SELECT document, name, redirect_uris, fetched FROM oauth_clients WHERE id = ?1");
    row.bind(1, client_id);
    if (!row.step()) return {};
    OAuthClient stored{.id = client_id, .name = row.text(1), .document = row.integer(0) != 0};
    Json uris = Json::parse(row.text(2), nullptr, false);
    if (uris.is_array())
        for (const Json& u : uris)
            if (u.is_string()) stored.redirect_uris.push_back(u.get<std::string>());
    return {stored, row.integer(3)};
}

// Gives up a fetch's place in the queue however the fetch ends.
struct QueuePlace {
    std::atomic<std::size_t>& queued;
    ~QueuePlace() { --queued; }
};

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
  fetched INTEGER NOT NULL,
  last_used INTEGER
);
)SQL");
    add_missing_column(db, "oauth_clients", "last_used", "INTEGER");
}

std::string shown_client_name(const std::string& name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        std::size_t from = at;
        long cp = next_code_point(name, at);
        if (cp >= 0 && !hides_or_controls(cp)) shown.append(name, from, at - from);
    }
    return shown;
}

bool is_assistant_redirect(const std::string& uri) {
    auto split = split_uri(uri);
    if (!split) return false;
    if (split->scheme == "https") return true;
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

ClientRegistry::ClientRegistry(Service& svc)
    : svc_(svc),
      registrations_(svc.db, "client-registration",
                     RateRules{.window = 3600, .per_pair = SIZE_MAX, .per_account = SIZE_MAX, .per_address = 20}),
      fetches_(svc.db, "client-document",
               RateRules{.window = 3600, .per_pair = SIZE_MAX, .per_account = SIZE_MAX, .per_address = 60}) {
    create_oauth_client_schema(svc.db);
}

std::optional<OAuthClient> ClientRegistry::stored(const std::string& client_id) {
    return stored_client(svc_, client_id).first;
}

ClientLookup ClientRegistry::look_up(const std::string& client_id, const std::string& address) {
    bool is_document = client_id.rfind("https://", 0) == 0;
    // The address must be one the document can be named by: https, a host in its plain form, a path
    // of its own, no dot segments (which would let two names mean one document). A document kept
    // under an address read more loosely before is not offered either.
    if (is_document) {
        auto parsed = parse_outbound_url(client_id);
        if (!parsed || parsed->path == "/" || parsed->path.find("/./") != std::string::npos ||
            parsed->path.find("/../") != std::string::npos || parsed->path.ends_with("/.") ||
            parsed->path.ends_with("/.."))
            return {};
    }
    auto [stored, fetched] = stored_client(svc_, client_id);
    if (!is_document || (stored && fetched + kDocumentLife > svc_.clock.now())) return {.client = stored};
    if (++queued_ > kDocumentFetchQueue) {
        --queued_;
        return {.busy = true};
    }
    if (fetches_.take("", address, svc_.clock.now()) > 0) {
        --queued_;
        return {};
    }
    return {.fetch = true};
}

std::optional<OAuthClient> ClientRegistry::fetch_document(const std::string& url) {
    QueuePlace place{queued_};
    auto answer = fetch_outbound(url, OutboundLimits{}, svc_.config.loopback_hosts);
    if (!answer || answer->status != 200) return std::nullopt;
    Json body = read_json(answer->body);
    if (!body.is_object() || string_member(body, "client_id") != url) return std::nullopt;
    auto read = read_metadata(body);
    auto* client = std::get_if<OAuthClient>(&read);
    if (client == nullptr) return std::nullopt;
    client->id = url;
    client->document = true;
    store_client(svc_, *client);
    return *client;
}

void ClientRegistry::note_use(Db& db, const std::string& client_id, std::int64_t now) {
    db.prepare("UPDATE oauth_clients SET last_used = ?2 WHERE id = ?1").bind(1, client_id).bind(2, now).run();
}

void ClientRegistry::register_route(const web::Request& req, web::Response& res) {
    res.set_header("cache-control", "no-store");
    if (!is_json_request(req) || req.body.empty())
        return send_error(res, 400, "invalid_client_metadata", "send the client's metadata as JSON");
    auto body = parse_json_object(req.body);
    if (!body) return send_error(res, 400, "invalid_client_metadata", "send the client's metadata as a JSON object");
    auto read = read_metadata(*body);
    if (auto* refusal = std::get_if<std::string>(&read)) {
        bool redirect = refusal->find("redirect") != std::string::npos;
        return send_error(res, 400, redirect ? "invalid_redirect_uri" : "invalid_client_metadata", *refusal);
    }
    // Only registrations that would be kept count against the address's hour.
    if (std::int64_t wait = registrations_.take("", req.remote_addr, svc_.clock.now()); wait > 0) {
        res.set_header("retry-after", std::to_string(wait));
        return send_error(res, 429, "too_many_requests", "too many registrations from this address; try later");
    }
    OAuthClient client = std::get<OAuthClient>(read);
    client.id = "mvc_" + random_token(18);
    store_client(svc_, client);
    Json answer = client_json(client);
    answer["client_id_issued_at"] = svc_.clock.now();
    send_json(res, 201, answer);
}

}  // namespace service
