// The browser sign-in end to end against the real account service, with a scripted browser that
// follows the same pages and redirects, and the refresh token in a real Secret Service.
#include "auth/sign_in.hpp"
#include "net/loopback.hpp"

#include <cstdlib>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "auth/scripted_browser.hpp"
#include "service/service_harness.hpp"

namespace {

// Only the variable's presence counts: getenv's pointer is compared with null, so even an empty
// value turns the keyring tests on.
bool keyring_available() { return std::getenv("MIRVANE_TEST_KEYRING") != nullptr; }

// Counts the request text in the log as it stands at the moment of the call, restarting one
// character after each hit. The total includes earlier requests, so callers take a baseline first
// and compare against it.
int token_requests(const service_test::RunningService& svc) {
    std::string log = svc.log();
    int count = 0;
    for (auto pos = log.find("POST /oauth/token"); pos != std::string::npos; pos = log.find("POST /oauth/token", pos + 1))
        ++count;
    return count;
}

TEST(KeyringRefreshToken, IsStoredReadAndDeleted) {
    if (!keyring_available()) GTEST_SKIP() << "needs a Secret Service (the auth_with_keyring test runs it)";
    // The Secret Service outlives the test process, so a token left by an earlier run would make
    // the first load return a value.
    mirvane_lib::auth::delete_refresh_token();
    auto none = mirvane_lib::auth::load_refresh_token();
    // Having no token is not an error: the load succeeds and holds an empty optional. The two
    // checks keep "nothing stored" apart from "the keyring failed".
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(mirvane_lib::auth::save_refresh_token("first").ok());
    // There is one slot, so the second save must replace the first and not add an entry beside it.
    ASSERT_TRUE(mirvane_lib::auth::save_refresh_token("second").ok());
    EXPECT_EQ(mirvane_lib::auth::load_refresh_token().value(), std::optional<std::string>("second"));
    mirvane_lib::auth::delete_refresh_token();
    EXPECT_FALSE(mirvane_lib::auth::load_refresh_token().value().has_value());
}

// The stages build on each other and can't be reordered: the sign-in stores a refresh token, the
// renewal rotates it, and the last stage puts the rotated-out one back to see it refused.
TEST(BrowserSignIn, SignsInThroughTheBrowserAndRenewsOnceForConcurrentCallers) {
    if (!keyring_available()) GTEST_SKIP() << "needs a Secret Service (the auth_with_keyring test runs it)";
    service_test::RunningService svc;
    ASSERT_GT(svc.port(), 0);
    service_test::signup(svc, "ann@example.com", "correct horse");
    // Clears the shared keyring, so the token loaded after the sign-in can only have come from it.
    mirvane_lib::auth::delete_refresh_token();

    test_support::TempFolder data;
    mirvane_lib::auth::SignInState state;
    mirvane_lib::auth::init_sign_in_state(state, svc.base(), data.path());
    // Declared outside the callback so that the thread started inside it can still be joined here
    // after the sign-in returns.
    std::thread browser;
    mirvane_lib::auth::BrowserSignIn options{
        .open = [&](const std::string& address) {
            // The pages are followed on a thread of their own, so the callback can return true
            // while the browser is still at work. The address is copied because the parameter is a
            // reference that may not outlive the callback; the service is joined on before it
            // goes.
            browser = std::thread([&svc, address] {
                service_test::scripted_browser(svc, address, "ann@example.com", "correct horse");
            });
            return true;
        },
        .limit = std::chrono::seconds(60)};
    auto user = mirvane_lib::auth::sign_in_with_browser(state, options);
    // Must come before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process. The thread is not joinable if the callback
    // was never called.
    if (browser.joinable()) browser.join();
    ASSERT_TRUE(user.ok()) << mirvane_lib::error_message(user.error());
    EXPECT_FALSE(user->sub.empty());
    EXPECT_EQ(user->email, std::optional<std::string>("ann@example.com"));

    struct stat info{};
    ASSERT_EQ(::stat((data / "account.json").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0600 is read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(test_support::read_text(data / "account.json"), mirvane_lib::auth::user_to_json(*user).dump());
    auto stored = mirvane_lib::auth::load_refresh_token();
    // Both parts are needed, because the stored value is dereferenced twice further down.
    ASSERT_TRUE(stored.ok() && stored->has_value());

    // A fresh access token costs no request.
    const int after_sign_in = token_requests(svc);
    // Kept to show later that the renewed token is a different one.
    auto first = mirvane_lib::auth::refresh_access_token(state);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(token_requests(svc), after_sign_in);

    // Two callers that find the token gone send one refresh and share its answer.
    mirvane_lib::auth::forget_access_token(state);
    // The async policy gives each caller its own thread. With the default policy both could be
    // deferred and run one after the other inside get(), which would not test sharing.
    auto a = std::async(std::launch::async, [&] { return mirvane_lib::auth::refresh_access_token(state); });
    auto b = std::async(std::launch::async, [&] { return mirvane_lib::auth::refresh_access_token(state); });
    auto token_a = a.get();
    auto token_b = b.get();
    ASSERT_TRUE(token_a.ok() && token_b.ok());
    EXPECT_EQ(*token_a, *token_b);
    // Equal answers alone could mean both callers got the old token back, so it is also compared
    // with the one from before.
    EXPECT_NE(*token_a, *first);
    // If the sign-in left the count at 1, it must be 2 here; 3 would mean that each caller sent
    // its own refresh.
    EXPECT_EQ(token_requests(svc), after_sign_in + 1);
    EXPECT_NE(mirvane_lib::auth::load_refresh_token().value(), *stored) << "the refresh token rotated";

    // A refresh token the service no longer knows signs the user out and is forgotten.
    ASSERT_TRUE(mirvane_lib::auth::save_refresh_token(*stored.value()).ok());
    // Without this the access token from the renewal could answer, and the old refresh token just
    // put back would not be tried.
    mirvane_lib::auth::forget_access_token(state);
    auto reused = mirvane_lib::auth::refresh_access_token(state);
    ASSERT_FALSE(reused.ok());
    EXPECT_EQ(reused.error(), mirvane_lib::AppError::signed_out());
    EXPECT_FALSE(mirvane_lib::auth::load_refresh_token().value().has_value());

    // Nothing secret reached the service's log.
    EXPECT_EQ(svc.log().find(*token_a), std::string::npos);
}

// The callback brings an error in place of a code, so this test needs no account and no keyring.
TEST(BrowserSignIn, ARefusalInTheBrowserEndsTheSignInWithItsReason) {
    service_test::RunningService svc;
    ASSERT_GT(svc.port(), 0);
    test_support::TempFolder data;
    mirvane_lib::auth::SignInState state;
    mirvane_lib::auth::init_sign_in_state(state, svc.base(), data.path());
    std::thread browser;
    mirvane_lib::auth::BrowserSignIn options{
        .open = [&](const std::string& address) {
            // The user pressed cancel: the browser comes back with the same state and an error.
            auto pairs = mirvane_lib::parse_form(address.substr(address.find('?') + 1));
            std::string redirect, st;
            // The redirect address tells where the sign-in listens, and the state has to be sent
            // back as it was given for the callback to belong to this attempt.
            for (const auto& [k, v] : pairs) {
                if (k == "redirect_uri") redirect = v;
                if (k == "state") st = v;
            }
            browser = std::thread([redirect, st] {
                auto colon = redirect.find(':', 5);
                int port = std::stoi(redirect.substr(colon + 1));
                service_test::raw_exchange(port, "GET /callback?state=" + st +
                                                     "&error=access_denied HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            });
            return true;
        },
        .limit = std::chrono::seconds(60)};
    auto user = mirvane_lib::auth::sign_in_with_browser(state, options);
    if (browser.joinable()) browser.join();
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error(), mirvane_lib::AppError::sign_in("access_denied"));
    // A refused sign-in must leave no account on disk.
    EXPECT_FALSE(std::filesystem::exists(data / "account.json"));

    // Uses the same state again, so the failed attempt before it must not block a new one. A
    // callback that returns false means no browser was opened.
    mirvane_lib::auth::BrowserSignIn no_browser{.open = [](const std::string&) { return false; }};
    auto refused = mirvane_lib::auth::sign_in_with_browser(state, no_browser);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), mirvane_lib::AppError::sign_in("couldn't open your browser"));
}

TEST(AuthorizationAddress, KeepsTheEndpointsOwnQueryFirst) {
    // The endpoint already has a query, so the parameters are joined with "&" and not a second
    // "?". They keep the order given; a space becomes "+", and ":" and "/" are percent-encoded.
    auto address = mirvane_lib::auth::authorization_address(
        "https://accounts.example/authorize?tenant=a", {{"scope", "openid profile"}, {"redirect_uri", "http://127.0.0.1:5/callback"}});
    ASSERT_TRUE(address.ok());
    EXPECT_EQ(*address, "https://accounts.example/authorize?tenant=a&scope=openid+profile&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
}

}  // namespace
