// The attempt limits and one-time links of the web site and the account service under parallel
// and hostile use: sign-in, sign-up, password reset and the JSON routes.
#include <atomic>
#include <map>
#include <mutex>

#include "service/service_harness.hpp"

namespace {

using namespace service_test;

std::string json_post_bytes(const std::string& path, const Json& body, const std::string& type = "application/json") {
    std::string text = body.dump();
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

int status_of(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// A sign-in to the web site from the client address `from`.
int login_from(const RunningService& svc, const char* from, const std::string& email, const std::string& password) {
    return status_of(raw_exchange(svc.port(), json_post_bytes("/api/account/login", {{"email", email}, {"password", password}}),
                                  from));
}

// Runs `count` copies of `attempt` at once and counts the statuses they answered.
template <class Attempt>
std::map<int, int> in_parallel(int count, Attempt attempt) {
    std::map<int, int> statuses;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] {
            int status = attempt();
            std::lock_guard hold(lock);
            ++statuses[status];
        });
    for (auto& t : threads) t.join();
    return statuses;
}

std::vector<std::string> reset_links(const RunningService& svc) {
    std::vector<std::string> links;
    std::string log = svc.log();
    std::regex link("/account/reset\\?token=([A-Za-z0-9_-]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), link); it != std::sregex_iterator(); ++it)
        links.push_back((*it)[1].str());
    return links;
}

TEST(AttemptLimits, ParallelWrongPasswordsGetNoMoreTriesThanTheLimit) {
    RunningService svc;
    signup(svc, "race@example.com", "correct horse");
    auto statuses = in_parallel(40, [&] { return login_from(svc, nullptr, "race@example.com", "wrong"); });
    EXPECT_EQ(statuses[401], 5);
    EXPECT_EQ(statuses[429], 35);
}

TEST(AttemptLimits, OthersFailingNeverLockTheOwnerOut) {
    RunningService svc;
    signup(svc, "owner@example.com", "correct horse");
    // Someone elsewhere exhausts their own tries at the owner's account; the owner still gets in.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from(svc, "127.0.0.2", "owner@example.com", "guess"), 401);
    EXPECT_EQ(login_from(svc, "127.0.0.2", "owner@example.com", "correct horse"), 429);
    EXPECT_EQ(login_from(svc, "127.0.0.1", "owner@example.com", "correct horse"), 200);

    // Ten failures from many addresses only space the account's attempts out, by seconds.
    for (int i = 3; i < 8; ++i) {
        std::string from = "127.0.0." + std::to_string(i);
        EXPECT_EQ(login_from(svc, from.c_str(), "owner@example.com", "guess"), 401) << from;
    }
    EXPECT_EQ(login_from(svc, "127.0.0.1", "owner@example.com", "correct horse"), 429);
    svc.advance_clock(30);
    EXPECT_EQ(login_from(svc, "127.0.0.1", "owner@example.com", "correct horse"), 200);

    // Twenty failures from one machine at other accounts slow, not shut out, its other users.
    for (int i = 0; i < 20; ++i)
        login_from(svc, "127.0.0.20", "x" + std::to_string(i) + "@example.com", "no");
    EXPECT_EQ(login_from(svc, "127.0.0.20", "owner@example.com", "correct horse"), 429);
    svc.advance_clock(30);
    EXPECT_EQ(login_from(svc, "127.0.0.20", "owner@example.com", "correct horse"), 200);
}

TEST(AttemptLimits, AResetLinkWorksOnceEvenInParallel) {
    RunningService svc;
    signup(svc, "reset@example.com", "old password");
    ASSERT_EQ(post_json(svc, "/api/account/forgot", {{"email", "reset@example.com"}})->status, 200);
    auto links = reset_links(svc);
    ASSERT_EQ(links.size(), 1u);
    std::atomic<int> n{0};
    // As many at once as one address may have waiting for a password worker: more would rightly be
    // told 429 whenever the workers are slow to take the first ones.
    auto statuses = in_parallel(8, [&] {
        std::string password = "new password " + std::to_string(n++);
        auto r = post_form(svc, "/account/reset", {{"token", links[0]}, {"password", password}});
        return r ? r->status : 0;
    });
    std::string seen;
    for (const auto& [status, count] : statuses) seen += " " + std::to_string(count) + " x " + std::to_string(status);
    EXPECT_EQ(statuses[200], 1) << seen << "\n" << svc.log();
    EXPECT_EQ(statuses[400], 7) << seen << "\n" << svc.log();
}

TEST(AttemptLimits, AskingAgainKeepsEarlierResetLinksAndIsLimited) {
    RunningService svc;
    signup(svc, "forgot@example.com", "old password");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post_json(svc, "/api/account/forgot", {{"email", "forgot@example.com"}})->status, 200);
    // Three links an hour; the first still works after the later ones were made.
    auto links = reset_links(svc);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(post_form(svc, "/account/reset", {{"token", links[0]}, {"password", "new password"}})->status, 200);
    // Using one spends them all.
    EXPECT_EQ(post_form(svc, "/account/reset", {{"token", links[2]}, {"password", "other password"}})->status, 400);
    svc.advance_clock(3600);
    EXPECT_EQ(post_json(svc, "/api/account/forgot", {{"email", "forgot@example.com"}})->status, 200);
    EXPECT_EQ(reset_links(svc).size(), 4u);
}

TEST(AttemptLimits, SignUpForAKnownAddressIsASignInAndIsLimitedPerAddress) {
    RunningService svc;
    signup(svc, "known@example.com", "correct horse");
    // A sign-up for a known address is a sign-in: the same refusal as a wrong password, which tells
    // the asker that the address has an account...
    auto again = post_json(svc, "/api/account/signup", {{"email", "known@example.com"}, {"password", "other words"}});
    EXPECT_EQ(again->status, 401);
    EXPECT_EQ(json_of(again)["error"], "That email and password do not match.");
    // ...and the owner's own password simply signs them in.
    auto owner = post_json(svc, "/api/account/signup", {{"email", "known@example.com"}, {"password", "correct horse"}});
    ASSERT_EQ(owner->status, 200);
    EXPECT_EQ(json_of(owner)["user"]["email"], "known@example.com");

    // Twenty sign-ups an hour from one address (the three above count).
    for (int i = 0; i < 17; ++i) signup(svc, "new" + std::to_string(i) + "@example.com", "long enough");
    auto refused = post_json(svc, "/api/account/signup", {{"email", "late@example.com"}, {"password", "long enough"}});
    EXPECT_EQ(refused->status, 429);
    EXPECT_TRUE(json_of(refused)["error"].is_string());
    EXPECT_EQ(status_of(raw_exchange(svc.port(),
                                     json_post_bytes("/api/account/signup",
                                                     {{"email", "late@example.com"}, {"password", "long enough"}}),
                                     "127.0.0.2")),
              200);
}

TEST(AttemptLimits, JsonRoutesTakeOnlyJson) {
    RunningService svc;
    signup(svc, "json@example.com", "correct horse");
    Json body = {{"email", "json@example.com"}, {"password", "correct horse"}};
    struct Case {
        const char* path;
        const char* type;
        int status;
    };
    const Case cases[] = {
        {"/api/account/login", "text/plain", 415},
        {"/api/account/login", "application/x-www-form-urlencoded", 415},
        {"/api/account/login", "multipart/form-data; boundary=x", 415},
        {"/api/account/forgot", "text/plain;charset=UTF-8", 415},
        {"/api/relay/pair", "text/plain", 415},
        {"/api/account/login", "Application/JSON; charset=utf-8", 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_of(raw_exchange(svc.port(), json_post_bytes(c.path, body, c.type))), c.status)
            << c.path << " " << c.type;
}

}  // namespace
