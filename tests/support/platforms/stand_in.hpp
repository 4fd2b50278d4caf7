// The shared base of the social platform stand-ins: an HTTP server on 127.0.0.1 that plays one
// platform's OAuth authorisation and token addresses and lets each platform add its API reads. A
// test switches faults on for the next requests (refusals, expired tokens, 429 with or without a
// retry-after, 5xx, a dropped connection) and reads back what the program sent. Uploads and
// statistics add their routes to the platform's class the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace test_support::platforms {

using Json = nlohmann::json;

enum class Fault {
    refuse,            // 403 with the platform's error body
    expired_token,     // 401, as for a token the platform no longer accepts
    rate_limited,      // 429, with the retry-after given (none when empty)
    server_error,      // 503
    drop_connection,   // the head is sent, then the connection closes before the body
};

// One request the stand-in saw.
struct Seen {
    std::string method;
    std::string path;
    std::map<std::string, std::string> params;  // query and form pairs
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names
};

inline std::string base64url(const unsigned char* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        buffer = (buffer << 8) | data[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(buffer >> bits) & 63];
        }
    }
    if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 63];
    return out;
}

inline std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

class PlatformStandIn {
public:
    struct Settings {
        std::string key;                      // the platform key, for the error texts
        std::string client_param = "client_id";
        std::string client_id;
        std::string client_secret;            // empty: a public client, no secret expected
        std::string authorize_path;
        std::string token_path;
        std::string revoke_path;
        bool pkce = false;
        std::string issuer;                   // sent back as "iss" when not empty
        std::vector<std::string> hosts;       // every host name the platform's addresses use
        bool token_by_get = false;            // the token address is read with GET (Facebook)
        // Meta's trade of a short-lived user token for a long-lived one: a GET of this path with
        // this grant, the secret and the short-lived token in `long_lived_param`; empty for the
        // platforms that have none.
        std::string long_lived_path;
        std::string long_lived_grant;
        std::string long_lived_param;
    };

    // What Meta's long-lived user tokens are given as their lifetime (about 60 days).
    static constexpr std::int64_t kLongLivedSeconds = 5183944;

    explicit PlatformStandIn(Settings settings) : settings_(std::move(settings)) {
        server_.Get(settings_.authorize_path, [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            authorize(req, res);
        });
        auto token = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (apply_fault(req, res)) return;
            bool trade = !settings_.long_lived_grant.empty() && param(req, "grant_type") == settings_.long_lived_grant;
            if (trade) trade_long_lived(req, res);
            else exchange_token(req, res);
        };
        if (settings_.token_by_get) server_.Get(settings_.token_path, token);
        else server_.Post(settings_.token_path, token);
        // Facebook trades at its token address; Instagram has an address of its own for it.
        if (!settings_.long_lived_path.empty() && settings_.long_lived_path != settings_.token_path)
            server_.Get(settings_.long_lived_path, [this](const httplib::Request& req, httplib::Response& res) {
                record(req);
                if (apply_fault(req, res)) return;
                trade_long_lived(req, res);
            });
        if (!settings_.revoke_path.empty())
            server_.Post(settings_.revoke_path, [this](const httplib::Request& req, httplib::Response& res) {
                record(req);
                std::lock_guard hold(lock_);
                revoked_.push_back(param(req, "token"));
                res.set_content("{}", "application/json");
            });
        server_.Get("/avatar.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\xFF\xD8\xFF\xE0picture", 11), "image/jpeg");
        });
        // Routes given to override_route answer before the platform's own routes.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::function<void(const httplib::Request&, httplib::Response&)> handler;
            {
                std::lock_guard hold(lock_);
                for (const auto& o : overrides_)
                    if (o.method == req.method && o.path == req.path && req.has_param(o.param.c_str()))
                        handler = o.handler;
            }
            if (!handler) return httplib::Server::HandlerResponse::Unhandled;
            record(req);
            if (!apply_fault(req, res)) handler(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    virtual ~PlatformStandIn() { stop(); }
    PlatformStandIn(const PlatformStandIn&) = delete;
    PlatformStandIn& operator=(const PlatformStandIn&) = delete;

    // Called by the platform's class once its routes are in place.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Stopping works only once the loop runs.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    const Settings& settings() const { return settings_; }
    std::string picture_url() const { return "https://" + settings_.hosts.back() + "/avatar.jpg"; }

    // The next `times` requests whose path begins with `prefix` get the fault.
    void fail_next(Fault fault, int times = 1, std::string prefix = "", std::string retry_after = "") {
        std::lock_guard hold(lock_);
        for (int i = 0; i < times; ++i) faults_.push_back({fault, prefix, retry_after});
    }
    // The user says no on the platform's consent page.
    void refuse_authorization(bool refuse) { refuse_ = refuse; }
    // Every access token given so far stops working.
    void expire_tokens() {
        std::lock_guard hold(lock_);
        for (auto& [token, valid] : access_) valid = false;
    }
    std::vector<Seen> seen() const {
        std::lock_guard hold(lock_);
        return seen_;
    }
    int count(const std::string& method, const std::string& path) const {
        std::lock_guard hold(lock_);
        int n = 0;
        for (const Seen& s : seen_) n += s.method == method && s.path == path;
        return n;
    }
    std::vector<std::string> revoked() const {
        std::lock_guard hold(lock_);
        return revoked_;
    }
    // The access tokens handed out, oldest first.
    std::vector<std::string> handed_out() const {
        std::lock_guard hold(lock_);
        return handed_out_;
    }

    // Routes added from outside the platform's class (uploads, statistics), so that each protocol
    // keeps its stand-in routes in a file of its own. `add_api` answers JSON like the reads above.
    void add_api(const std::string& method, const std::string& pattern,
                 std::function<Json(const httplib::Request&, const std::string& token)> answer) {
        api(method, pattern, std::move(answer));
    }
    // A route that writes its own answer (byte uploads, odd statuses and headers). Faults apply as
    // to every route; with `needs_token` the bearer header or access_token parameter must be valid.
    // Bodies over 64 KiB are not kept in `seen()`, so big uploads do not pile up in memory.
    void add_route(const std::string& method, const std::string& pattern,
                   std::function<void(const httplib::Request&, httplib::Response&)> handler, bool needs_token) {
        auto wrapped = [this, handler, needs_token](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (apply_fault(req, res)) return;
            if (needs_token) {
                std::string token = param(req, "access_token");
                // Multipart forms carry it as a part; the Graph byte host takes it after "OAuth ".
                if (token.empty() && req.has_file("access_token")) token = req.get_file_value("access_token").content;
                std::string auth = req.get_header_value("Authorization");
                if (auth.rfind("Bearer ", 0) == 0) token = auth.substr(7);
                else if (auth.rfind("OAuth ", 0) == 0) token = auth.substr(6);
                if (!token_valid(token)) {
                    res.status = 401;
                    res.set_content(invalid_token_body().dump(), "application/json");
                    return;
                }
            }
            handler(req, res);
        };
        if (method == "GET") server_.Get(pattern, wrapped);
        else if (method == "DELETE") server_.Delete(pattern, wrapped);
        else if (method == "PUT") server_.Put(pattern, wrapped);
        else if (method == "PATCH") server_.Patch(pattern, wrapped);
        else server_.Post(pattern, wrapped);
    }

    // A route for exactly `path` when the query has `param`, asked before the platform's own
    // route of the same path (which serves connecting). Faults apply; the handler checks the token
    // itself with `request_token_valid`.
    void override_route(const std::string& method, const std::string& path, const std::string& param,
                        std::function<void(const httplib::Request&, httplib::Response&)> handler) {
        std::lock_guard hold(lock_);
        overrides_.push_back({method, path, param, std::move(handler)});
    }
    // Whether the request carries a token the stand-in handed out and has not expired.
    bool request_token_valid(const httplib::Request& req) {
        std::string token = param(req, "access_token");
        std::string auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) == 0) token = auth.substr(7);
        return token_valid(token);
    }

protected:
    // The platform's token answer for fresh tokens.
    virtual Json token_answer(const std::string& access, const std::string& refresh) = 0;
    // The platform's body for a request it turns away for coming too often.
    virtual Json rate_limited_body() { return {{"title", "Too Many Requests"}}; }
    // The platform's body for a token it does not accept.
    virtual Json invalid_token_body() { return {{"error", {{"code", 190}, {"message", "Invalid OAuth access token."}}}}; }

    // Registers an API read that needs a valid token (bearer header or access_token parameter).
    void api(const std::string& method, const std::string& pattern,
             std::function<Json(const httplib::Request&, const std::string& token)> answer) {
        auto handler = [this, answer](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (apply_fault(req, res)) return;
            std::string token = param(req, "access_token");
            std::string auth = req.get_header_value("Authorization");
            if (auth.rfind("Bearer ", 0) == 0) token = auth.substr(7);
            if (!token_valid(token)) {
                res.status = 401;
                res.set_content(invalid_token_body().dump(), "application/json");
                return;
            }
            res.set_content(answer(req, token).dump(), "application/json");
        };
        if (method == "GET") server_.Get(pattern, handler);
        else if (method == "DELETE") server_.Delete(pattern, handler);
        else server_.Post(pattern, handler);
    }

    static std::string param(const httplib::Request& req, const std::string& name) {
        if (req.has_param(name.c_str())) return req.get_param_value(name.c_str());
        httplib::Params form;
        httplib::detail::parse_query_text(req.body, form);
        auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    }

    httplib::Server server_;

private:
    struct PendingFault {
        Fault fault;
        std::string prefix;
        std::string retry_after;
    };
    struct Code {
        std::string redirect_uri;
        std::string challenge;
    };
    struct Override {
        std::string method;
        std::string path;
        std::string param;
        std::function<void(const httplib::Request&, httplib::Response&)> handler;
    };

    void record(const httplib::Request& req) {
        Seen s{.method = req.method, .path = req.path, .params = {},
               .body = req.body.size() <= 64 * 1024 ? req.body : std::string(), .headers = {}};
        for (const auto& [k, v] : req.params) s.params[k] = v;
        httplib::Params form;
        if (req.body.size() <= 64 * 1024) httplib::detail::parse_query_text(req.body, form);
        for (const auto& [k, v] : form) s.params.emplace(k, v);
        for (const auto& [k, v] : req.headers) {
            std::string name = k;
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            s.headers[name] = v;
        }
        std::lock_guard hold(lock_);
        seen_.push_back(std::move(s));
    }

    bool apply_fault(const httplib::Request& req, httplib::Response& res) {
        PendingFault fault;
        {
            std::lock_guard hold(lock_);
            auto it = std::find_if(faults_.begin(), faults_.end(),
                                   [&](const PendingFault& f) { return req.path.rfind(f.prefix, 0) == 0; });
            if (it == faults_.end()) return false;
            fault = *it;
            faults_.erase(it);
        }
        switch (fault.fault) {
            case Fault::refuse:
                res.status = 403;
                res.set_content(Json{{"error", {{"message", "The user hasn't authorized the application"}}}}.dump(),
                                "application/json");
                return true;
            case Fault::expired_token:
                res.status = 401;
                res.set_content(invalid_token_body().dump(), "application/json");
                return true;
            case Fault::rate_limited:
                res.status = 429;
                if (!fault.retry_after.empty()) res.set_header("Retry-After", fault.retry_after);
                res.set_content(rate_limited_body().dump(), "application/json");
                return true;
            case Fault::server_error:
                res.status = 503;
                res.set_content(R"({"error":"backend_error"})", "application/json");
                return true;
            case Fault::drop_connection:
                // The head promises a body that never comes: the client sees the answer break off.
                res.set_content_provider(64, "application/json",
                                         [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return true;
        }
        return false;
    }

    std::string fresh(const char* prefix) {
        return std::string(prefix) + std::to_string(++counter_) + "-" + settings_.key;
    }

    void authorize(const httplib::Request& req, httplib::Response& res) {
        auto q = [&](const char* name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); };
        std::string redirect = q("redirect_uri");
        bool ok = q(settings_.client_param.c_str()) == settings_.client_id && q("response_type") == "code" &&
                  !redirect.empty() && !q("state").empty() && !q("scope").empty();
        if (settings_.pkce) ok = ok && q("code_challenge_method") == "S256" && q("code_challenge").size() == 43;
        if (!ok) {
            res.status = 400;
            res.set_content("bad authorization request", "text/plain");
            return;
        }
        std::string back = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
        if (refuse_) {
            back += "error=access_denied&error_description=" + httplib::detail::encode_query_param("The user said no") +
                    "&state=" + httplib::detail::encode_query_param(q("state"));
        } else {
            std::string code = fresh("code-");
            {
                std::lock_guard hold(lock_);
                codes_[code] = Code{.redirect_uri = redirect, .challenge = q("code_challenge")};
            }
            back += "code=" + code + "&state=" + httplib::detail::encode_query_param(q("state"));
            if (!settings_.issuer.empty()) back += "&iss=" + httplib::detail::encode_query_param(settings_.issuer);
        }
        res.status = 302;
        res.set_header("Location", back);
    }

    static void refuse_token(httplib::Response& res, const char* error) {
        res.status = 400;
        res.set_content(Json{{"error", error}, {"error_description", "refused by the stand-in"}}.dump(), "application/json");
    }

    // The short-lived token stays valid; the long-lived one is handed out beside it.
    void trade_long_lived(const httplib::Request& req, httplib::Response& res) {
        if (param(req, "grant_type") != settings_.long_lived_grant) return refuse_token(res, "unsupported_grant_type");
        if (param(req, "client_secret") != settings_.client_secret) return refuse_token(res, "invalid_client");
        // Facebook names the app; Instagram knows it from the token.
        if (req.has_param(settings_.client_param.c_str()) && param(req, settings_.client_param) != settings_.client_id)
            return refuse_token(res, "invalid_client");
        if (!token_valid(param(req, settings_.long_lived_param))) {
            res.status = 400;
            res.set_content(invalid_token_body().dump(), "application/json");
            return;
        }
        std::string access = fresh("long-lived-");
        {
            std::lock_guard hold(lock_);
            access_[access] = true;
            handed_out_.push_back(access);
        }
        res.set_content(Json{{"access_token", access}, {"token_type", "bearer"}, {"expires_in", kLongLivedSeconds}}.dump(),
                        "application/json");
    }

    void exchange_token(const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](const char* error) { refuse_token(res, error); };
        if (param(req, settings_.client_param) != settings_.client_id) return refuse("invalid_client");
        if (!settings_.client_secret.empty() && param(req, "client_secret") != settings_.client_secret)
            return refuse("invalid_client");
        std::string grant = param(req, "grant_type");
        std::string refresh;
        if (grant == "authorization_code") {
            std::lock_guard hold(lock_);
            auto it = codes_.find(param(req, "code"));
            if (it == codes_.end() || it->second.redirect_uri != param(req, "redirect_uri")) return refuse("invalid_grant");
            if (settings_.pkce && s256(param(req, "code_verifier")) != it->second.challenge) return refuse("invalid_grant");
            codes_.erase(it);
        } else if (grant == "refresh_token") {
            std::lock_guard hold(lock_);
            if (refresh_.count(param(req, "refresh_token")) == 0) return refuse("invalid_grant");
        } else {
            return refuse("unsupported_grant_type");
        }
        std::string access = fresh("access-");
        refresh = fresh("refresh-");
        {
            std::lock_guard hold(lock_);
            access_[access] = true;
            refresh_.insert(refresh);
            handed_out_.push_back(access);
        }
        res.set_content(token_answer(access, refresh).dump(), "application/json");
    }

    bool token_valid(const std::string& token) {
        std::lock_guard hold(lock_);
        auto it = access_.find(token);
        return it != access_.end() && it->second;
    }

    Settings settings_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> refuse_{false};
    std::atomic<int> counter_{0};
    mutable std::mutex lock_;
    std::deque<PendingFault> faults_;
    std::map<std::string, Code> codes_;
    std::map<std::string, bool> access_;
    std::set<std::string> refresh_;
    std::vector<std::string> handed_out_;
    std::vector<std::string> revoked_;
    std::vector<Seen> seen_;
    std::vector<Override> overrides_;
};

}  // namespace test_support::platforms
