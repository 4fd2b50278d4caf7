// Starts the real mirvane-service on a free port with a fresh data folder for one test, and gives
// the test HTTP clients and the steps of the sign-in flows.
#pragma once

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/sockets.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

namespace service_test {

using Json = nlohmann::json;

// The example of RFC 7636, appendix B.
inline constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
inline constexpr const char* kClientId = "mvn_Q7rWk2Lx9PcT4hZbN8aYeD";
inline constexpr const char* kRedirect = "http://127.0.0.1:5555/callback";
inline constexpr const char* kScope = "openid profile email offline_access api.drive.appfolder";

// A connection to the service on loopback from the address `from` (any 127.x.y.z, so that a test
// can act as many clients); -1 when it could not be made.
inline int connect_from(int port, const char* from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &own.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class RunningService {
public:
    // With `descriptor_limit`, the service may open no more than that many descriptors (soft and
    // hard limit), as on a machine that gives it few; util-linux's prlimit sets it and runs the
    // service in its own place, so the process is still the service's.
    explicit RunningService(std::vector<std::string> extra = {}, int descriptor_limit = 0) {
        std::vector<std::string> argv;
        if (descriptor_limit > 0) argv = {"/usr/bin/prlimit", "--nofile=" + std::to_string(descriptor_limit), "--"};
        for (std::string arg : {std::string(MIRVANE_BIN_DIR) + "/mirvane-service", std::string("--listen"),
                                std::string("127.0.0.1:0"), std::string("--data"), std::string(folder_ / "data")})
            argv.push_back(arg);
        argv.insert(argv.end(), extra.begin(), extra.end());
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        char* no_env[] = {nullptr};
        int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), no_env);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The one line it prints when ready names the port.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + test_support::kWaitGuard;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        first_line_ = line;
        auto colon = line.rfind(':');
        if (line.rfind("mirvane-service listening on http://127.0.0.1:", 0) == 0 && colon != std::string::npos)
            port_ = std::stoi(line.substr(colon + 1));
    }

    ~RunningService() { stop(); }

    // Ends the server as an operator would (SIGTERM), waiting for it to exit.
    void stop() {
        if (pid_ <= 0) return;
        pid_t pid = pid_;
        pid_ = -1;
        ::kill(pid, SIGTERM);
        // The service ends its connections and tasks at once; what can take seconds is the exit
        // itself under the sanitizers (the leak check walks the whole heap) on a busy machine.
        int status = 0;
        if (test_support::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                     "the service to exit after SIGTERM", kStopGuard)) {
            // A clean stop exits 0 (under a sanitizer, a leak or a memory error would not).
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the service ended with " << status;
            return;
        }
        ADD_FAILURE() << "the service did not stop on SIGTERM; its log:\n" << log();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    // Far beyond a slow exit, short of the test's own time-out: what reaches it is a hang.
    static constexpr std::chrono::milliseconds kStopGuard = std::chrono::seconds(60);

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& first_line() const { return first_line_; }
    std::string log_path() const { return folder_ / "service.log"; }
    std::string log() const { return test_support::read_text(log_path()); }

    // How many requests the log shows for a "METHOD /path" line. The service writes a request's
    // line just after its answer has gone out, so a client that has read the answer can be a moment
    // ahead of the log: with `awaited`, the count is read again until it reaches that many.
    int requests(const std::string& line, int awaited = 0) const {
        auto count_now = [&] {
            std::string text = log();
            int count = 0;
            for (auto pos = text.find(line + " "); pos != std::string::npos; pos = text.find(line + " ", pos + 1))
                ++count;
            return count;
        };
        int count = count_now();
        if (count < awaited)
            (void)test_support::wait_until([&] { return (count = count_now()) >= awaited; },
                                           std::to_string(awaited) + " \"" + line + "\" lines in the service's log");
        return count;
    }
    std::string data_dir() const { return folder_ / "data"; }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(10);
        c.set_read_timeout(30);
        c.set_write_timeout(30);
        // Addresses in the tests are written already encoded, as the program sends them.
        c.set_url_encode(false);
        return c;
    }

    void advance_clock(long long seconds) const {
        auto r = client().Post("/test/advance-clock?seconds=" + std::to_string(seconds), "", "text/plain");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
    }

    // Test builds only: the site's configuration document becomes `body` as it stands (empty
    // brings back the real one).
    void set_site_config(const std::string& body, const std::string& content_type = "application/json") const {
        auto r = client().Post("/test/site-config", body, content_type);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 204);
    }

    // Test builds only: the next request to the site path `path` is answered with `status` and
    // the JSON text `body`.
    void answer_once(const std::string& path, int status, const std::string& body = "{}") const {
        auto r = client().Post("/test/site-answer-once?path=" + path + "&status=" + std::to_string(status), body,
                               "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 204);
    }

private:
    test_support::TempFolder folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string first_line_;
};

// Sends raw bytes on one connection and returns everything the server answers until it closes.
// `from` is the client's own address: any of 127.0.0.0/8 stands for another machine. Each read
// and write waits at most `guard_seconds`.
inline std::string raw_exchange(int port, const std::string& bytes, const char* from = nullptr,
                                int guard_seconds = 10) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &own.sin_addr);
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval limit{guard_seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        answer = test_support::read_until_closed(fd);
    }
    ::close(fd);
    return answer;
}

// A connection from `from` with `request` sent but for its last byte.
inline int begin_request(int port, const char* from, const std::string& request) {
    int fd = connect_from(port, from);
    if (fd < 0) return -1;
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, request.data(), request.size() - 1, MSG_NOSIGNAL);
    return fd;
}

// Everything the service answers on `fd` until it closes; closes it.
inline std::string answer_of(int fd) {
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

inline int status_of(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

inline int count_status_lines(const std::string& answer) {
    int count = 0;
    for (std::size_t pos = answer.find("HTTP/1.1 "); pos != std::string::npos; pos = answer.find("HTTP/1.1 ", pos + 1))
        ++count;
    return count;
}

inline Json json_of(const httplib::Result& r) {
    if (!r) return nullptr;
    return Json::parse(r->body, nullptr, false);
}

// application/x-www-form-urlencoded as the program and browsers write it: a space becomes "+".
inline std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto encode = [](const std::string& text) {
        std::string out;
        char hex[4];
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += encode(k) + "=" + encode(v);
    }
    return out;
}

inline httplib::Result post_form(const RunningService& svc, const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& pairs,
                                 httplib::Headers headers = {}) {
    return svc.client().Post(path, headers, form(pairs), "application/x-www-form-urlencoded");
}

inline httplib::Result post_json(const RunningService& svc, const std::string& path, const Json& body) {
    return svc.client().Post(path, body.dump(), "application/json");
}

inline Json signup(const RunningService& svc, const std::string& email, const std::string& password,
                   const std::string& name = "Ann") {
    auto r = post_json(svc, "/api/account/signup",
                       {{"device", "Test box"}, {"deviceId", "urn:uuid:00000000-0000-4000-8000-000000000000"},
                        {"email", email}, {"name", name}, {"password", password}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return json_of(r);
}

// The parameters that the program's authorization address carries.
inline std::string authorize_query(const std::string& challenge = kChallenge, const std::string& method = "S256",
                                   const std::string& redirect = kRedirect) {
    return "/oauth/authorize?" + form({{"response_type", "code"}, {"client_id", kClientId}, {"redirect_uri", redirect},
                                       {"scope", kScope}, {"state", "st4te"}, {"nonce", "n0nce"},
                                       {"code_challenge", challenge}, {"code_challenge_method", method}});
}

struct SignInPage {
    std::string request;
    std::string csrf;
    std::string cookie;  // "name=value"
};

inline std::string hidden(const std::string& html, const std::string& name) {
    std::smatch m;
    std::regex re("name=\"" + name + "\" value=\"([^\"]*)\"");
    return std::regex_search(html, m, re) ? m[1].str() : std::string();
}

inline SignInPage open_sign_in_page(const RunningService& svc) {
    auto r = svc.client().Get(authorize_query());
    EXPECT_TRUE(r && r->status == 200);
    SignInPage page;
    if (!r) return page;
    page.request = hidden(r->body, "request");
    page.csrf = hidden(r->body, "csrf");
    std::string set_cookie = r->get_header_value("set-cookie");
    page.cookie = set_cookie.substr(0, set_cookie.find(';'));
    return page;
}

inline httplib::Result submit_sign_in(const RunningService& svc, const SignInPage& page, const std::string& email,
                                      const std::string& password) {
    return post_form(svc, "/oauth/authorize",
                     {{"request", page.request}, {"csrf", page.csrf}, {"email", email}, {"password", password},
                      {"action", "sign-in"}},
                     {{"Cookie", page.cookie}});
}

// The query of the address the browser is sent back to.
inline httplib::Params callback_params(const httplib::Result& r) {
    httplib::Params params;
    if (!r) return params;
    std::string location = r->get_header_value("location");
    auto q = location.find('?');
    if (q != std::string::npos) httplib::detail::parse_query_text(location.substr(q + 1), params);
    return params;
}

inline std::string param(const httplib::Params& params, const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// The browser half of the sign-in: the page, the password, and the code from the redirect.
inline std::string browser_code(const RunningService& svc, const std::string& email, const std::string& password) {
    auto page = open_sign_in_page(svc);
    auto r = submit_sign_in(svc, page, email, password);
    EXPECT_TRUE(r && r->status == 303) << (r ? r->body : "no answer");
    return param(callback_params(r), "code");
}

inline httplib::Result trade_code(const RunningService& svc, const std::string& code,
                                  const std::string& verifier = kVerifier) {
    return post_form(svc, "/oauth/token",
                     {{"client_id", kClientId}, {"grant_type", "authorization_code"}, {"code", code},
                      {"redirect_uri", kRedirect}, {"code_verifier", verifier}});
}

inline httplib::Result refresh(const RunningService& svc, const std::string& token) {
    return post_form(svc, "/oauth/token",
                     {{"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", token}});
}

// Tokens of a signed-up user who signed in through the browser flow.
inline Json drive_tokens(const RunningService& svc, const std::string& email = "drive@example.com") {
    signup(svc, email, "correct horse");
    auto r = trade_code(svc, browser_code(svc, email, "correct horse"));
    EXPECT_TRUE(r && r->status == 200);
    return json_of(r);
}

inline httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

}  // namespace service_test
