// Authorization code with PKCE for web assistants: metadata, the approval page, the token
// endpoint, revocation, the site's browser session and its account page. Codes live 60 seconds and
// work once; access tokens are short-lived; refresh tokens rotate and a reused one ends its family.
#include "site/oauth_server.hpp"

#include <sstream>

#include "account/tokens.hpp"
#include "account/users.hpp"
#include "core/crypto.hpp"
#include "core/outbound.hpp"
#include "server/http.hpp"
#include "site/oauth_clients.hpp"

namespace service {

// Held by every assistant route through one shared pointer. The registry counts queued fetches and
// requests per address in memory, so the routes have to share this instance: a second one would
// count from zero beside it.
class AssistantAuth {
public:
    explicit AssistantAuth(Service& s) : svc(s), clients(s) {}
    Service& svc;
    ClientRegistry clients;
};

namespace {

// What the approval page says the assistant may do: the connector's one right.
constexpr const char* kScope = "mcp";
constexpr const char* kScopeWords = "Use Mirvane on your linked computer";
// In seconds, 43200. Both the stored row and the browser's cookie get this length, counted from
// the sign-in; using the site does not extend it.
constexpr std::int64_t kSessionLife = 12 * 3600;
constexpr const char* kSessionCookie = "mv_site";
// How long a page or client is asked to wait when the fetches' queue is full.
constexpr int kFetchRetrySeconds = 10;

// A missing parameter and one given empty come out the same, as empty text. Callers therefore test
// for empty and need no separate case for absence.
std::string get(const std::map<std::string, std::string>& params, const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Both bounds are inclusive and counted in bytes. A code verifier is checked with 43 to 128, a
// challenge with exactly 43.
bool is_pkce_text(const std::string& text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    // The loop variable is unsigned because isalnum is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
    return true;
}

// Adds to a query that may already be there: "/cb" with code=ab and state=s becomes
// "/cb?code=ab&state=s", and "/cb?x=1" becomes "/cb?x=1&code=ab&state=s". Only values are encoded,
// so names must be plain literals. The pairs go at the very end, so the uri must not carry a
// fragment.
std::string append_query(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = uri;
    char sep = uri.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : pairs) {
        out += sep;
        out += name + "=" + url_encode(value);
        sep = '&';
    }
    return out;
}

// The scope asked for, when every word is one this server grants; none asked means the one right.
std::optional<std::string> checked_scope(const std::string& scope) {
    // Splits on white space, so an empty scope and "mcp mcp" both give "mcp", while "mcp read"
    // gives nothing. The result is the server's own spelling and not the text as sent.
    std::istringstream words(scope);
    std::string word;
    while (words >> word)
        if (word != kScope) return std::nullopt;
    return std::string(kScope);
}

// Each approval page has a cookie of its own, named by the request's id, so two pages open in the
// same browser do not overwrite each other's proof.
std::string consent_cookie(const std::string& request) { return "mv_consent_" + request; }

// A form posted from a page of another site is refused.
bool same_origin_post(const Service& svc, const web::Request& req) { return posted_from_site(req, svc.issuer); }

// The host a document's address reaches, as the fetch reads it (lower case, the port unless it is
// 443). Only an address kept before hosts were checked can fail to parse: it is shown as written.
std::string host_of(const std::string& url) {
    // Port 8443 on a host reads "host:8443"; port 443 is left out.
    if (auto parsed = parse_outbound_url(url))
        return parsed->host + (parsed->port == 443 ? "" : ":" + std::to_string(parsed->port));
    auto start = url.find("://");
    if (start == std::string::npos) return url;
    auto end = url.find_first_of("/?", start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

// Builds the frame around each page here. The title is escaped, but `inner` goes in as markup, so
// whoever builds it must already have escaped every value from a user or a client.
std::string page(const std::string& title, const std::string& inner) {
    return "<!doctype html><html lang=\"en-GB\"><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
           html_escape(title) +
           "</title><style>body{margin:0;display:grid;place-items:center;min-height:100vh;"
           "font:16px/1.5 -apple-system,system-ui,\"Segoe UI\",sans-serif;background:#f5f5f7;color:#1d1d1f}"
           "main{width:100%;max-width:420px;padding:28px}h1{font-size:20px;font-weight:600}"
           "label{display:block;margin:12px 0 4px}input{width:100%;box-sizing:border-box;padding:8px;font:inherit}"
           "button{margin-top:16px;padding:8px 16px;font:inherit}.error{color:#b00020}.note{font-size:14px;opacity:.8}"
           "li{margin:8px 0}"
           "@media (prefers-color-scheme:dark){body{background:#0e0e10;color:#f2f2f5}.error{color:#ff8a80}}"
           "</style><main><h1>" +
           html_escape(title) + "</h1>" + inner + "</main></html>";
}

// For plain text on a page of its own: the text is escaped here, so callers pass it unescaped and
// cannot put markup in it.
void message(web::Response& res, int status, const std::string& title, const std::string& text) {
    send_html(res, status, page(title, "<p>" + html_escape(text) + "</p>"));
}

// A refused post of the account page, told to the person with the way back to the page.
void account_message(web::Response& res, int status, const std::string& text) {
    send_html(res, status,
              page("Your Mirvane account", "<p class=\"error\" role=\"alert\">" + html_escape(text) +
                                               "</p><p><a href=\"/account\">Open your account page</a></p>"));
}

// ---- The site's browser session -------------------------------------------------------------

struct SiteSession {
    // The value from the cookie itself. The table holds its digest, so the token is kept here for
    // what is derived from it later: the form key and the row to delete at sign-out.
    std::string token;
    std::string user_id;
    std::string email;
};

std::optional<SiteSession> site_session(Service& svc, const web::Request& req) {
    std::string token = cookie_value(req, kSessionCookie);
    // Without the cookie there is nothing to look up, so the database lock is not taken.
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(svc.db.lock());
    // A row whose expiry equals the present second no longer counts, which agrees with the
    // clean-up in start_site_session that deletes expires <= now. The lock stays held until the
    // columns have been read.
    auto row = svc.db.prepare(
        "SELECT s.user_id, u.email FROM site_sessions s JOIN users u ON u.id = s.user_id WHERE s.hash = ?1 AND s.expires > ?2");
    row.bind(1, secret_digest(token)).bind(2, svc.clock.now());
    if (!row.step()) return std::nullopt;
    return SiteSession{.token = token, .user_id = row.text(0), .email = row.text(1)};
}

// For a user who has just signed in with the password of `generation`; false, with nothing
// written, when that is no longer the account's password (a reset landed during the check).
bool start_site_session(Service& svc, const std::string& user_id, std::int64_t generation, web::Response& res) {
    // The cookie gets this value and the table its digest, so the stored rows cannot be used as
    // cookies.
    std::string token = random_token(32);
    {
        // The check of the password's generation and the insert share one hold of the lock. With a
        // gap between them, a reset made under the same lock could land there and leave a session
        // that rests on the old password.
        std::lock_guard lock(svc.db.lock());
        if (!password_current_locked(svc.db, user_id, generation)) return false;
        std::int64_t now = svc.clock.now();
        // Expired sessions of all users are cleared at each sign-in; no other step here removes
        // them, and site_session simply passes over them.
        svc.db.prepare("DELETE FROM site_sessions WHERE expires <= ?1").bind(1, now).run();
        svc.db.prepare("INSERT INTO site_sessions (hash, user_id, expires) VALUES (?1, ?2, ?3)")
            .bind(1, secret_digest(token))
            .bind(2, user_id)
            .bind(3, now + kSessionLife)
            .run();
    }
    // Lax, so that an assistant that sends the user here from its own site finds them signed in.
    std::string cookie = std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                         std::to_string(kSessionLife);
    // Added only when the site itself is served over https, because a browser may refuse to keep
    // or return a Secure cookie over plain http.
    if (svc.issuer.rfind("https://", 0) == 0) cookie += "; Secure";
    res.set_header("set-cookie", cookie);
    return true;
}

// The account page's forms carry a value only the session's holder can know.
std::string session_form_key(const SiteSession& session) { return secret_digest(session.token + "|account-form"); }

// ---- Approval -------------------------------------------------------------------------------

struct Pending {
    // The order of these members matters: consent() fills them by position from the sealed page.
    // Adding or moving one without changing that list would put, say, a state where a challenge
    // belongs, and the compiler would not notice, as they are all strings.
    std::string client_id, redirect, scope, state, challenge, resource, csrf_digest, id;
    bool login = false;  // the password is asked even with a session
};

// The name, without what could make it read as something else, isolated from the sentence around it.
std::string client_name_html(const std::string& name) {
    // Returns markup that is already escaped, so it goes into a page as it is. The fallback is
    // chosen after the stripping, so a name made up wholly of invisible characters also reads "An
    // assistant".
    std::string shown = shown_client_name(name);
    return "<bdi>" + html_escape(shown.empty() ? "An assistant" : shown) + "</bdi>";
}

std::string client_line(const OAuthClient& client) {
    // The name is the client's own claim, so the second line tells where it comes from: the host
    // that publishes the metadata document, or that the client registered itself. The person can
    // weigh the name against that.
    std::string from = client.document ? "It is published at " + host_of(client.id) + "."
                                       : "It registered itself, so Mirvane cannot confirm who made it.";
    return "<p><strong>" + client_name_html(client.name) + "</strong> wants to connect to your Mirvane account.</p>"
           "<p class=\"note\">" + html_escape(from) + "</p>";
}

// Used for the first showing and again after a refused sign-in. The presence of `session` decides
// between a plain Allow and the email and password fields, so a caller that wants the password
// asked passes no session even when the browser has one.
std::string approval_form(const OAuthClient& client, const std::string& request, const std::string& csrf,
                          const std::optional<SiteSession>& session, const std::string& email, const std::string& error) {
    std::string inner;
    if (!error.empty()) inner += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    inner += client_line(client);
    inner += "<p>It will be able to:</p><ul><li>" + html_escape(kScopeWords) + "</li></ul>";
    // The sealed request travels out and back in the form. consent() takes the client, redirect
    // and challenge from it, so the form needs no separate fields for them.
    inner += "<form method=\"post\" action=\"/oauth/consent\">"
             "<input type=\"hidden\" name=\"request\" value=\"" + html_escape(request) + "\">"
             "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(csrf) + "\">";
    if (session) {
        inner += "<p class=\"note\">Signed in as " + html_escape(session->email) + ".</p>";
    } else {
        // After a refused sign-in the email is filled in again, while the password field comes
        // back empty.
        inner += "<label for=\"email\">Email</label>"
                 "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required value=\"" +
                 html_escape(email) +
                 "\"><label for=\"password\">Password</label>"
                 "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>";
    }
    // The refusing button has formnovalidate because the email and password are required fields:
    // without it the browser would not send a refusal until both were filled in. The allowing
    // button comes first, so pressing Enter in a field acts as that one.
    inner += std::string("<button type=\"submit\" name=\"action\" value=\"allow\">") +
             (session ? "Allow" : "Sign in and allow") +
             "</button> <button type=\"submit\" name=\"action\" value=\"deny\" formnovalidate>Refuse</button></form>";
    return page("Connect an assistant", inner);
}

using WithClient = std::function<void(const web::Request&, web::Response&, const std::optional<OAuthClient>&)>;

// Runs `then` with the client named `client_id`: at once when it is known without a fetch, else on
// the fetches' own pool once its metadata document has been fetched, so that a slow document never
// holds a worker that sign-in and the drive share. `busy` answers when that pool's queue is full.
void with_client(AssistantAuth& auth, const std::string& client_id, const web::Request& req, web::Response& res,
                 void (*busy)(web::Response&), WithClient then) {
    // Three outcomes: the queue is full, a fetch is needed, or the answer is known already. In the
    // last case the client may still be empty, so `then` has to deal with an unknown client.
    auto found = auth.clients.look_up(client_id, req.remote_addr);
    if (found.busy) {
        res.set_header("retry-after", std::to_string(kFetchRetrySeconds));
        return busy(res);
    }
    if (!found.fetch) return then(req, res, found.client);
    // Nothing has been answered yet at this point. The response names the lane and the step that
    // will finish it, and this worker is free once the handler returns.
    res.next_lane = web::Lane::fetch;
    // The id and `then` are held by value, because the caller's variables are gone by the time
    // this runs; `auth` is held by reference and must outlive it. look_up has already taken a
    // place in the queue and fetch_document gives it back, so this step must not return before
    // calling it.
    res.next = [&auth, client_id, then = std::move(then)](const web::Request& req, web::Response& res) {
        then(req, res, auth.clients.fetch_document(client_id));
    };
}

// The form of the busy answer for a person in a browser; busy_error is its counterpart for a
// client that reads JSON. with_client has set Retry-After before calling either.
void busy_page(web::Response& res) {
    message(res, 503, "Try again in a moment", "Mirvane is busy looking up assistants. Try again in a moment.");
}

void busy_error(web::Response& res) {
    send_error(res, 503, "temporarily_unavailable", "the client's metadata document cannot be fetched now; try again shortly");
}

void show_approval(AssistantAuth& auth, const std::map<std::string, std::string>& params,
                   const std::optional<OAuthClient>& client, const web::Request& req, web::Response& res);

// Reads the query and leaves the rest to show_approval, which may run later on the fetches' pool.
// Damaged parameters are answered on a page here, since no redirect has been checked yet.
void authorize(AssistantAuth& auth, const web::Request& req, web::Response& res) {
    auto params = query_params(req);
    if (!params) return message(res, 400, "Connection stopped", "This link is damaged. Go back to the assistant and try again.");
    // Copied out before the parameters are moved into the callback below, since with_client needs
    // the id as well.
    std::string client_id = get(*params, "client_id");
    with_client(auth, client_id, req, res, busy_page,
                [&auth, params = std::move(*params)](const web::Request& req, web::Response& res,
                                                     const std::optional<OAuthClient>& client) {
                    show_approval(auth, params, client, req, res);
                });
}

// Checks the request in a fixed order: first the client and its redirect, whose failures end on a
// page here, then everything else, whose failures go back to the assistant through refuse(). If
// all passes, it seals the request into the approval form.
void show_approval(AssistantAuth& auth, const std::map<std::string, std::string>& params,
                   const std::optional<OAuthClient>& client, const web::Request& req, web::Response& res) {
    Service& svc = auth.svc;
    // Until the client and its redirect are known good, errors are shown here and sent nowhere.
    if (!client) return message(res, 400, "Connection stopped", "This assistant isn't known to Mirvane.");
    std::string redirect = get(params, "redirect_uri");
    if (!redirect_registered(*client, redirect))
        return message(res, 400, "Connection stopped", "This link is damaged. Go back to the assistant and try again.");
    std::string state = get(params, "state");
    // Usable only after the redirect has matched the client, since it sends the browser there. The
    // state goes back only when one was given, and `iss` tells the assistant which server
    // answered.
    auto refuse = [&](const std::string& error, const std::string& description) {
        std::vector<std::pair<std::string, std::string>> pairs = {{"error", error}, {"error_description", description}};
        if (!state.empty()) pairs.emplace_back("state", state);
        pairs.emplace_back("iss", svc.issuer);
        res.set_redirect(append_query(redirect, pairs), 302);
    };
    if (get(params, "response_type") != "code") return refuse("unsupported_response_type", "only code is offered");
    auto scope = checked_scope(get(params, "scope"));
    if (!scope) return refuse("invalid_scope", "the only scope is mcp");
    std::string challenge = get(params, "code_challenge");
    // The challenge is a SHA-256 digest in base64url without padding: 32 bytes make 43 characters,
    // hence the equal bounds. The plain method is refused, as is a missing one.
    if (get(params, "code_challenge_method") != "S256" || !is_pkce_text(challenge, 43, 43))
        return refuse("invalid_request", "PKCE with S256 is required");
    // The one resource: a token for anything else is not this server's to give.
    std::string resource = get(params, "resource");
    // A request that names no resource gets the connector's. After the next check the two are
    // equal in any case, so the sealed request, the code and the grant carry a definite resource
    // that later steps can compare.
    if (resource.empty()) resource = connector_resource(svc);
    if (resource != connector_resource(svc)) return refuse("invalid_target", "tokens are given only for " + connector_resource(svc));
    // A state of 512 bytes passes and one of 513 is refused. It has to be kept short because it
    // travels inside the sealed request and again in the final redirect.
    if (state.size() > 512 || has_control_characters(state)) return refuse("invalid_request", "state must be a short text");
    // Settled before the session is read. An empty result means that none was combined with
    // another word, so below this point `none` and `login` are not both set.
    auto prompt = prompt_words(get(params, "prompt"));
    if (!prompt) return refuse("invalid_request", "prompt none cannot be given with another value");
    auto session = site_session(svc, req);
    // Asked to show nothing: an approval always asks the person, so the assistant is told why it
    // cannot have a code without a page.
    if (prompt->none) {
        if (!session) return refuse("login_required", "the user is not signed in");
        return refuse("consent_required", "the user has to approve this assistant");
    }
    // Asked for a fresh sign-in: the password is asked even of a browser that has a session.
    if (prompt->login) session.reset();

    // The request travels in the page, sealed: loading a page writes nothing.
    std::string id = random_token(12);
    std::string csrf = random_token(24);
    // The sealed part carries the digest of the csrf value, while the form and the cookie carry
    // the value itself. consent() needs all three to agree.
    Json fields = {{"id", id}, {"csrf", secret_digest(csrf)}, {"client_id", client->id}, {"redirect", redirect},
                   {"scope", *scope}, {"state", state}, {"challenge", challenge}, {"resource", resource}};
    // Written only when true: consent() looks at whether a boolean is present and not at its
    // value, so a stored false would also ask for the password.
    if (prompt->login) fields["login"] = true;
    // The word "approval" must be the same here and in consent(), which opens the page with it.
    // The sealed request and the cookie get the same lifetime, so neither outlasts the other by
    // design.
    std::string request = seal_page(svc, "approval", std::move(fields), svc.clock.now() + kAuthRequestLife);
    // The form's hidden copy of this cookie proves the post comes from this page in this browser.
    std::string cookie = consent_cookie(id) + "=" + csrf + "; Path=/oauth; HttpOnly; SameSite=Strict; Max-Age=" +
                         std::to_string(kAuthRequestLife);
    if (svc.issuer.rfind("https://", 0) == 0) cookie += "; Secure";
    res.set_header("set-cookie", cookie);
    send_html(res, 200, approval_form(*client, request, csrf, session, "", ""));
}

// Handles the form of show_approval in stages: the post's origin, the seal, the csrf value, the
// person's choice, the sign-in, and last the code. Failures before the csrf check is passed are
// shown on a page, as nothing yet ties the post to the approval page.
void consent(AssistantAuth& auth, const web::Request& req, web::Response& res) {
    Service& svc = auth.svc;
    if (!same_origin_post(svc, req)) return message(res, 403, "Connection stopped", "This page can't be used from here.");
    auto form = parse_form(req.body);
    if (!form) return message(res, 400, "Connection stopped", "Go back to the assistant and try again.");
    std::string request = get(*form, "request");
    std::string csrf = get(*form, "csrf");
    std::optional<Pending> pending;
    if (auto fields = open_page(svc, "approval", request)) {
        // A field that is missing or not a string becomes empty text, so reading the fields does
        // not fail on an unexpected type.
        auto text = [&](const char* name) { return (*fields)[name].is_string() ? (*fields)[name].get<std::string>() : std::string(); };
        pending = Pending{text("client_id"), text("redirect"), text("scope"), text("state"), text("challenge"),
                          text("resource"), text("csrf"), text("id"), (*fields)["login"].is_boolean()};
    }
    if (!pending) return message(res, 400, "Connection stopped", "This page has expired. Go back to the assistant and start again.");
    std::string cookie = cookie_value(req, consent_cookie(pending->id));
    // Empty is refused first, because a missing cookie and a missing form field would otherwise
    // match each other. The cookie must then equal the form's value, which ties the post to this
    // browser, and its digest must equal the sealed one, which ties it to this very request.
    if (csrf.empty() || !constant_time_eq(cookie, csrf) || !constant_time_eq(secret_digest(csrf), pending->csrf_digest))
        return message(res, 403, "Connection stopped", "This page can't be used from here. Go back to the assistant and start again.");

    // Ends the approval for both a refusal and a code: adds state and issuer to the pairs, drops
    // the page's cookie and redirects. The pairs are taken by value because they are extended
    // here.
    auto finish = [&](std::vector<std::pair<std::string, std::string>> pairs) {
        if (!pending->state.empty()) pairs.emplace_back("state", pending->state);
        pairs.emplace_back("iss", svc.issuer);
        // Beside the session's cookie when a sign-in on this page has just set one.
        res.set_header("set-cookie", consent_cookie(pending->id) + "=; Path=/oauth; HttpOnly; SameSite=Strict; Max-Age=0");
        // 303 makes the browser follow with a GET, so the posted form, which may hold a password,
        // is not sent on to the assistant.
        res.set_redirect(append_query(pending->redirect, pairs), 303);
    };
    // Any action other than "allow" counts as a refusal, a missing one included. It is settled
    // before the sign-in, so refusing needs no password or session.
    if (get(*form, "action") != "allow")
        return finish({{"error", "access_denied"}, {"error_description", "the user refused"}});

    // When the request asked for a fresh sign-in, the browser's session is passed over and the
    // password branch below is taken.
    auto session = pending->login ? std::nullopt : site_session(svc, req);
    std::string user_id;
    std::optional<User> signed_in;
    std::string email = get(*form, "email");
    // Shows the form again with the same sealed request and csrf value, so the cookie already in
    // the browser still fits and the request's lifetime does not start anew. No session is passed,
    // so the fields for email and password appear even if the person came with one.
    auto refuse = [&](const Refused& refused) {
        // Uses the client as stored, because a document due for renewal must not be fetched on
        // this lane, where it would hold up password sign-ins.
        auto client = auth.clients.stored(pending->client_id);
        if (!client) return message(res, 400, "Connection stopped", "This assistant isn't known to Mirvane.");
        if (refused.retry_after > 0) res.set_header("retry-after", std::to_string(refused.retry_after));
        send_html(res, refused.status, approval_form(*client, request, csrf, std::nullopt, email, refused.message));
    };
    if (session) {
        user_id = session->user_id;
#ifdef MIRVANE_TEST_SEAMS
        // Called only in builds with the test switch. It sits between the first reading of the
        // session and its second check under the lock, the gap in which the session may end.
        sign_in_hold_point();
#endif
    } else {
        // Gives either a refusal or the user with the generation of the password that was checked.
        // That generation is compared again twice below: when the session is written and when the
        // code is.
        auto outcome = password_sign_in(svc, email, get(*form, "password"), req.remote_addr,
                                        cookie_value(req, kDeviceCookie));
        if (auto* refused = std::get_if<Refused>(&outcome)) return refuse(*refused);
        signed_in = std::get<User>(outcome);
        user_id = signed_in->id;
        // A new password set while this one was being checked: the password is no longer the
        // account's, as if it had been wrong.
        if (!start_site_session(svc, user_id, signed_in->generation, res)) return refuse(Refused{401, kMismatch});
    }
    // The assistant receives this value in the redirect and the table gets its digest.
    std::string code = random_token(32);
    bool standing = false;
    {
        std::lock_guard lock(svc.db.lock());
        // The code is given only while what let the user in still stands: the password signed in
        // with, or the browser's session, may have ended (a reset ends both) since it was checked.
        if (signed_in) {
            standing = password_current_locked(svc.db, user_id, signed_in->generation);
        } else {
            // The same condition as in site_session, asked again under the lock that also covers
            // the insert, so the session cannot end under that lock between this answer and the
            // code.
            auto live = svc.db.prepare("SELECT 1 FROM site_sessions WHERE hash = ?1 AND expires > ?2");
            live.bind(1, secret_digest(session->token)).bind(2, svc.clock.now());
            standing = live.step();
        }
        std::int64_t now = svc.clock.now();
        // Codes stay in the table for a day after they expire: one that expires at 100000 is
        // removed by the first approval at 186400 or later. This runs whether or not a new code is
        // given.
        svc.db.prepare("DELETE FROM oauth_codes WHERE expires <= ?1").bind(1, now - 24 * 3600).run();
        if (standing) {
            // The code is stored with everything it was approved for. token_by_code compares the
            // client, redirect, challenge and resource with what the token request brings, so a
            // column left out here would leave nothing to compare.
            svc.db
                .prepare(
                    "INSERT INTO oauth_codes (hash, user_id, client_id, redirect_uri, scope, challenge, resource, "
                    "expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
                .bind(1, secret_digest(code))
                .bind(2, user_id)
                .bind(3, pending->client_id)
                .bind(4, pending->redirect)
                .bind(5, pending->scope)
                .bind(6, pending->challenge)
                .bind(7, pending->resource)
                .bind(8, now + kCodeLife)
                .run();
        }
    }
    // Checked after the lock is released, because refuse() looks the client up again and writes a
    // page. Someone whose session has ended gets the sign-in form and not a dead end.
    if (!standing) return refuse(Refused{401, kMismatch});
    // This browser's later sign-ins to the account are heard while others guess at it.
    if (signed_in) res.set_header("set-cookie", device_cookie(svc, *signed_in));
    finish({{"code", code}});
}

// ---- Tokens ---------------------------------------------------------------------------------

Json token_answer(const Grant& grant) {
    // expires_in is passed on as the grant gives it. The refresh token's field is left out when
    // there is none, so a client does not mistake empty text for a token.
    Json answer = {{"access_token", grant.access_token}, {"token_type", "Bearer"}, {"expires_in", grant.expires_in},
                   {"scope", grant.scope}};
    if (!grant.refresh_token.empty()) answer["refresh_token"] = grant.refresh_token;
    return answer;
}

// Exchanges a code for tokens. redeem_code finds the row by the code; the callback below judges it
// and says what to grant, or returns the reason for refusing.
void token_by_code(AssistantAuth& auth, const OAuthClient& client, const std::map<std::string, std::string>& form,
                   web::Response& res) {
    Service& svc = auth.svc;
    std::string code = get(form, "code");
    std::string verifier = get(form, "code_verifier");
    if (code.empty() || !is_pkce_text(verifier, 43, 128))
        return send_error(res, 400, "invalid_request", "code and code_verifier are required");
    // The callback returns only the description of a refusal. The error's name travels through
    // this variable, which it changes in the one case where the resource differs.
    std::string error = "invalid_grant";
    // The columns are read by position in the callback, so this list and the numbers there must
    // change together: 0 is the user, 1 the client, 2 the redirect, 3 the scope, 4 the challenge
    // and 5 the resource.
    auto outcome = redeem_code(
        svc, "oauth_codes", {"user_id", "client_id", "redirect_uri", "scope", "challenge", "resource"}, code,
        [&](Stmt& row) -> std::variant<CodeGrant, std::string> {
            std::string resource = get(form, "resource");
            if (row.text(1) != client.id) return std::string("the code was given to another client");
            if (!constant_time_eq(get(form, "redirect_uri"), row.text(2)))
                return std::string("redirect_uri differs from the authorization request");
            // The challenge was fixed at approval, and the verifier is shown only now. Hashing it
            // must give the same text, so whoever merely saw the code in the redirect cannot
            // redeem it.
            if (!constant_time_eq(pkce_s256(verifier), row.text(4)))
                return std::string("code_verifier does not match the challenge");
            // The token request may leave the resource out, and the approved one then applies. If
            // given, it must be the same text.
            if (!resource.empty() && resource != row.text(5)) {
                error = "invalid_target";
                return std::string("resource differs from the authorization request");
            }
            // Copied, so that the `record` callback does not depend on the row still standing at
            // this column when it runs.
            std::string granted_resource = row.text(5);
            return CodeGrant{.user_id = row.text(0), .scope = row.text(3), .audience = Audience::assistant,
                             .with_refresh = true,
                             .record = [&auth, &client, granted_resource](Db& db, const Grant& grant) {
                                 // This row ties the token family to its client and resource.
                                 // owner_of joins on it and assistant_user requires it, so tokens
                                 // of a family without it could be neither refreshed, revoked by
                                 // the client nor used at the connector. It works on the Db it is
                                 // handed and takes no lock itself.
                                 db.prepare("INSERT INTO oauth_grants (family, client_id, resource) VALUES (?1, ?2, ?3)")
                                     .bind(1, grant.family)
                                     .bind(2, client.id)
                                     .bind(3, granted_resource)
                                     .run();
                                 auth.clients.note_use(db, client.id, auth.svc.clock.now());
                             }};
        });
    if (auto* refusal = std::get_if<std::string>(&outcome)) return send_error(res, 400, error, *refusal);
    send_json(res, 200, token_answer(std::get<Grant>(outcome)));
}

// The client and resource a refresh or access token's family was given for.
struct GrantOwner {
    std::string family, client_id, resource;
};

// Finds the grant behind either kind of token, refresh tokens first. It does not look at expiry or
// revocation, so a result says whose the token is and not that it still works. Tokens of families
// without a grant row have no owner here.
std::optional<GrantOwner> owner_of(Service& svc, const std::string& token) {
    std::string digest = secret_digest(token);
    std::lock_guard lock(svc.db.lock());
    for (const char* sql : {"SELECT g.family, g.client_id, g.resource FROM refresh_tokens r JOIN oauth_grants g "
                            "ON g.family = r.family WHERE r.hash = ?1",
                            "SELECT g.family, g.client_id, g.resource FROM access_tokens a JOIN oauth_grants g "
                            "ON g.family = a.family WHERE a.hash = ?1"}) {
        auto row = svc.db.prepare(sql);
        row.bind(1, digest);
        if (row.step()) return GrantOwner{row.text(0), row.text(1), row.text(2)};
    }
    return std::nullopt;
}

void token_by_refresh(AssistantAuth& auth, const OAuthClient& client, const std::map<std::string, std::string>& form,
                      web::Response& res) {
    Service& svc = auth.svc;
    std::string token = get(form, "refresh_token");
    if (token.empty()) return send_error(res, 400, "invalid_request", "refresh_token is required");
    // A refresh token works only for the client it was given to, and only for its resource.
    auto owner = owner_of(svc, token);
    // An unknown token and one that belongs to another client get the same answer, so a client
    // cannot learn from it that the token exists.
    if (!owner || owner->client_id != client.id) return send_error(res, 400, "invalid_grant", "the refresh token is not valid");
    std::string resource = get(form, "resource");
    if (!resource.empty() && resource != owner->resource)
        return send_error(res, 400, "invalid_target", "resource differs from the authorization request");
    // Comes after the checks of client and resource, because rotating uses the token up: a request
    // with the wrong client or resource leaves the rightful client's token as it was.
    auto outcome = rotate_refresh(svc, token, Audience::assistant);
    if (auto* refusal = std::get_if<RefreshRefusal>(&outcome)) {
        switch (*refusal) {
            case RefreshRefusal::unknown: return send_error(res, 400, "invalid_grant", "the refresh token is not valid");
            case RefreshRefusal::reused:
                return send_error(res, 400, "invalid_grant", "the refresh token was already used; connect again");
        }
    }
    {
        // Taken only for this call, after the rotation has returned; note_use gets the database
        // and does not appear to be given a lock, so its caller holds it, as remove_assistant does
        // for revoke_family_locked.
        std::lock_guard lock(svc.db.lock());
        auth.clients.note_use(svc.db, client.id, svc.clock.now());
    }
    send_json(res, 200, token_answer(std::get<Grant>(outcome)));
}

// ---- The account page -----------------------------------------------------------------------

struct Connected {
    std::string client_id, name;
    std::int64_t since;
};

std::vector<Connected> connected_assistants(Service& svc, const std::string& user_id) {
    std::vector<Connected> out;
    std::lock_guard lock(svc.db.lock());
    // Groups by client, so an assistant approved three times appears once, dated by its oldest
    // family that is not revoked. The outer join keeps a client whose registration is gone: its
    // name comes out empty, and the person can still remove it. Oldest first, then by id.
    auto row = svc.db.prepare(
        "SELECT g.client_id, COALESCE(c.name, ''), MIN(f.created) FROM oauth_grants g JOIN families f ON f.id = g.family "
        "LEFT JOIN oauth_clients c ON c.id = g.client_id WHERE f.user_id = ?1 AND f.revoked = 0 "
        "GROUP BY g.client_id ORDER BY 3, 1");
    row.bind(1, user_id);
    while (row.step()) out.push_back(Connected{row.text(0), row.text(1), row.integer(2)});
    return out;
}

// Every token the user's approvals gave this client stops working at once.
void remove_assistant(Service& svc, const std::string& user_id, const std::string& client_id) {
    std::lock_guard lock(svc.db.lock());
    // All families are revoked in one transaction, so a failure halfway does not count as a
    // finished removal.
    Transaction tx(svc.db);
    std::vector<std::string> families;
    // Limited to the user as well as the client, because the client id comes from a form: a
    // made-up id matches no family of this user, and nothing changes.
    auto row = svc.db.prepare(
        "SELECT f.id FROM oauth_grants g JOIN families f ON f.id = g.family WHERE f.user_id = ?1 AND g.client_id = ?2 "
        "AND f.revoked = 0");
    row.bind(1, user_id).bind(2, client_id);
    while (row.step()) families.push_back(row.text(0));
    // The ids were collected first, so the query has run to its end before the rows it reads are
    // changed.
    for (const auto& family : families) revoke_family_locked(svc.db, family);
    tx.commit();
}

// Serves both the first visit, with both texts empty, and a refused attempt, where the email is
// filled in again beside the reason.
std::string sign_in_page(const std::string& email, const std::string& error) {
    std::string inner;
    if (!error.empty()) inner += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    inner += "<form method=\"post\" action=\"/account/sign-in\">"
             "<label for=\"email\">Email</label>"
             "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required value=\"" +
             html_escape(email) +
             "\"><label for=\"password\">Password</label>"
             "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
             "<button type=\"submit\">Sign in</button></form>";
    return page("Sign in to your Mirvane account", inner);
}

std::string account_page(Service& svc, const SiteSession& session) {
    // Derived from the token with a suffix, so it differs from the digest stored for the session.
    // Nothing is stored for it: account_post derives it again, and a page loaded under an earlier
    // session stops matching.
    std::string key = session_form_key(session);
    std::string inner = "<p>Signed in as " + html_escape(session.email) + ".</p><h2>Connected assistants</h2>";
    auto assistants = connected_assistants(svc, session.user_id);
    if (assistants.empty()) {
        inner += "<p>No assistant is connected.</p>";
    } else {
        inner += "<ul>";
        for (const auto& a : assistants) {
            // The name is prepared twice: as marked-up text for the list and as plain text for the
            // button's label, since an attribute cannot hold the isolating element.
            std::string name = shown_client_name(a.name);
            if (name.empty()) name = "An assistant";
            // The id itself tells the two kinds apart: one that starts with https is the address
            // of a metadata document and is shown by its host.
            inner += "<li><span class=\"assistant\">" + client_name_html(a.name) + "</span> <span class=\"note\">(" +
                     html_escape(a.client_id.rfind("https://", 0) == 0 ? host_of(a.client_id) : "registered itself") +
                     ")</span><form method=\"post\" action=\"/account/assistants/remove\">"
                     "<input type=\"hidden\" name=\"key\" value=\"" + html_escape(key) +
                     "\"><input type=\"hidden\" name=\"client_id\" value=\"" + html_escape(a.client_id) +
                     "\"><button type=\"submit\" aria-label=\"Remove " + html_escape(name) + "\">Remove</button></form></li>";
        }
        inner += "</ul>";
    }
    inner += "<form method=\"post\" action=\"/account/sign-out\"><input type=\"hidden\" name=\"key\" value=\"" +
             html_escape(key) + "\"><button type=\"submit\">Sign out</button></form>";
    return page("Your Mirvane account", inner);
}

// The account page's posts: from this site, by the session's holder. A refused post is told to
// the person on a page of its own; a post after the session ended shows the sign-in form.
std::optional<SiteSession> account_post(Service& svc, const web::Request& req, web::Response& res,
                                        std::map<std::string, std::string>& form) {
    // An empty result means that the response has already been written, so callers return at once
    // without touching it.
    if (!same_origin_post(svc, req)) {
        account_message(res, 403, "This page can't be used from here. Open your account page and try again.");
        return std::nullopt;
    }
    // Parsed here but judged only after the session, so someone who is signed out gets the sign-in
    // form even when the body is unreadable.
    auto parsed = parse_form(req.body);
    auto session = site_session(svc, req);
    if (!session) {
        send_html(res, 401, sign_in_page("", "You're signed out. Sign in to manage your account."));
        return std::nullopt;
    }
    if (!parsed || !constant_time_eq(get(*parsed, "key"), session_form_key(*session))) {
        account_message(res, 403, "This page is out of date. Open your account page and try again.");
        return std::nullopt;
    }
    // The caller's form is filled only once every check has passed; before that it stays as it
    // was.
    form = std::move(*parsed);
    return session;
}

void create_oauth_schema(Db& db) {
    std::lock_guard lock(db.lock());
    // Each statement allows for tables that already exist, so it can run at every start. The hash
    // columns hold digests of codes and session tokens. oauth_grants has no mark for revocation:
    // whether a grant still stands is read from its row in families.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS oauth_codes (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  scope TEXT NOT NULL,
  challenge TEXT NOT NULL,
  resource TEXT NOT NULL,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  family TEXT
);
CREATE TABLE IF NOT EXISTS oauth_grants (
  family TEXT PRIMARY KEY REFERENCES families(id) ON DELETE CASCADE,
  client_id TEXT NOT NULL,
  resource TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS site_sessions (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
)SQL");
    // Pages carry their own requests now (pages.hpp); what earlier versions stored is of no use.
    db.exec("DROP TABLE IF EXISTS oauth_requests");
}

}  // namespace

// The one spelling of the resource, compared exactly at approval and at each use of a token.
// Grants keep the text they were given, so a change of issuer makes assistant_user refuse tokens
// given before it.
std::string connector_resource(const Service& svc) { return svc.issuer + "/mcp"; }

void assistant_authorize(AssistantAuth& auth, const web::Request& req, web::Response& res) { authorize(auth, req, res); }

// Picks the grant type once the client is known. Clients here have no secret: a code is protected
// by its verifier, and a refresh token by belonging to this client and by rotation.
void assistant_token(AssistantAuth& auth, const std::map<std::string, std::string>& form, const web::Request& req,
                     web::Response& res) {
    std::string client_id = get(form, "client_id");
    // The form is copied into the callback because, when a document must be fetched, it runs on
    // another pool after this call has returned.
    with_client(auth, client_id, req, res, busy_error,
                [&auth, form](const web::Request&, web::Response& res, const std::optional<OAuthClient>& client) {
                    if (!client) return send_error(res, 401, "invalid_client", "unknown client");
                    std::string grant = get(form, "grant_type");
                    if (grant == "authorization_code") return token_by_code(auth, *client, form, res);
                    if (grant == "refresh_token") return token_by_refresh(auth, *client, form, res);
                    send_error(res, 400, "unsupported_grant_type", "use authorization_code or refresh_token");
                });
}

void assistant_revoke(AssistantAuth& auth, const std::map<std::string, std::string>& form, web::Response& res) {
    // A token is revoked only by the client it was given to; anything else is ignored, as RFC 7009
    // answers unknown tokens.
    auto owner = owner_of(auth.svc, get(form, "token"));
    // The lock is taken after owner_of, which takes and releases it itself. The whole family ends,
    // so revoking an access token also ends the refresh token beside it. The answer is the same
    // whether anything was revoked or not.
    if (owner && owner->client_id == get(form, "client_id")) {
        std::lock_guard lock(auth.svc.db.lock());
        revoke_family_locked(auth.svc.db, owner->family);
    }
    send_json(res, 200, Json::object());
}

// The user on whose behalf an assistant calls the connector, or nothing. A valid access token is
// not enough: its family must also have a grant for exactly this resource.
std::optional<std::string> assistant_user(Service& svc, const web::Request& req) {
    auto token = bearer_token(req);
    auto bearer = token ? check_access(svc, *token, Audience::assistant) : std::nullopt;
    if (!bearer) return std::nullopt;
    std::lock_guard lock(svc.db.lock());
    auto row = svc.db.prepare("SELECT resource FROM oauth_grants WHERE family = ?1");
    row.bind(1, bearer->family);
    if (!row.step() || row.text(0) != connector_resource(svc)) return std::nullopt;
    return bearer->user_id;
}

// Creates the tables before anything can query them, then sets up the registry and the routes. The
// routes keep `auth` alive by sharing it, while `svc` is held by reference and must outlive the
// server. The caller gets `auth` back to pass to assistant_authorize, assistant_token and
// assistant_revoke.
std::shared_ptr<AssistantAuth> add_oauth_routes(web::Server& server, Service& svc) {
    create_oauth_schema(svc.db);
    auto auth = std::make_shared<AssistantAuth>(svc);
    // What is announced here must agree with the code: S256 and the response type with
    // show_approval, the grant types with assistant_token. The issuer parameter is promised
    // because both refuse() in show_approval and finish() in consent() add `iss`.
    server.Get("/.well-known/oauth-authorization-server", [&svc](const web::Request&, web::Response& res) {
        const std::string& base = svc.issuer;
        send_json(res, 200,
                  {{"issuer", base},
                   {"authorization_endpoint", base + "/oauth/authorize"},
                   {"token_endpoint", base + "/oauth/token"},
                   {"registration_endpoint", base + "/oauth/register"},
                   {"revocation_endpoint", base + "/oauth/revoke"},
                   {"response_types_supported", {"code"}},
                   {"grant_types_supported", {"authorization_code", "refresh_token"}},
                   {"code_challenge_methods_supported", {"S256"}},
                   {"token_endpoint_auth_methods_supported", {"none"}},
                   {"revocation_endpoint_auth_methods_supported", {"none"}},
                   {"scopes_supported", {kScope}},
                   {"authorization_response_iss_parameter_supported", true},
                   {"client_id_metadata_document_supported", true}});
    });
    server.Post("/oauth/register", [auth](const web::Request& req, web::Response& res) {
        auth->clients.register_route(req, res);
    });
    // Runs on the password lane, as the account page's sign-in does, because both check a
    // password.
    server.Post(
        "/oauth/consent", [auth](const web::Request& req, web::Response& res) { consent(*auth, req, res); },
        web::Lane::password);

    server.Get("/account", [&svc](const web::Request& req, web::Response& res) {
        // The page shows the account and carries the session's form key, so no cache may keep it.
        res.set_header("cache-control", "no-store");
        auto session = site_session(svc, req);
        if (!session) return send_html(res, 200, sign_in_page("", ""));
        send_html(res, 200, account_page(svc, *session));
    });
    server.Post("/account/sign-in", [&svc](const web::Request& req, web::Response& res) {
        // There is no session yet from which to derive a form key, so the check of the post's
        // origin stands in for it here.
        if (!same_origin_post(svc, req)) return message(res, 403, "Sign-in stopped", "This page can't be used from here.");
        auto form = parse_form(req.body);
        if (!form) return send_html(res, 400, sign_in_page("", "Try again."));
        std::string email = get(*form, "email");
        auto outcome = password_sign_in(svc, email, get(*form, "password"), req.remote_addr,
                                        cookie_value(req, kDeviceCookie));
        if (auto* refused = std::get_if<Refused>(&outcome)) {
            if (refused->retry_after > 0) res.set_header("retry-after", std::to_string(refused->retry_after));
            return send_html(res, refused->status, sign_in_page(email, refused->message));
        }
        const User& user = std::get<User>(outcome);
        // A new password set while this one was being checked: it is no longer the account's.
        if (!start_site_session(svc, user.id, user.generation, res))
            return send_html(res, 401, sign_in_page(email, kMismatch));
        // Set only after start_site_session has accepted the password's generation, so a sign-in
        // overtaken by a reset does not get it.
        res.set_header("set-cookie", device_cookie(svc, user));
        res.set_redirect("/account", 303);
    }, web::Lane::password);
    server.Post("/account/sign-out", [&svc](const web::Request& req, web::Response& res) {
        std::map<std::string, std::string> form;
        auto session = account_post(svc, req, res, form);
        if (!session) return;
        {
            std::lock_guard lock(svc.db.lock());
            // Ends this browser's session alone; the user's sessions elsewhere and the tokens of
            // connected assistants stay.
            svc.db.prepare("DELETE FROM site_sessions WHERE hash = ?1").bind(1, secret_digest(session->token)).run();
        }
        // The name and path must match those set at sign-in, or the browser would treat this as
        // another cookie and keep the old one.
        res.set_header("set-cookie", std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
        res.set_redirect("/account", 303);
    });
    server.Post("/account/assistants/remove", [&svc](const web::Request& req, web::Response& res) {
        std::map<std::string, std::string> form;
        auto session = account_post(svc, req, res, form);
        if (!session) return;
        // The redirect follows whether or not a family matched, so removing an assistant a second
        // time simply shows the current list.
        remove_assistant(svc, session->user_id, get(form, "client_id"));
        res.set_redirect("/account", 303);
    });
    return auth;
}

}  // namespace service
