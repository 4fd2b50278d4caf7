// Web site sessions: password sign-up and sign-in, the trade of an account-service ID token,
// refresh, sign-out, the account configuration, password reset and account deletion.
#include "site/site.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "account/drive.hpp"
#include "account/tokens.hpp"
#include "account/users.hpp"
#include "core/crypto.hpp"
#include "server/http.hpp"

namespace service {

namespace {

constexpr const char* kSignedOut = "Please sign in again.";
constexpr const char* kBadRequest = "Mirvane sent something the site didn't understand.";

Json session_json(const Grant& grant, const User& user) {
    return {{"access_token", grant.access_token},
            {"refresh_token", grant.refresh_token},
            {"expires_in", grant.expires_in},
            {"user", {{"id", user.id}, {"email", user.email}, {"name", user.name}, {"picture", nullptr}}}};
}

void refuse(web::Response& res, int status, const std::string& sentence) {
    send_json(res, status, {{"error", sentence}});
}

// The device name as the program sends it, kept with the session so a later account page can
// list where the user is signed in.
std::string device_of(const Json& body) {
    std::string device = string_member(body, "device").value_or("");
    if (device.size() > 200 || has_control_characters(device)) device.clear();
    return device;
}

void password_route(Service& svc, const web::Request& req, web::Response& res, bool signup) {
    auto body = parse_json_object(req.body);
    if (!body) return refuse(res, 400, kBadRequest);
    auto email = string_member(*body, "email");
    auto password = string_member(*body, "password");
    if (!email || !password) return refuse(res, 400, kBadRequest);
    std::string name;
    if (auto it = body->find("name"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) return refuse(res, 400, kBadRequest);
        name = it->get<std::string>();
    }
    // The device token that an earlier sign-in gave the program; anything else counts as none.
    std::string device_token;
    if (auto it = body->find("deviceToken"); it != body->end() && it->is_string()) device_token = it->get<std::string>();
    auto outcome = signup ? create_user(svc, *email, name, *password, req.remote_addr, device_token)
                          : password_sign_in(svc, *email, *password, req.remote_addr, device_token);
    if (auto* refused = std::get_if<Refused>(&outcome)) {
        if (refused->retry_after > 0) res.set_header("retry-after", std::to_string(refused->retry_after));
        return refuse(res, refused->status, refused->message);
    }
    const User& user = std::get<User>(outcome);
    // A new password set while this one was being checked: the sign-in used a password that is no
    // longer the account's.
    auto grant =
        start_family_after_password(svc, user.id, user.generation, Audience::site, "site", device_of(*body), true);
    if (!grant) return refuse(res, 401, kMismatch);
    Json session = session_json(*grant, user);
    session["deviceToken"] = issue_device_token(svc, user);
    send_json(res, 200, session);
}

bool names_client(const Json& aud) {
    if (aud.is_string()) return aud.get<std::string>() == kClientId;
    if (!aud.is_array()) return false;
    for (const auto& entry : aud)
        if (entry.is_string() && entry.get<std::string>() == kClientId) return true;
    return false;
}

}  // namespace

std::optional<TradedIdToken> read_traded_claims(const Json& claims, const std::string& issuer, std::int64_t now) {
    if (!claims.is_object()) return std::nullopt;
    auto integer = [&](const char* name) -> std::optional<std::int64_t> {
        auto it = claims.find(name);
        if (it == claims.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    auto exp = integer("exp");
    auto iss = string_member(claims, "iss");
    auto sub = string_member(claims, "sub");
    auto jti = string_member(claims, "jti");
    if (!exp || *exp <= now || iss != issuer || !names_client(claims.value("aud", Json())) || !sub || !jti)
        return std::nullopt;
    return TradedIdToken{.subject = *sub, .jti = *jti, .expires = *exp};
}

namespace {

void dorvenix_route(Service& svc, const web::Request& req, web::Response& res) {
    constexpr const char* kNotConfirmed = "Dorvenix could not confirm that sign-in. Try again.";
    auto body = parse_json_object(req.body);
    if (!body) return refuse(res, 400, kBadRequest);
    auto id_token = string_member(*body, "idToken");
    if (!id_token) return refuse(res, 400, kBadRequest);
    auto claims = svc.keys.verify(*id_token);
    if (!claims) return refuse(res, 401, kNotConfirmed);
    std::int64_t now = svc.clock.now();
    auto traded = read_traded_claims(*claims, svc.issuer, now);
    if (!traded) return refuse(res, 401, kNotConfirmed);
    {
        // Each ID token buys one session: a copied token cannot open a second one.
        std::lock_guard lock(svc.db.lock());
        svc.db.prepare("DELETE FROM traded_id_tokens WHERE expires <= ?1").bind(1, now).run();
        auto seen = svc.db.prepare("SELECT 1 FROM traded_id_tokens WHERE jti = ?1");
        seen.bind(1, traded->jti);
        if (seen.step()) return refuse(res, 401, kNotConfirmed);
        svc.db.prepare("INSERT INTO traded_id_tokens (jti, expires) VALUES (?1, ?2)")
            .bind(1, traded->jti)
            .bind(2, traded->expires)
            .run();
    }
    auto user = find_user(svc, traded->subject);
    if (!user) return refuse(res, 401, kNotConfirmed);
    Grant grant = start_family(svc, user->id, Audience::site, "site", device_of(*body), true);
    send_json(res, 200, session_json(grant, *user));
}

void refresh_route(Service& svc, const web::Request& req, web::Response& res) {
    auto body = parse_json_object(req.body);
    auto token = body ? string_member(*body, "refreshToken") : std::nullopt;
    if (!token) return refuse(res, 400, kBadRequest);
    auto outcome = rotate_refresh(svc, *token, Audience::site);
    if (std::holds_alternative<RefreshRefusal>(outcome)) return refuse(res, 401, kSignedOut);
    const Grant& grant = std::get<Grant>(outcome);
    auto user = find_user(svc, grant.user_id);
    if (!user) return refuse(res, 401, kSignedOut);
    send_json(res, 200, session_json(grant, *user));
}

void forgot_route(Service& svc, const web::Request& req, web::Response& res) {
    auto body = parse_json_object(req.body);
    auto email_text = body ? string_member(*body, "email") : std::nullopt;
    if (!email_text) return refuse(res, 400, kBadRequest);
    // The answer is the same whether or not the address has an account, so it tells nobody which
    // addresses are registered.
    send_json(res, 200, Json::object());
    auto email = normalise_email(*email_text);
    if (!email) return;
    // A few links an hour per account and per client address. Earlier links stay valid until used
    // or expired, so that asking again cannot spoil the link already in the owner's mail.
    if (svc.resets.take(*email, req.remote_addr, svc.clock.now()) > 0) return;
    std::optional<std::string> user_id;
    std::string token = random_token(32);
    {
        std::lock_guard lock(svc.db.lock());
        auto row = svc.db.prepare("SELECT id FROM users WHERE email = ?1");
        row.bind(1, *email);
        if (!row.step()) return;
        user_id = row.text(0);
        std::int64_t now = svc.clock.now();
        svc.db.prepare("DELETE FROM password_resets WHERE expires <= ?1").bind(1, now).run();
        svc.db.prepare("INSERT INTO password_resets (hash, user_id, expires) VALUES (?1, ?2, ?3)")
            .bind(1, secret_digest(token))
            .bind(2, *user_id)
            .bind(3, now + kResetLife)
            .run();
    }
    // There is no mail server here: the link goes to the operator's log, which stands in for the
    // mail. It is the one secret the service ever writes there.
    std::fprintf(stderr, "mirvane-service: password reset link for account %s: %s/account/reset?token=%s\n",
                 user_id->c_str(), svc.issuer.c_str(), token.c_str());
}

void logout_route(Service& svc, const web::Request& req, web::Response& res) {
    auto body = parse_json_object(req.body);
    auto token = body ? string_member(*body, "refreshToken") : std::nullopt;
    if (token) revoke_token(svc, *token, Audience::site);
    send_json(res, 200, Json::object());
}

void delete_me_route(Service& svc, const web::Request& req, web::Response& res) {
    auto token = bearer_token(req);
    auto bearer = token ? check_access(svc, *token, Audience::site) : std::nullopt;
    if (!bearer) {
        res.set_header("www-authenticate", "Bearer error=\"invalid_token\"");
        return refuse(res, 401, kSignedOut);
    }
    delete_user(svc, bearer->user_id);
    remove_drive_bodies(svc, bearer->user_id);
    res.status = 204;
}

std::string reset_page(const std::string& title, const std::string& inner) {
    return "<!doctype html><html lang=\"en-GB\"><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" + html_escape(title) +
           "</title><style>body{margin:0;display:grid;place-items:center;min-height:100vh;"
           "font:16px/1.5 system-ui,sans-serif}main{max-width:360px;padding:28px}"
           "input{width:100%;box-sizing:border-box;padding:8px}.error{color:#b00020}</style><main><h1>" +
           html_escape(title) + "</h1>" + inner + "</main></html>";
}

std::string reset_form(const std::string& token, const std::string& error) {
    std::string inner;
    if (!error.empty()) inner += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    inner += "<form method=\"post\" action=\"/account/reset\"><input type=\"hidden\" name=\"token\" value=\"" +
             html_escape(token) +
             "\"><label for=\"password\">New password</label>"
             "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" minlength=\"8\" required>"
             "<p><button type=\"submit\">Change password</button></p></form>";
    return reset_page("Choose a new password", inner);
}

std::optional<std::string> reset_owner(Service& svc, const std::string& token) {
    std::lock_guard lock(svc.db.lock());
    auto row = svc.db.prepare("SELECT user_id FROM password_resets WHERE hash = ?1 AND expires > ?2");
    row.bind(1, secret_digest(token)).bind(2, svc.clock.now());
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

Json default_config(const Service& svc) {
    return {{"direct", true}, {"signup", true}, {"dorvenix", {{"issuer", svc.issuer}, {"clientIds", {kClientId}}}}};
}

#ifdef MIRVANE_TEST_SEAMS
// Test builds only: a test can replace the configuration document with any text, and have the
// next request to one site path answered with a status and body of its choosing, so that the
// program's handling of a site that misbehaves is tried against this server rather than a mock.
struct TestAnswers {
    std::mutex lock;
    std::optional<std::pair<std::string, std::string>> config;  // body, content type
    std::map<std::string, std::pair<int, std::string>> once;    // path -> status, JSON body
};

TestAnswers& test_answers() {
    static TestAnswers answers;
    return answers;
}

bool forced_answer(const web::Request& req, web::Response& res) {
    auto& answers = test_answers();
    std::lock_guard hold(answers.lock);
    auto it = answers.once.find(req.path);
    if (it == answers.once.end()) return false;
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json");
    answers.once.erase(it);
    return true;
}
#else
bool forced_answer(const web::Request&, web::Response&) { return false; }
#endif

// Every site route first gives way to an answer a test asked for (never, outside test builds).
template <class Handler>
auto site_route(Handler handler) {
    return [handler](const web::Request& req, web::Response& res) {
        if (forced_answer(req, res)) return;
        // The routes read JSON and take nothing else: a form on another site can post text or
        // form bodies from a visitor's browser without asking first, but never JSON.
        if (req.method == "POST" && !is_json_request(req))
            return refuse(res, 415, kBadRequest);
        handler(req, res);
    };
}

}  // namespace

void add_site_routes(web::Server& server, Service& svc) {
    server.Post("/api/account/signup", site_route([&svc](const web::Request& req, web::Response& res) {
        password_route(svc, req, res, true);
    }), web::Lane::password);
    server.Post("/api/account/login", site_route([&svc](const web::Request& req, web::Response& res) {
        password_route(svc, req, res, false);
    }), web::Lane::password);
    server.Post("/api/account/dorvenix", site_route([&svc](const web::Request& req, web::Response& res) {
        dorvenix_route(svc, req, res);
    }));
    server.Post("/api/account/refresh", site_route([&svc](const web::Request& req, web::Response& res) {
        refresh_route(svc, req, res);
    }));
    server.Post("/api/account/forgot", site_route([&svc](const web::Request& req, web::Response& res) {
        forgot_route(svc, req, res);
    }));
    server.Post("/api/account/logout", site_route([&svc](const web::Request& req, web::Response& res) {
        logout_route(svc, req, res);
    }));
    server.Get("/api/account/config", site_route([&svc](const web::Request&, web::Response& res) {
#ifdef MIRVANE_TEST_SEAMS
        {
            auto& answers = test_answers();
            std::lock_guard hold(answers.lock);
            if (answers.config) {
                res.status = 200;
                res.set_content(answers.config->first, answers.config->second);
                return;
            }
        }
#endif
        send_json(res, 200, default_config(svc));
    }));
    server.Delete("/api/account/me", site_route([&svc](const web::Request& req, web::Response& res) {
        delete_me_route(svc, req, res);
    }));
#ifdef MIRVANE_TEST_SEAMS
    // The body becomes the configuration document as it is; an empty body brings back the real one.
    server.Post("/test/site-config", [](const web::Request& req, web::Response& res) {
        auto& answers = test_answers();
        std::lock_guard hold(answers.lock);
        if (req.body.empty()) answers.config.reset();
        else answers.config.emplace(req.body, req.get_header_value("content-type"));
        res.status = 204;
    });
    // ?path=/api/account/...&status=N: the next request to that path gets status N and this body.
    server.Post("/test/site-answer-once", [](const web::Request& req, web::Response& res) {
        std::string path = query_param(req, "path");
        int status = std::atoi(query_param(req, "status").c_str());
        if (path.rfind("/api/account/", 0) != 0 || status < 100 || status > 599) return send_json(res, 400, {});
        auto& answers = test_answers();
        std::lock_guard hold(answers.lock);
        answers.once[path] = {status, req.body};
        res.status = 204;
    });
#endif

    server.Get("/account/reset", [&svc](const web::Request& req, web::Response& res) {
        std::string token = query_param(req, "token");
        if (!reset_owner(svc, token))
            return send_html(res, 400, reset_page("Link expired", "<p>Ask Mirvane for a new password-reset link.</p>"));
        send_html(res, 200, reset_form(token, ""));
    });
    server.Post("/account/reset", [&svc](const web::Request& req, web::Response& res) {
        auto form = parse_form(req.body);
        std::string token = form && form->contains("token") ? form->at("token") : std::string();
        std::string password = form && form->contains("password") ? form->at("password") : std::string();
        auto expired = [&] {
            send_html(res, 400, reset_page("Link expired", "<p>Ask Mirvane for a new password-reset link.</p>"));
        };
        if (!reset_owner(svc, token)) return expired();
        if (password.size() < 8 || password.size() > 1024)
            return send_html(res, 400, reset_form(token, "Choose a password of 8 to 1024 characters."));
        std::string hash = hash_password(password);
        if (hash.empty()) return send_html(res, 503, reset_form(token, "The server is busy. Try again in a minute."));
        // The link is spent in the same transaction that stores the password: of two uses at once,
        // one changes the password and the other finds the link gone.
        if (!reset_password(svc, secret_digest(token), hash)) return expired();
        send_html(res, 200, reset_page("Password changed", "<p>Sign in to Mirvane with your new password.</p>"));
    }, web::Lane::password);
}

}  // namespace service
