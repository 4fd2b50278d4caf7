// The loopback listener as a browser sees it: stray requests keep it listening; the sign-in's
// answer, a refusal or the time limit end the wait.
#include "net/loopback.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "service/service_harness.hpp"

namespace {

using mirvane_lib::AppError;
using mirvane_lib::LoopbackListener;

struct Wait {
    std::uint16_t port;
    std::future<mirvane_lib::Result<std::string>> result;
};

Wait start_wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto bound = mirvane_lib::loopback_bind();
    EXPECT_TRUE(bound.ok());
    std::uint16_t port = bound->port();
    auto result = std::async(std::launch::async, [listener = std::move(bound.value()), limit]() mutable {
        return mirvane_lib::loopback_wait_callback(std::move(listener), "st-1", "http://127.0.0.1:8740", limit);
    });
    return {port, std::move(result)};
}

std::string get(std::uint16_t port, const std::string& target, const std::string& method = "GET") {
    return service_test::raw_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(Loopback, StrayRequestsAreAnsweredAndTheWaitGoesOnUntilTheRightState) {
    Wait wait = start_wait();
    std::string favicon = get(wait.port, "/favicon.ico");
    EXPECT_EQ(favicon.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << favicon;
    EXPECT_NE(favicon.find("content-length: 0\r\n"), std::string::npos);
    EXPECT_EQ(get(wait.port, "/callback?state=st-1&code=c", "POST").rfind("HTTP/1.1 404 Not Found", 0), 0u);

    std::string wrong = get(wait.port, "/callback?state=st-2&code=c");
    EXPECT_EQ(wrong.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << wrong;
    EXPECT_NE(wrong.find("That link is not for this sign-in"), std::string::npos);
    EXPECT_EQ(get(wait.port, "/callback?code=c").rfind("HTTP/1.1 400 Bad Request", 0), 0u);
    ASSERT_EQ(wait.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still listening";

    std::string right = get(wait.port, "/callback?state=st-1&code=the%2Bcode&iss=http%3A%2F%2F127.0.0.1%3A8740%2F");
    EXPECT_EQ(right.rfind("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncache-control: no-store\r\n", 0),
              0u)
        << right;
    EXPECT_NE(right.find("You're signed in"), std::string::npos);
    auto code = wait.result.get();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, "the+code");
}

TEST(Loopback, TheAnswerEndsTheWaitWithItsOutcome) {
    struct Case {
        std::string query;
        std::string page;
        mirvane_lib::Result<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"state=st-1&error=access_denied", "Sign-in stopped", AppError::sign_in("access_denied")},
        {"state=st-1&error=access_denied&error_description=The+user+said+no", "Sign-in stopped",
         AppError::sign_in("The user said no")},
        {"state=st-1&code=c&iss=https%3A%2F%2Fevil.example", "Sign-in stopped",
         AppError::sign_in("the answer came from someone else")},
        {"state=st-1", "Sign-in stopped", AppError::sign_in("no code came back")},
        {"state=st-1&code=" + std::string(2048, 'c'), "Sign-in stopped", AppError::sign_in("no code came back")},
        {"state=st-1&code=" + std::string(2047, 'c'), "You're signed in", std::string(2047, 'c')},
    };
    for (const auto& c : cases) {
        Wait wait = start_wait();
        std::string answer = get(wait.port, "/callback?" + c.query);
        EXPECT_NE(answer.find(c.page), std::string::npos) << c.query;
        auto result = wait.result.get();
        ASSERT_EQ(result.ok(), c.expected.ok()) << c.query;
        if (result.ok()) EXPECT_EQ(*result, *c.expected);
        else EXPECT_EQ(result.error(), c.expected.error()) << c.query;
    }
}

TEST(Loopback, NoAnswerWithinTheTimeLimitEndsTheWait) {
    Wait wait = start_wait(std::chrono::milliseconds(200));
    auto result = wait.result.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppError::sign_in_timeout());
}

}  // namespace
