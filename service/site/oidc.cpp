// OpenID Connect provider for the desktop program: authorization code with PKCE (S256 only),
// single-use codes, rotating refresh tokens and ES256 ID tokens.
#include "site/oidc.hpp"

#include <set>
#include <sstream>

#include "account/tokens.hpp"
#include "account/users.hpp"
#include "core/crypto.hpp"
#include "server/http.hpp"
#include "site/oauth_server.hpp"

namespace service {

namespace {

// One cookie per sign-in page (its name ends with the request's id), so two pages open at once do
// not spoil each other.
std::string csrf_cookie(const std::string& request) { return "mv_signin_" + request; }

// Both bounds are inclusive and the letters are the unreserved set of RFC 7636. A challenge is
// called with 43 and 43, because a SHA-256 digest of 32 bytes takes exactly 43 base64url
// characters without padding; a verifier may have 43 to 128.
bool is_pkce_text(const std::string& text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    // The byte is read as unsigned because std::isalnum is undefined for negative values, which a
    // plain char can hold for non-ASCII input.
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
    return true;
}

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

// The title is escaped here, but inner goes in as raw HTML, so whoever builds it must escape each
// outside value first, as message_page and sign_in_form do.
std::string page(const std::string& title, const std::string& inner) {
    return "<!doctype html><html lang=\"en-GB\"><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
           html_escape(title) +
           "</title><style>body{margin:0;display:grid;place-items:center;min-height:100vh;"
           "font:16px/1.5 -apple-system,system-ui,\"Segoe UI\",sans-serif;background:#f5f5f7;color:#1d1d1f}"
           "main{width:100%;max-width:360px;padding:28px}h1{font-size:20px;font-weight:600}"
           "label{display:block;margin:12px 0 4px}input{width:100%;box-sizing:border-box;padding:8px;font:inherit}"
           "button{margin-top:16px;padding:8px 16px;font:inherit}.error{color:#b00020}"
           "@media (prefers-color-scheme:dark){body{background:#0e0e10;color:#f2f2f5}.error{color:#ff8a80}}"
           "</style><main><h1>" +
           html_escape(title) + "</h1>" + inner + "</main></html>";
}

std::string message_page(const std::string& title, const std::string& text) {
    return page(title, "<p>" + html_escape(text) + "</p>");
}

// The email and the sealed request come back from the browser after a refused attempt, so they are
// escaped like the rest. The password has no parameter here and is never written back into the
// page. Cancel carries formnovalidate so that it works while the required fields are empty.
std::string sign_in_form(const std::string& request, const std::string& csrf, const std::string& email,
                         const std::string& error) {
    std::string inner;
    if (!error.empty()) inner += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    inner += "<p>Sign in to use Mirvane with your Dorvenix account.</p>"
             "<form method=\"post\" action=\"/oauth/authorize\">"
             "<input type=\"hidden\" name=\"request\" value=\"" + html_escape(request) + "\">"
             "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(csrf) + "\">"
             "<label for=\"email\">Email</label>"
             "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required value=\"" +
             html_escape(email) + "\">"
             "<label for=\"password\">Password</label>"
             "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
             "<button type=\"submit\" name=\"action\" value=\"sign-in\">Sign in</button> "
             "<button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate>Cancel</button>"
             "</form>";
    return page("Sign in to Dorvenix", inner);
}

// A missing parameter and an empty one both read as an empty string, so callers test for empty and
// cannot tell the two apart.
std::string get(const std::map<std::string, std::string>& params, const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Compares whole words, so "email" is not found inside a longer word such as "emails".
bool has_scope(const std::string& scope, const std::string& wanted) {
    std::istringstream words(scope);
    std::string word;
    while (words >> word)
        if (word == wanted) return true;
    return false;
}

// The requested scope, each word known, or nothing.
std::optional<std::string> checked_scope(const std::string& scope) {
    static const std::set<std::string> known = {"openid", "profile", "email", "offline_access", kDriveScope};
    std::istringstream words(scope);
    std::string word;
    std::set<std::string> seen;
    std::string out;
    while (words >> word) {
        if (!known.contains(word)) return std::nullopt;
        // A repeated word is dropped and the first order kept: "openid email openid" becomes
        // "openid email".
        if (!seen.insert(word).second) continue;
        out += (out.empty() ? "" : " ") + word;
    }
    // An ID token is part of every answer from token_answer, so a scope without "openid" is
    // refused, and with it an empty one.
    if (!seen.contains("openid")) return std::nullopt;
    return out;
}

// `auth_time` is known only when the user has just typed the password; a refresh leaves it out.
Json token_answer(Service& svc, const Grant& grant, const std::optional<std::string>& nonce,
                  std::optional<std::int64_t> auth_time) {
    // The lookup may find no user; the tokens are still answered then, without the email and name
    // claims.
    auto user = find_user(svc, grant.user_id);
    std::int64_t now = svc.clock.now();
    // iss must be the same text as the issuer in the discovery document, because OpenID clients
    // compare the two. Only kClientId gets ID tokens from here, so it stands in both aud and azp.
    Json claims = {{"iss", svc.issuer}, {"sub", grant.user_id}, {"aud", kClientId}, {"azp", kClientId},
                   {"exp", now + kIdTokenLife}, {"iat", now}, {"jti", random_token(16)}};
    if (auth_time) claims["auth_time"] = *auth_time;
    if (nonce) claims["nonce"] = *nonce;
    if (user && has_scope(grant.scope, "email")) {
        claims["email"] = user->email;
        // The address is reported as unverified in every ID token made here, so a client cannot
        // take it as proof of who owns the mailbox.
        claims["email_verified"] = false;
    }
    if (user && has_scope(grant.scope, "profile") && !user->name.empty()) claims["name"] = user->name;
    Json answer = {{"access_token", grant.access_token}, {"token_type", "Bearer"}, {"expires_in", grant.expires_in},
                   {"scope", grant.scope}, {"id_token", svc.keys.sign(claims)}};
    if (!grant.refresh_token.empty()) answer["refresh_token"] = grant.refresh_token;
    return answer;
}

// Checks the whole request, then shows the form with the request sealed inside. authorize_post
// takes the sealed redirect, scope, state, nonce and challenge without checking them again, so a
// rule about any of them has to be enforced here, before seal_page.
void authorize_page(Service& svc, const web::Request& req, web::Response& res) {
    // A request that repeats a parameter is refused whole, so nobody can smuggle a second
    // redirect or challenge past a check.
    auto params = query_params(req);
    if (!params) return send_html(res, 400, message_page("Sign-in stopped", "This sign-in link is damaged. Go back to Mirvane and try again."));
    // Until the client and its return address are known good, errors are shown here and never
    // sent anywhere.
    if (get(*params, "client_id") != kClientId)
        return send_html(res, 400, message_page("Sign-in stopped", "This app isn't known to Dorvenix."));
    std::string redirect = get(*params, "redirect_uri");
    if (!is_loopback_redirect(redirect))
        return send_html(res, 400, message_page("Sign-in stopped", "This sign-in link is damaged. Go back to Mirvane and try again."));
    std::string state = get(*params, "state");
    // Usable only once redirect has passed is_loopback_redirect, since it sends the browser there.
    // iss tells the client which server answered, and state goes back only if one was given, as
    // this can run before the check that demands it.
    auto refuse = [&](const std::string& error, const std::string& description) {
        std::vector<std::pair<std::string, std::string>> pairs = {{"error", error}, {"error_description", description}};
        if (!state.empty()) pairs.emplace_back("state", state);
        pairs.emplace_back("iss", svc.issuer);
        res.set_redirect(append_query(redirect, pairs), 302);
    };
    if (get(*params, "response_type") != "code") return refuse("unsupported_response_type", "only code is offered");
    auto scope = checked_scope(get(*params, "scope"));
    if (!scope) return refuse("invalid_scope", "unknown scope");
    std::string challenge = get(*params, "code_challenge");
    if (get(*params, "code_challenge_method") != "S256" || !is_pkce_text(challenge, 43, 43))
        return refuse("invalid_request", "PKCE with S256 is required");
    std::string nonce = get(*params, "nonce");
    // state is required but nonce may be empty. Exactly 512 bytes is still accepted and 513 is
    // refused.
    if (state.empty() || state.size() > 512 || nonce.size() > 512 || has_control_characters(state) ||
        has_control_characters(nonce))
        return refuse("invalid_request", "state and nonce must be short texts");
    auto prompt = prompt_words(get(*params, "prompt"));
    if (!prompt) return refuse("invalid_request", "prompt none cannot be given with another value");
    // The program's sign-in keeps no session in the browser: every sign-in asks for the password,
    // so one that may show nothing is told at once that it needs the person.
    if (prompt->none) return refuse("login_required", "the user has to sign in");

    // The request travels in the page, sealed: loading a page writes nothing.
    std::string id = random_token(12);
    // The plain value goes into the cookie and the form's hidden field, while the sealed request
    // holds only its digest. authorize_post needs all three to agree.
    std::string csrf = random_token(24);
    Json fields = {{"id", id}, {"csrf", secret_digest(csrf)}, {"redirect", redirect}, {"scope", *scope},
                   {"state", state}, {"challenge", challenge}};
    // An empty nonce is left out altogether, so that authorize_post stores null and the ID token
    // carries no nonce claim.
    if (!nonce.empty()) fields["nonce"] = nonce;
    // The sealed request and the cookie get the same lifetime, so neither outlasts the other by
    // design of the values given here. The label "sign-in" has to match the one authorize_post
    // gives to open_page.
    std::string request = seal_page(svc, "sign-in", std::move(fields), svc.clock.now() + kAuthRequestLife);
    // The form's hidden copy of this cookie proves the post comes from this page in this browser.
    std::string cookie = csrf_cookie(id) + "=" + csrf + "; Path=/oauth; HttpOnly; SameSite=Strict; Max-Age=" +
                         std::to_string(kAuthRequestLife);
    // Secure is added only for an https issuer: a browser may drop such a cookie when it arrives
    // over plain http, and every post would then fail the cookie check.
    if (svc.issuer.rfind("https://", 0) == 0) cookie += "; Secure";
    res.set_header("set-cookie", cookie);
    send_html(res, 200, sign_in_form(request, csrf, "", ""));
}

// The order matters: the origin of the post, the sealed request and the cookie are checked before
// anything is redirected, since the return address is known only from the opened request. Cancel
// comes next, as it needs no password, and a code is made only after the password has been
// accepted.
void authorize_post(Service& svc, const web::Request& req, web::Response& res) {
    if (!posted_from_site(req, svc.issuer))
        return send_html(res, 403, message_page("Sign-in stopped", "This page can't be used from here. Go back to Mirvane and start again."));
    auto form = parse_form(req.body);
    if (!form) return send_html(res, 400, message_page("Sign-in stopped", "Go back to Mirvane and try again."));
    std::string request = get(*form, "request");
    std::string csrf = get(*form, "csrf");
    struct Pending {
        std::string id, csrf_digest, redirect, scope, state, challenge;
        std::optional<std::string> nonce;
    };
    std::optional<Pending> pending;
    if (auto fields = open_page(svc, "sign-in", request)) {
        // A field that is missing or not a string reads as empty instead of throwing.
        auto text = [&](const char* name) { return (*fields)[name].is_string() ? (*fields)[name].get<std::string>() : std::string(); };
        pending = Pending{text("id"), text("csrf"), text("redirect"), text("scope"), text("state"), text("challenge"),
                          std::nullopt};
        // contains has to be asked before text("nonce") runs, because reading a missing key with
        // [] on a mutable Json object adds it as null, and an absent nonce would then look like an
        // empty one.
        if (fields->contains("nonce")) pending->nonce = text("nonce");
    }
    if (!pending)
        return send_html(res, 400, message_page("Sign-in stopped", "This sign-in page has expired. Go back to Mirvane and start again."));
    std::string cookie = cookie_value(req, csrf_cookie(pending->id));
    // The cookie must equal the form's value, which ties the post to this browser, and its digest
    // must equal the sealed one, which ties it to this page. An empty form value is refused first,
    // before it could equal an empty cookie.
    if (csrf.empty() || !constant_time_eq(cookie, csrf) || !constant_time_eq(secret_digest(csrf), pending->csrf_digest))
        return send_html(res, 403, message_page("Sign-in stopped", "This page can't be used from here. Go back to Mirvane and start again."));

    // Success and cancel both end here, so state and iss reach the program either way. The cookie
    // is removed with the same name and path it was set with, or the browser would keep it. Status
    // 303 makes the browser follow with a GET, so the posted password is not sent on to the
    // redirect address.
    auto finish = [&](std::vector<std::pair<std::string, std::string>> pairs) {
        pairs.emplace_back("state", pending->state);
        pairs.emplace_back("iss", svc.issuer);
        res.set_header("set-cookie", csrf_cookie(pending->id) + "=; Path=/oauth; HttpOnly; SameSite=Strict; Max-Age=0");
        res.set_redirect(append_query(pending->redirect, pairs), 303);
    };
    if (get(*form, "action") == "cancel")
        return finish({{"error", "access_denied"}, {"error_description", "you cancelled the sign-in"}});

    std::string email = get(*form, "email");
    auto outcome = password_sign_in(svc, email, get(*form, "password"), req.remote_addr,
                                    cookie_value(req, kDeviceCookie));
    // The form comes back with the same sealed request and csrf value, and the cookie is left
    // alone, so the user can try again until the request expires.
    if (auto* refused = std::get_if<Refused>(&outcome)) {
        if (refused->retry_after > 0) res.set_header("retry-after", std::to_string(refused->retry_after));
        return send_html(res, refused->status, sign_in_form(request, csrf, email, refused->message));
    }
    const User& user = std::get<User>(outcome);
    std::string code = random_token(32);
    bool current = false;
    {
        // The password check and the insert share one lock, so no change made under that lock can
        // fall between them.
        std::lock_guard lock(svc.db.lock());
        // A new password set while this one was being checked: the sign-in used a password that
        // is no longer the account's, and its code would outlive the reset.
        current = password_current_locked(svc.db, user.id, user.generation);
        std::int64_t now = svc.clock.now();
        // A code's row stays for 86400 seconds past its expiry: one that expired at 1000000 goes
        // once the clock reaches 1086400. The sweep runs even when this sign-in gets no code.
        svc.db.prepare("DELETE FROM codes WHERE expires <= ?1").bind(1, now - 24 * 3600).run();
        if (current) {
            auto insert = svc.db.prepare(
                "INSERT INTO codes (hash, user_id, redirect_uri, scope, nonce, challenge, auth_time, expires) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            // Only the digest of the code is stored; the plain code leaves in the redirect. The
            // redirect address and scope are kept because token_by_code reads them back from this
            // row.
            insert.bind(1, secret_digest(code)).bind(2, user.id).bind(3, pending->redirect).bind(4, pending->scope);
            if (pending->nonce) {
                insert.bind(5, *pending->nonce);
            } else {
                insert.bind_null(5);
            }
            // auth_time is the moment the code is stored, just after the password was accepted,
            // and it later becomes the ID token's auth_time claim.
            insert.bind(6, pending->challenge).bind(7, now).bind(8, now + kCodeLife).run();
        }
    }
    // Answered after the lock is released, with the same form as a refused password, so the user
    // can type the new one without starting again.
    if (!current) return send_html(res, 401, sign_in_form(request, csrf, email, kMismatch));
    // This browser's later sign-ins to the account are heard while others guess at it.
    res.set_header("set-cookie", device_cookie(svc, user));
    finish({{"code", code}});
}

void token_by_code(Service& svc, const std::map<std::string, std::string>& form, web::Response& res) {
    std::string code = get(form, "code");
    std::string verifier = get(form, "code_verifier");
    if (code.empty() || !is_pkce_text(verifier, 43, 128))
        return send_error(res, 400, "invalid_request", "code and code_verifier are required");
    // The grant does not carry these two, so the check below copies them out of the code's row
    // while it is at hand, and token_answer gets them afterwards.
    std::optional<std::string> nonce;
    std::int64_t auth_time = 0;
    // The row's indexes follow the order of this column list: user_id is 0, redirect_uri 1, scope
    // 2, nonce 3, challenge 4 and auth_time 5. Reordering the list means changing the numbers in
    // the check too.
    auto outcome = redeem_code(
        svc, "codes", {"user_id", "redirect_uri", "scope", "nonce", "challenge", "auth_time"}, code,
        [&](Stmt& row) -> std::variant<CodeGrant, std::string> {
            // The address must be repeated exactly, port included: a code asked for with port 5000
            // is refused with port 5001, and so is a request that leaves redirect_uri out.
            if (!constant_time_eq(get(form, "redirect_uri"), row.text(1)))
                return std::string("redirect_uri differs from the authorization request");
            if (!constant_time_eq(pkce_s256(verifier), row.text(4)))
                return std::string("code_verifier does not match the challenge");
            nonce = row.maybe_text(3);
            auth_time = row.integer(5);
            std::string scope = row.text(2);
            // A refresh token is asked for only if the user's sign-in had offline_access in its
            // scope; otherwise token_answer leaves the field out.
            return CodeGrant{.user_id = row.text(0), .scope = scope, .audience = Audience::service,
                             .with_refresh = has_scope(scope, "offline_access")};
        });
    if (auto* refusal = std::get_if<std::string>(&outcome)) return send_error(res, 400, "invalid_grant", *refusal);
    send_json(res, 200, token_answer(svc, std::get<Grant>(outcome), nonce, auth_time));
}

void token_by_refresh(Service& svc, const std::map<std::string, std::string>& form, web::Response& res) {
    std::string token = get(form, "refresh_token");
    if (token.empty()) return send_error(res, 400, "invalid_request", "refresh_token is required");
    auto outcome = rotate_refresh(svc, token, Audience::service);
    if (auto* refusal = std::get_if<RefreshRefusal>(&outcome)) {
        // A refusal without a case here would fall through to std::get<Grant>, which throws
        // because the outcome holds no grant, so a new RefreshRefusal value needs its own return.
        switch (*refusal) {
            case RefreshRefusal::unknown: return send_error(res, 400, "invalid_grant", "the refresh token is not valid");
            case RefreshRefusal::reused:
                return send_error(res, 400, "invalid_grant", "the refresh token was already used; sign in again");
        }
    }
    // No password was typed and no authorization request is at hand, so the new ID token has
    // neither auth_time nor nonce.
    send_json(res, 200, token_answer(svc, std::get<Grant>(outcome), std::nullopt, std::nullopt));
}

}  // namespace

bool is_loopback_redirect(const std::string& uri) {
    const std::string head = "http://127.0.0.1:";
    const std::string tail = "/callback";
    // The head has 17 characters and the tail 9, so anything of 26 or fewer has no room for a
    // port. Testing the size first also keeps the tail's start position from wrapping below zero.
    if (uri.size() <= head.size() + tail.size() || uri.compare(0, head.size(), head) != 0 ||
        uri.compare(uri.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string port = uri.substr(head.size(), uri.size() - head.size() - tail.size());
    // At most five digits keeps std::stoi within int, 99999 at the largest, and the last line then
    // refuses 65536 and above. A leading zero is refused, so port 0 is too and each port has one
    // spelling.
    if (port.empty() || port.size() > 5 || port[0] == '0') return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return std::stoi(port) <= 65535;
}

// The handlers keep references to svc and assistants, so both must live as long as the server can
// call them.
void add_oidc_routes(web::Server& server, Service& svc, AssistantAuth& assistants) {
    server.Get("/.well-known/openid-configuration", [&svc](const web::Request&, web::Response& res) {
        // Every address is built from the issuer. The lists below are promises to clients and have
        // to change together with the checks: the scopes with checked_scope, S256 with
        // authorize_page, the grant types with the token route.
        const std::string& base = svc.issuer;
        send_json(res, 200,
                  {{"issuer", base},
                   {"authorization_endpoint", base + "/oauth/authorize"},
                   {"token_endpoint", base + "/oauth/token"},
                   {"jwks_uri", base + "/oauth/jwks"},
                   {"revocation_endpoint", base + "/oauth/revoke"},
                   {"registration_endpoint", base + "/oauth/register"},
                   {"response_types_supported", {"code"}},
                   {"grant_types_supported", {"authorization_code", "refresh_token"}},
                   {"code_challenge_methods_supported", {"S256"}},
                   {"subject_types_supported", {"public"}},
                   {"id_token_signing_alg_values_supported", {"ES256"}},
                   {"token_endpoint_auth_methods_supported", {"none"}},
                   {"revocation_endpoint_auth_methods_supported", {"none"}},
                   {"authorization_response_iss_parameter_supported", true},
                   {"scopes_supported", {"openid", "profile", "email", "offline_access", kDriveScope}},
                   {"claims_supported", {"iss", "sub", "aud", "azp", "exp", "iat", "auth_time", "nonce", "email",
                                         "email_verified", "name"}}});
    });
    server.Get("/oauth/jwks", [&svc](const web::Request&, web::Response& res) {
        res.status = 200;
        // Short caching: a rotated key must reach clients well before the old one leaves.
        res.set_header("cache-control", "public, max-age=300");
        res.set_content(svc.keys.jwks().dump(), "application/jwk-set+json");
    });
    server.Get("/oauth/authorize", [&svc, &assistants](const web::Request& req, web::Response& res) {
        // Anyone may load these pages as often as they like: a load writes nothing and makes no
        // password hash, so a crowd of them is the connection limits' to hold back, and nobody is
        // refused a page because others on their network loaded pages.
        if (query_param(req, "client_id") != kClientId) return assistant_authorize(assistants, req, res);
        authorize_page(svc, req, res);
    });
    // This route takes only the form made by sign_in_form and is where the password gets checked,
    // so it is put in the password lane while the page load above is not.
    server.Post(
        "/oauth/authorize", [&svc](const web::Request& req, web::Response& res) { authorize_post(svc, req, res); },
        web::Lane::password);
    server.Post("/oauth/token", [&svc, &assistants](const web::Request& req, web::Response& res) {
        // Set before any branch, so errors and the answers to assistants carry it as well.
        res.set_header("pragma", "no-cache");
        auto form = parse_form(req.body);
        if (!form) return send_error(res, 400, "invalid_request", "a parameter was given twice");
        // Assistants are handed over before grant_type is read, so the grant types accepted below
        // bind only the program's own client.
        if (get(*form, "client_id") != kClientId) return assistant_token(assistants, *form, req, res);
        std::string grant = get(*form, "grant_type");
        if (grant == "authorization_code") return token_by_code(svc, *form, res);
        if (grant == "refresh_token") return token_by_refresh(svc, *form, res);
        send_error(res, 400, "unsupported_grant_type", "use authorization_code or refresh_token");
    });
    server.Post("/oauth/revoke", [&svc, &assistants](const web::Request& req, web::Response& res) {
        auto form = parse_form(req.body);
        // The token is checked before the client, so assistant_revoke is never called with an
        // empty one.
        if (!form || get(*form, "token").empty()) return send_error(res, 400, "invalid_request", "token is required");
        if (get(*form, "client_id") != kClientId) return assistant_revoke(assistants, *form, res);
        revoke_token(svc, get(*form, "token"), Audience::service);
        // The answer is the same empty object whatever revoke_token found, as RFC 7009 has a token
        // that is not valid answered with 200 too.
        send_json(res, 200, Json::object());
    });
}

}  // namespace service
