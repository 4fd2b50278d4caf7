// The sign-in gate against guessing: every attempt counts in the account's one budget; attempts that
// present a device token of the account with standing are heard at once on every sign-in surface,
// every other attempt waits out the strict limits of the account and the client address. A new
// password, or the account's deletion, ends every session and token. Time passes on the service's
// test clock.
#include <future>
#include <optional>

#include <sqlite3.h>

#include "service/assistant_steps.hpp"

namespace {

using namespace service_test;

struct Answer {
    int status = 0;
    Json body;
    std::string retry_after;
    std::string set_cookie;
    std::string location;
    std::vector<std::string> cookies;  // every set-cookie, "name=value" alone
    std::string text;                  // the body as sent
};

std::string header_in(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    auto start = head.find_first_not_of(' ', at + 3 + name.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

Answer read_answer(const std::string& raw) {
    Answer answer;
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    auto end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    answer.retry_after = header_in(head, "retry-after");
    answer.set_cookie = header_in(head, "set-cookie");
    answer.location = header_in(head, "location");
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        std::string name = line.substr(0, line.find(':'));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "set-cookie") continue;
        std::string value = line.substr(line.find_first_not_of(' ', name.size() + 1));
        answer.cookies.push_back(value.substr(0, value.find(';')));
    }
    if (end != std::string::npos) {
        answer.text = raw.substr(end + 4);
        answer.body = Json::parse(answer.text, nullptr, false);
    }
    return answer;
}

// How long a request's answer may take: one sign-in in these tests is held on purpose while others
// are made.
constexpr int kAnswerGuard = 60;

// A request from the client address `from`, as a browser or the program sends it.
Answer request_from(const RunningService& svc, const std::string& from, const std::string& method,
                    const std::string& path, const std::string& type = "", const std::string& body = "",
                    const std::vector<std::string>& headers = {}) {
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    for (const auto& h : headers) head += h + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return read_answer(raw_exchange(svc.port(), head + body, from.c_str(), kAnswerGuard));
}

// The value of the cookie `name` among an answer's cookies, or the empty text.
std::string cookie_in(const Answer& answer, const std::string& name) {
    for (const auto& c : answer.cookies)
        if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1);
    return {};
}

// The program's password sign-in from the client address `from`, with the device token it kept.
Answer login_from(const RunningService& svc, const std::string& from, const std::string& email,
                  const std::string& password, const std::optional<std::string>& device_token = std::nullopt) {
    Json body = {{"device", "Test box"}, {"deviceId", "urn:uuid:00000000-0000-4000-8000-000000000000"},
                 {"email", email},       {"name", ""},
                 {"password", password}};
    if (device_token) body["deviceToken"] = *device_token;
    std::string text = body.dump();
    return read_answer(raw_exchange(svc.port(),
                                    "POST /api/account/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/json\r\nContent-Length: " +
                                        std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text,
                                    from.c_str(), kAnswerGuard));
}

// The service's test clock moved on, over a bare connection: the harness's client costs more to
// set up than this whole request, and the long test moves the clock hundreds of times.
void advance(const RunningService& svc, int seconds) {
    std::string answer = raw_exchange(svc.port(), "POST /test/advance-clock?seconds=" + std::to_string(seconds) +
                                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                                      "Connection: close\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

std::string token_of(const Answer& answer) {
    return answer.body.is_object() ? answer.body.value("deviceToken", std::string()) : std::string();
}

constexpr const char* kOwner = "owner@example.com";
constexpr const char* kPassword = "correct horse";

TEST(SignInGate, WhatADeviceTokenLetsThroughAnAddressShutOutOfTheAccount) {
    enum class Token { none, own, other_account, tampered, expired };
    struct Case {
        const char* what;
        Token token;
        int status;
    };
    const Case cases[] = {
        {"the account's own token", Token::own, 200},
        {"no token", Token::none, 429},
        {"a token of another account", Token::other_account, 429},
        {"a token with one character changed", Token::tampered, 429},
        {"the account's token after it expired", Token::expired, 429},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService svc;
        ASSERT_GT(svc.port(), 0);
        std::string own = signup(svc, kOwner, kPassword).value("deviceToken", "");
        std::string other = signup(svc, "other@example.com", kPassword).value("deviceToken", "");
        ASSERT_FALSE(own.empty());
        ASSERT_NE(own, other);
        std::optional<std::string> presented;
        switch (c.token) {
            case Token::none: break;
            case Token::own: presented = own; break;
            case Token::other_account: presented = other; break;
            case Token::tampered:
                presented = own;
                presented->back() = presented->back() == 'A' ? 'B' : 'A';
                break;
            case Token::expired:
                presented = own;
                svc.advance_clock(181LL * 24 * 3600);
                break;
        }
        // Someone on the owner's network uses up that address's five tries at the account.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess").status, 401);
        Answer owner = login_from(svc, "127.0.0.2", kOwner, kPassword, presented);
        EXPECT_EQ(owner.status, c.status) << owner.body.dump();
        // A sign-in hands out a fresh token of the account.
        if (c.status == 200) {
            EXPECT_FALSE(token_of(owner).empty());
            EXPECT_NE(token_of(owner), own);
        }
    }
}

TEST(SignInGate, FiftyAddressesGuessingForAnHourNeverHoldUpTheOwnerWithADeviceToken) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    std::string token = signup(svc, kOwner, kPassword).value("deviceToken", "");
    ASSERT_FALSE(token.empty());

    constexpr int kAttackers = 50;
    constexpr int kStep = 5;       // simulated seconds between the attackers' rounds
    constexpr int kPerRound = 5;   // addresses that guess in each round, in turn: all 50 in ten rounds
    int guesses_heard = 0, owner_sign_ins = 0;
    for (int round = 0; round < 3600 / kStep; ++round) {
        // The owner turns up now and then, at a different point of the round each time, on the
        // network of one of the attackers.
        int owner_after = round % 30 == 7 ? round % kPerRound : -1;
        for (int i = 0; i < kPerRound; ++i) {
            std::string from = "127.0.1." + std::to_string((round * kPerRound + i) % kAttackers + 1);
            Answer guess = login_from(svc, from, kOwner, "guess " + std::to_string(round));
            if (guess.status == 401) {
                ++guesses_heard;
            } else {
                ASSERT_EQ(guess.status, 429) << guess.body.dump();
            }
            if (i == owner_after) {
                Answer owner = login_from(svc, from, kOwner, kPassword, token);
                ASSERT_EQ(owner.status, 200) << "round " << round << ": " << owner.body.dump();
                token = token_of(owner);
                ++owner_sign_ins;
            }
        }
        advance(svc, kStep);
    }
    EXPECT_EQ(owner_sign_ins, 24);
    // Ten at once, then one each 30 s, as the limits promise.
    EXPECT_LE(guesses_heard, 10 + 3600 / 30 + 1);
    RecordProperty("guesses_heard_in_an_hour", guesses_heard);
    std::printf("guesses heard in an hour from %d addresses: %d\n", kAttackers, guesses_heard);
}

TEST(SignInGate, AnOwnerWithoutATokenBehindAnAttackedAddressIsToldTheWaitAndGetsInAfterIt) {
    struct Case {
        const char* what;
        int accounts_guessed;  // wrong passwords from the owner's address, at this many other accounts
        int owner_guesses;     // and at the owner's own account
        const char* sentence;
    };
    const Case cases[] = {
        {"five wrong passwords at the account from the owner's address", 0, 5,
         "Too many sign-in attempts. Try again in 15 minutes."},
        {"twenty wrong passwords at other accounts from the owner's address", 20, 0,
         "Too many sign-in attempts. Try again in 1 minute."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService svc;
        ASSERT_GT(svc.port(), 0);
        signup(svc, kOwner, kPassword);
        for (int i = 0; i < c.accounts_guessed; ++i)
            EXPECT_EQ(login_from(svc, "127.0.0.2", "x" + std::to_string(i) + "@example.com", "guess").status, 401);
        for (int i = 0; i < c.owner_guesses; ++i)
            EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess").status, 401);
        Answer held = login_from(svc, "127.0.0.2", kOwner, kPassword);
        ASSERT_EQ(held.status, 429);
        EXPECT_EQ(held.body.value("error", ""), c.sentence);
        long long wait = std::atoll(held.retry_after.c_str());
        ASSERT_GT(wait, 0);
        svc.advance_clock(wait);
        EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, kPassword).status, 200);
    }
}

TEST(SignInGate, ADeviceTokenLosesItsStandingForAnHourAfterTwoWrongPasswordsAndBindsNoOtherClient) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    std::string token = signup(svc, kOwner, kPassword).value("deviceToken", "");
    // Someone on the owner's network shuts that address out of the account.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess").status, 401);
    // The token is heard there all the same, but two wrong passwords take its standing: from then
    // on it waits like any other attempt from that address.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "typo", token).status, 401);
    Answer held = login_from(svc, "127.0.0.2", kOwner, kPassword, token);
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.body.value("error", ""), "Too many sign-in attempts. Try again in 15 minutes.");
    // A client elsewhere without it is not held up by it.
    EXPECT_EQ(login_from(svc, "127.0.0.3", kOwner, kPassword).status, 200);
    // An hour later the token has its standing back, though the address is shut out again.
    svc.advance_clock(3600);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess").status, 401);
    EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, kPassword, token).status, 200);
}

TEST(SignInGate, AnAccountKeepsOnlyItsFiveLatestDeviceTokens) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    std::vector<std::string> tokens = {signup(svc, kOwner, kPassword).value("deviceToken", "")};
    // Five more sign-ins from clients without a token: the sixth token ends the first.
    for (int i = 0; i < 5; ++i) tokens.push_back(token_of(login_from(svc, "127.0.0.3", kOwner, kPassword)));
    for (const auto& t : tokens) ASSERT_FALSE(t.empty());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess").status, 401);
    struct Case {
        std::size_t token;
        int status;
    };
    // In this order: a sign-in with a token replaces that token and ends no other.
    const Case cases[] = {{0, 429}, {1, 200}, {5, 200}, {2, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE("token " + std::to_string(c.token));
        Answer answer = login_from(svc, "127.0.0.2", kOwner, kPassword, tokens[c.token]);
        EXPECT_EQ(answer.status, c.status) << answer.body.dump();
    }
}

TEST(SignInGate, TheBrowserSignInPageKeepsTheDeviceTokenInACookie) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    signup(svc, kOwner, kPassword);
    auto page = open_sign_in_page(svc);
    auto r = submit_sign_in(svc, page, kOwner, kPassword);
    ASSERT_TRUE(r && r->status == 303);
    std::string device;
    for (const auto& [name, value] : r->headers)
        if (name == "set-cookie" && value.rfind("mvn_device=", 0) == 0) device = value;
    ASSERT_FALSE(device.empty());
    EXPECT_NE(device.find("; HttpOnly"), std::string::npos) << device;
    EXPECT_NE(device.find("; SameSite=Lax"), std::string::npos) << device;
    EXPECT_EQ(device.find("; Secure"), std::string::npos) << "the test service is plain http: " << device;
    std::string cookie = device.substr(0, device.find(';'));

    // The page from a shut-out address: refused without the cookie, heard with it.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.1", kOwner, "guess").status, 401);
    auto again = open_sign_in_page(svc);
    auto refused = submit_sign_in(svc, again, kOwner, kPassword);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    auto heard = post_form(svc, "/oauth/authorize",
                           {{"request", again.request}, {"csrf", again.csrf}, {"email", kOwner},
                            {"password", kPassword}, {"action", "sign-in"}},
                           {{"Cookie", again.cookie + "; " + cookie}});
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->status, 303) << heard->body;
}

// The four places where a password signs in: the program's API, the program's sign-in page, the
// site's own sign-in and the assistants' approval page.
enum class Surface { api, program_page, site_page, approval_page };

struct SignedIn {
    int status = 0;     // 200 (the API) or 303 (a page) when signed in
    std::string token;  // the device token the answer hands out
    std::string text;
    Answer answer;
};

// The owner's password on `surface` from the client address `from`, with the device token
// `token` as that surface's client keeps it: in the API's body, in a browser's cookie.
// `assistant` names the client whose approval page is used.
SignedIn sign_in_on(const RunningService& svc, Surface surface, const std::string& from, const std::string& password,
                    const std::string& token, const std::string& assistant = "") {
    std::string device = token.empty() ? std::string() : "mvn_device=" + token;
    auto with_device = [&](std::string cookie) { return device.empty() ? cookie : cookie + "; " + device; };
    Answer answer;
    switch (surface) {
        case Surface::api: {
            answer = login_from(svc, from, kOwner, password, token.empty() ? std::nullopt : std::optional(token));
            return {answer.status, token_of(answer), answer.text, answer};
        }
        case Surface::program_page: {
            auto page = open_sign_in_page(svc);
            answer = request_from(svc, from, "POST", "/oauth/authorize", "application/x-www-form-urlencoded",
                                  form({{"request", page.request}, {"csrf", page.csrf}, {"email", kOwner},
                                        {"password", password}, {"action", "sign-in"}}),
                                  {"Cookie: " + with_device(page.cookie)});
            break;
        }
        case Surface::site_page: {
            std::vector<std::string> headers = {"Origin: " + svc.base()};
            if (!device.empty()) headers.push_back("Cookie: " + device);
            answer = request_from(svc, from, "POST", "/account/sign-in", "application/x-www-form-urlencoded",
                                  form({{"email", kOwner}, {"password", password}}), headers);
            break;
        }
        case Surface::approval_page: {
            AssistantAsk ask{.client_id = assistant};
            auto page = svc.client().Get(assistant_authorize_path(svc, ask));
            if (!page || page->status != 200) return {};
            std::string set_cookie = page->get_header_value("set-cookie");
            answer = request_from(svc, from, "POST", "/oauth/consent", "application/x-www-form-urlencoded",
                                  form({{"request", hidden(page->body, "request")}, {"csrf", hidden(page->body, "csrf")},
                                        {"action", "allow"}, {"email", kOwner}, {"password", password}}),
                                  {"Cookie: " + with_device(set_cookie.substr(0, set_cookie.find(';'))),
                                   "Origin: " + svc.base()});
            break;
        }
    }
    return {answer.status, cookie_in(answer, "mvn_device"), answer.text, answer};
}

bool signed_in(const SignedIn& s) { return s.status == 200 || s.status == 303; }

TEST(SignInGate, WhileAddressesGuessTheOwnersDeviceSignsInOnEverySurface) {
    struct Case {
        const char* what;
        Surface surface;
    };
    const Case cases[] = {
        {"the program's API", Surface::api},
        {"the program's sign-in page", Surface::program_page},
        {"the site's sign-in page", Surface::site_page},
        {"an assistant's approval page", Surface::approval_page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService svc;
        ASSERT_GT(svc.port(), 0);
        std::string token = signup(svc, kOwner, kPassword).value("deviceToken", "");
        std::string assistant = register_assistant(svc);
        // Someone on the owner's network shuts that address out of the account, and eight more
        // addresses guess until every attempt at the account is spaced.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess").status, 401);
        int heard = 0;
        for (int i = 0; i < 16; ++i)
            heard += login_from(svc, "127.0.1." + std::to_string(i % 8 + 1), kOwner, "guess").status == 401;
        ASSERT_EQ(heard, 5);
        // Without the device's token the owner is held up on this surface like everyone else.
        SignedIn without = sign_in_on(svc, c.surface, "127.0.0.2", kPassword, "", assistant);
        EXPECT_EQ(without.status, 429) << without.text;
        // With it the owner gets in, and is handed a fresh token that gets in again at once.
        for (int i = 0; i < 2; ++i) {
            SignedIn with = sign_in_on(svc, c.surface, "127.0.0.2", kPassword, token, assistant);
            EXPECT_TRUE(signed_in(with)) << with.status << " " << with.text;
            EXPECT_FALSE(with.token.empty());
            EXPECT_NE(with.token, token);
            token = with.token;
        }
    }
}

TEST(SignInGate, ANewPasswordOrTheAccountsDeletionEndsEverySessionAndTokenOfTheAccount) {
    enum class End { reset, deletion };
    struct Case {
        const char* what;
        End end;
        const char* password_after;
    };
    const Case cases[] = {
        {"a new password through the reset link", End::reset, "new password"},
        {"the account deleted (and the address signed up again)", End::deletion, kPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService svc;
        ASSERT_GT(svc.port(), 0);
        // Every kind of session the account can have: the program's site session and device token,
        // its account-service tokens and a code not yet traded, an assistant's tokens and the
        // browser session that approved it.
        Json site = signup(svc, kOwner, kPassword);
        std::string device = site.value("deviceToken", "");
        Json program = json_of(trade_code(svc, browser_code(svc, kOwner, kPassword)));
        std::string untraded = browser_code(svc, kOwner, kPassword);
        AssistantAsk ask{.client_id = register_assistant(svc)};
        auto approved = answer_approval(svc, ask, kOwner, kPassword);
        ASSERT_TRUE(approved && approved->status == 303);
        std::string browser;
        for (const auto& [name, value] : approved->headers)
            if (name == "set-cookie" && value.rfind("mv_site=", 0) == 0) browser = value.substr(0, value.find(';'));
        Json assistant = json_of(assistant_exchange(svc, ask.client_id, param(callback_params(approved), "code")));
        ASSERT_FALSE(device.empty());
        ASSERT_FALSE(untraded.empty());
        ASSERT_FALSE(browser.empty());
        ASSERT_TRUE(program.contains("refresh_token") && assistant.contains("refresh_token"));
        auto signed_in_page = [&](const std::string& path) {
            auto r = svc.client().Get(path, {{"Cookie", browser}});
            return r && r->body.find("Signed in as") != std::string::npos;
        };
        ASSERT_TRUE(signed_in_page("/account"));

        if (c.end == End::reset) {
            ASSERT_EQ(post_json(svc, "/api/account/forgot", {{"email", kOwner}})->status, 200);
            std::smatch m;
            std::string log = svc.log();
            ASSERT_TRUE(std::regex_search(log, m, std::regex("/account/reset\\?token=([A-Za-z0-9_-]+)")));
            auto changed = post_form(svc, "/account/reset", {{"token", m[1].str()}, {"password", c.password_after}});
            ASSERT_TRUE(changed && changed->status == 200);
        } else {
            auto gone = svc.client().Delete("/api/account/me", bearer(site["access_token"]));
            ASSERT_TRUE(gone && gone->status == 204);
            signup(svc, kOwner, c.password_after);
        }

        EXPECT_FALSE(signed_in_page("/account")) << "the browser's site session";
        EXPECT_FALSE(signed_in_page(assistant_authorize_path(svc, ask))) << "the approval page's session";
        EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", site["refresh_token"]}})->status, 401);
        EXPECT_EQ(refresh(svc, program["refresh_token"])->status, 400);
        EXPECT_EQ(svc.client().Get("/api/apps/v1/drive/usage", bearer(program["access_token"]))->status, 401);
        EXPECT_EQ(trade_code(svc, untraded)->status, 400) << "a code given before";
        EXPECT_EQ(assistant_refresh(svc, ask.client_id, assistant["refresh_token"])->status, 400);
        auto mcp = svc.client().Post("/mcp", bearer(assistant["access_token"]),
                                     R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
        EXPECT_EQ(mcp->status, 401);
        // The old device token no longer lets its holder past an address shut out of the account.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess").status, 401);
        EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, c.password_after, device).status, 429) << "the device token";
    }
}

// Holds the service's next password sign-in just after its password is found right, where a new
// password or the account's deletion may land before the sign-in writes what it grants; until
// released, and at the latest when this ends.
class HeldSignIn {
public:
    explicit HeldSignIn(const RunningService& svc) : svc_(svc) {
        auto r = svc_.client().Post("/test/hold-sign-in", "", "text/plain");
        EXPECT_TRUE(r && r->status == 200);
    }
    ~HeldSignIn() { release(); }
    HeldSignIn(const HeldSignIn&) = delete;
    HeldSignIn& operator=(const HeldSignIn&) = delete;

    // Whether a sign-in waits there now; the service gives up waiting for one after a minute.
    bool held() const {
        auto client = svc_.client();
        client.set_read_timeout(90);
        auto r = client.Post("/test/await-held-sign-in", "", "text/plain");
        return r && r->status == 200;
    }
    void release() const { svc_.client().Post("/test/release-sign-in", "", "text/plain"); }

private:
    const RunningService& svc_;
};

// The code in the query of the address an answer sends the browser to, or the empty text.
std::string code_in(const Answer& answer) {
    httplib::Params params;
    auto q = answer.location.find('?');
    if (q != std::string::npos) httplib::detail::parse_query_text(answer.location.substr(q + 1), params);
    return param(params, "code");
}

TEST(SignInGate, ASignInWhosePasswordIsReplacedOrDeletedDuringItsCheckGetsNothingThatWorks) {
    enum class End { reset, deletion };
    struct Case {
        const char* what;
        End end;
        Surface surface;
        bool by_session = false;  // the approval page, by a browser already signed in to the site
    };
    const Case cases[] = {
        {"a reset during the program's API sign-in", End::reset, Surface::api},
        {"a reset during the program's sign-in page", End::reset, Surface::program_page},
        {"a reset during the site's sign-in page", End::reset, Surface::site_page},
        {"a reset during an assistant's approval page", End::reset, Surface::approval_page},
        {"the deletion during the program's API sign-in", End::deletion, Surface::api},
        {"the deletion during the program's sign-in page", End::deletion, Surface::program_page},
        {"the deletion during the site's sign-in page", End::deletion, Surface::site_page},
        {"the deletion during an assistant's approval page", End::deletion, Surface::approval_page},
        {"a reset during an approval by the site's session", End::reset, Surface::approval_page, true},
        {"the deletion during an approval by the site's session", End::deletion, Surface::approval_page, true},
    };
    constexpr const char* kNewPassword = "new password";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService svc;
        ASSERT_GT(svc.port(), 0);
        Json site = signup(svc, kOwner, kPassword);
        std::string assistant = register_assistant(svc);
        std::string browser;
        if (c.by_session) {
            SignedIn on_site = sign_in_on(svc, Surface::site_page, "127.0.0.1", kPassword, "");
            browser = cookie_in(on_site.answer, "mv_site");
            ASSERT_FALSE(browser.empty()) << on_site.text;
        }
        auto sign_in = [&] {
            if (!c.by_session) return sign_in_on(svc, c.surface, "127.0.0.1", kPassword, "", assistant);
            auto r = answer_approval(svc, AssistantAsk{.client_id = assistant}, "", "", "allow", "mv_site=" + browser);
            SignedIn approval;
            if (r) {
                approval.status = approval.answer.status = r->status;
                approval.text = approval.answer.text = r->body;
                approval.answer.location = r->get_header_value("location");
            }
            return approval;
        };

        // The old password (or the browser's session) is found good; before the sign-in writes
        // anything, the account's password is replaced through a reset link, or the account is
        // deleted.
        SignedIn late;
        {
            HeldSignIn hold(svc);
            auto signing_in = std::async(std::launch::async, sign_in);
            bool held = hold.held();
            EXPECT_TRUE(held);
            if (held && c.end == End::reset) {
                EXPECT_EQ(post_json(svc, "/api/account/forgot", {{"email", kOwner}})->status, 200);
                std::smatch m;
                std::string log = svc.log();
                EXPECT_TRUE(std::regex_search(log, m, std::regex("/account/reset\\?token=([A-Za-z0-9_-]+)")));
                auto changed = post_form(svc, "/account/reset", {{"token", m.size() > 1 ? m[1].str() : ""},
                                                                 {"password", kNewPassword}});
                EXPECT_TRUE(changed && changed->status == 200);
            } else if (held) {
                auto gone = svc.client().Delete("/api/account/me", bearer(site["access_token"]));
                EXPECT_TRUE(gone && gone->status == 204);
            }
            hold.release();
            late = signing_in.get();
        }

        // The sign-in is refused as a wrong password is, and nothing it might have written works.
        EXPECT_EQ(late.status, 401) << late.text;
        EXPECT_NE(late.text.find("That email and password do not match."), std::string::npos) << late.text;
        std::string session = cookie_in(late.answer, "mv_site");
        if (!session.empty()) {
            auto page = svc.client().Get("/account", {{"Cookie", "mv_site=" + session}});
            EXPECT_FALSE(page && page->body.find("Signed in as") != std::string::npos) << "the site's session";
        }
        std::string refresh_token = late.answer.body.is_object() ? late.answer.body.value("refresh_token", "") : "";
        if (!refresh_token.empty()) {
            EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", refresh_token}})->status, 401)
                << "the program's site tokens";
        }
        if (std::string code = code_in(late.answer); !code.empty()) {
            auto traded = c.surface == Surface::approval_page ? assistant_exchange(svc, assistant, code)
                                                              : trade_code(svc, code);
            EXPECT_EQ(traded->status, 400) << "the code: " << traded->body;
        }

        // The owner signs in on the same surface with the password the account has now.
        if (c.end == End::reset) {
            SignedIn again = sign_in_on(svc, c.surface, "127.0.0.1", kNewPassword, "", assistant);
            EXPECT_TRUE(signed_in(again)) << again.status << " " << again.text;
        }
    }
}

TEST(SignInGate, GuessesHeardAtAnAccountStayWithinItsBudgetWhateverTokensTheGuesserHolds) {
    enum class Held { before_reset, copied };
    struct Case {
        const char* what;
        Held held;
    };
    const Case cases[] = {
        {"ten tokens taken with the password before the owner set a new one", Held::before_reset},
        {"four live tokens of the account, copied from its devices", Held::copied},
    };
    constexpr int kMinutes = 15;
    constexpr int kStep = 15;  // simulated seconds between the guesser's rounds
    // Ten at once, then one every 30 s, and two for each of the account's five tokens.
    constexpr int kBudget = 10 + kMinutes * 2 + 5 * 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService svc;
        ASSERT_GT(svc.port(), 0);
        std::string password = kPassword;
        std::string owner = signup(svc, kOwner, password).value("deviceToken", "");
        std::vector<std::string> held;
        if (c.held == Held::before_reset) {
            for (int i = 0; i < 10; ++i)
                held.push_back(token_of(login_from(svc, "127.0.2." + std::to_string(i + 1), kOwner, password)));
            ASSERT_EQ(post_json(svc, "/api/account/forgot", {{"email", kOwner}})->status, 200);
            std::smatch m;
            std::string log = svc.log();
            ASSERT_TRUE(std::regex_search(log, m, std::regex("/account/reset\\?token=([A-Za-z0-9_-]+)")));
            password = "new password";
            ASSERT_EQ(post_form(svc, "/account/reset", {{"token", m[1].str()}, {"password", password}})->status, 200);
            owner = token_of(login_from(svc, "127.0.0.9", kOwner, password));
        } else {
            for (int i = 0; i < 4; ++i) held.push_back(token_of(login_from(svc, "127.0.0.9", kOwner, password)));
        }
        for (const auto& t : held) ASSERT_FALSE(t.empty());
        ASSERT_FALSE(owner.empty());

        int heard = 0, attempt = 0;
        for (int round = 0; round < kMinutes * 60 / kStep; ++round) {
            // Each round one guess with the next token the guesser holds and one without, each from
            // the next of twenty addresses.
            for (int i = 0; i < 2; ++i, ++attempt) {
                std::optional<std::string> token;
                if (i == 0) token = held[static_cast<std::size_t>(attempt / 2) % held.size()];
                std::string from = "127.0.1." + std::to_string(attempt % 20 + 1);
                Answer guess = login_from(svc, from, kOwner, "guess " + std::to_string(attempt), token);
                if (guess.status == 401) {
                    ++heard;
                } else {
                    ASSERT_EQ(guess.status, 429) << guess.body.dump();
                }
            }
            // The owner's device signs in every five minutes, on one of the guessers' networks.
            if (round % 20 == 19) {
                Answer signed_in = login_from(svc, "127.0.1.7", kOwner, password, owner);
                ASSERT_EQ(signed_in.status, 200) << "round " << round << ": " << signed_in.body.dump();
                owner = token_of(signed_in);
            }
            advance(svc, kStep);
        }
        std::printf("%s: %d guesses heard in %d minutes\n", c.what, heard, kMinutes);
        EXPECT_LE(heard, kBudget);
    }
}

TEST(SignInGate, ADatabaseFromBeforeDeviceTokensWereRecordedKeepsWorking) {
    RunningService first;
    ASSERT_GT(first.port(), 0);
    Json site = signup(first, kOwner, kPassword);
    std::string data = first.data_dir();
    first.stop();
    {
        // As an older service left it: no password generations and no records of device tokens.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data + "/service.sqlite3").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(db, "ALTER TABLE users DROP COLUMN password_generation; DROP TABLE device_tokens;", nullptr,
                              nullptr, &error);
        std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    RunningService second({"--data", data});
    ASSERT_GT(second.port(), 0);
    EXPECT_EQ(post_json(second, "/api/account/refresh", {{"refreshToken", site["refresh_token"]}})->status, 200);
    // A token from before is not on record and counts as none; the next sign-in gives one that is.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(second, "127.0.0.2", kOwner, "guess").status, 401);
    EXPECT_EQ(login_from(second, "127.0.0.2", kOwner, kPassword, site.value("deviceToken", "")).status, 429);
    std::string token = token_of(login_from(second, "127.0.0.3", kOwner, kPassword));
    EXPECT_EQ(login_from(second, "127.0.0.2", kOwner, kPassword, token).status, 200);
}

}  // namespace
