// The sign-in gate against guessing: attempts that present the account's device token are judged
// by that token alone, every other attempt shares the strict limits of the account and the client
// address. Time passes on the service's test clock.
#include <optional>

#include "service/service_harness.hpp"

namespace {

using namespace service_test;

struct Answer {
    int status = 0;
    Json body;
    std::string retry_after;
    std::string set_cookie;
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
    if (end != std::string::npos) answer.body = Json::parse(raw.substr(end + 4), nullptr, false);
    return answer;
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
                                    from.c_str()));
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
    EXPECT_LE(guesses_heard, 200);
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

TEST(SignInGate, ADeviceTokenIsLimitedOnItsOwnAndBindsNoOtherClient) {
    RunningService svc;
    ASSERT_GT(svc.port(), 0);
    std::string token = signup(svc, kOwner, kPassword).value("deviceToken", "");
    // Ten wrong passwords with the token use up its own tries: the token is shut out for the
    // window, while a client without it, elsewhere, is not held up at all.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", kOwner, "guess", token).status, 401);
    Answer held = login_from(svc, "127.0.0.2", kOwner, kPassword, token);
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.body.value("error", ""), "Too many sign-in attempts. Try again in 15 minutes.");
    EXPECT_EQ(login_from(svc, "127.0.0.3", kOwner, kPassword).status, 200);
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

}  // namespace
