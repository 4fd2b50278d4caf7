// The account commands' steps against the real server with a real keyring: password sign-up and
// sign-in, restoring after a restart, renewal, sign-out and deletion.
#include "account/account.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "account/keyring_fixture.hpp"
#include "auth/scripted_browser.hpp"
#include "core/clock.hpp"

namespace account_test {
namespace {

using mirvane_lib::AppError;
using namespace mirvane_lib::account;
namespace auth = mirvane_lib::auth;

constexpr const char* kMismatch = "That email and password do not match.";

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST_F(AccountKeyring, PasswordSignUpThenSignInGiveTheAccountView) {
    auto up = password(true, "  ann@example.com \t", "correct horse");
    ASSERT_TRUE(up.ok()) << mirvane_lib::error_message(up.error());
    EXPECT_EQ(keys_of(*up), (std::vector<std::string>{"accountId", "email", "name", "picture", "sub"}));
    EXPECT_EQ((*up)["email"], "ann@example.com");
    EXPECT_EQ((*up)["name"], "");
    EXPECT_TRUE((*up)["picture"].is_null());
    EXPECT_EQ((*up)["sub"], "");

    // The user in a private file, the refresh token only in the keyring.
    const std::string id = (*up)["accountId"];
    EXPECT_EQ(test_support::read_text(account_file()), R"({"id":")" + id + R"(","email":"ann@example.com","name":""})");
    struct stat info {};
    ASSERT_EQ(::stat(account_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto token = session_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(test_support::read_text(account_file()).find(*token), std::string::npos);

    auto in = password(false, "ann@example.com", "correct horse");
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(*in, *up);
    auto after_sign_in = session_token();

    // The user reads the site's own words after the sign-in sentence, and nothing stored changes.
    auto wrong = password(false, "ann@example.com", "wrong horse");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), AppError::sign_in(kMismatch));
    EXPECT_EQ(mirvane_lib::error_message(wrong.error()), std::string("Sign-in didn't finish: ") + kMismatch);
    EXPECT_EQ(session_token(), after_sign_in);
    svc->answer_once("/api/account/signup", 401);
    EXPECT_EQ(password(true, "bo@example.com", "correct horse").error(), AppError::sign_in(kMismatch));

    // Signing up with an address that has an account tells nobody so: with its password it signs
    // in to that account, with another it is refused in the site's own words.
    auto again = password(true, "ann@example.com", "correct horse");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)["accountId"], id);
    auto taken = password(true, "ann@example.com", "other horse");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), AppError::sign_in(kMismatch));
    EXPECT_EQ(taken.error().text.find("127.0.0.1"), std::string::npos) << "the site's sentence, not the fallback";

    // Passwords and tokens never reach the server's log.
    EXPECT_EQ(svc->log().find("correct horse"), std::string::npos);
    EXPECT_EQ(svc->log().find(*token), std::string::npos);
}

TEST_F(AccountKeyring, RestoreAfterARestartFindsTheStoredSessionWithoutARequest) {
    auto up = password(true, "ann@example.com", "correct horse", "Ann");
    ASSERT_TRUE(up.ok());

    AccountState restarted;
    init_account_state(restarted, svc->base(), data.path());
    const std::string log_before = svc->log();
    auto restored = restore_session(restarted, data.path());
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(*restored, *up);
    EXPECT_EQ(svc->log(), log_before);

    // The two halves of a stored session are needed together.
    const std::string file = test_support::read_text(account_file());
    std::filesystem::remove(account_file());
    EXPECT_TRUE(restore_session(restarted, data.path())->is_null());
    test_support::write_text(account_file(), R"({"id":"u1"})");
    EXPECT_TRUE(restore_session(restarted, data.path())->is_null());
    test_support::write_text(account_file(), file);
    mirvane_lib::keyring_clear("mirvane_session");
    EXPECT_TRUE(restore_session(restarted, data.path())->is_null());
    EXPECT_TRUE(std::filesystem::exists(account_file())) << "restoring changes nothing";
}

TEST_F(AccountKeyring, ASessionTheSiteEndedIsForgottenAtTheFirstRefresh) {
    struct Case {
        std::string email;
        std::function<void(const std::string& refresh_token)> end;
    };
    const Case cases[] = {
        {"revoked@example.com",
         [&](const std::string& token) {
             ASSERT_EQ(service_test::post_json(*svc, "/api/account/logout", {{"refreshToken", token}})->status, 200);
         }},
        {"expired@example.com", [&](const std::string&) { svc->advance_clock(31LL * 24 * 3600); }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(password(true, c.email, "correct horse").ok());
        c.end(*session_token());
        AccountState restarted;
        init_account_state(restarted, svc->base(), data.path());
        auto check = account_check(restarted, data.path());
        ASSERT_FALSE(check.ok()) << c.email;
        EXPECT_EQ(check.error(), AppError::signed_out());
        EXPECT_FALSE(session_token()) << c.email;
        EXPECT_FALSE(std::filesystem::exists(account_file())) << c.email;
        EXPECT_TRUE(restore_session(restarted, data.path())->is_null()) << c.email;
    }
}

TEST_F(AccountKeyring, ConcurrentCallersDuringARefreshMakeOneRefresh) {
    ASSERT_TRUE(password(true, "ann@example.com", "correct horse").ok());
    AccountState restarted;  // nothing cached: the first caller must refresh
    init_account_state(restarted, svc->base(), data.path());
    const int before = requests("POST /api/account/refresh");

    std::vector<std::future<mirvane_lib::Result<std::string>>> callers;
    for (int i = 0; i < 6; ++i)
        callers.push_back(std::async(std::launch::async, [&] { return fresh_access_token(restarted); }));
    std::vector<std::string> tokens;
    for (auto& caller : callers) {
        auto token = caller.get();
        ASSERT_TRUE(token.ok()) << mirvane_lib::error_message(token.error());
        tokens.push_back(*token);
    }
    for (const auto& token : tokens) EXPECT_EQ(token, tokens.front());
    EXPECT_EQ(requests("POST /api/account/refresh", before + 1), before + 1);

    // The cached token costs nothing, and the rotated refresh token is still good: two refreshes
    // with one token would have ended the session.
    EXPECT_EQ(fresh_access_token(restarted).value(), tokens.front());
    EXPECT_EQ(requests("POST /api/account/refresh", before + 1), before + 1);
    EXPECT_TRUE(account_check(restarted, data.path()).ok());
}

TEST_F(AccountKeyring, TheCachedTokenLivesOneMinuteToOneDayAndIsDroppedThirtySecondsEarly) {
    const std::pair<std::int64_t, std::int64_t> lives[] = {
        {0, 60}, {-5, 60}, {59, 60}, {60, 60}, {3600, 3600}, {86400, 86400}, {86401, 86400},
        {std::numeric_limits<std::int64_t>::max(), 86400}, {std::numeric_limits<std::int64_t>::min(), 60},
    };
    for (const auto& [expires_in, life] : lives) {
        Session session{.access_token = "access",
                        .refresh_token = "not-a-real-token",
                        .expires_in = expires_in,
                        .user = {.id = "u1", .email = "a@example.com", .name = "", .picture = {}}};
        const auto before = static_cast<std::int64_t>(mirvane_lib::unix_now());
        ASSERT_TRUE(save_session(state, session).ok());
        const auto after = static_cast<std::int64_t>(mirvane_lib::unix_now());
        ASSERT_TRUE(state.cache);
        EXPECT_GE(state.cache->expires_at, before + life) << expires_in;
        EXPECT_LE(state.cache->expires_at, after + life) << expires_in;
    }

    const auto now = static_cast<std::int64_t>(mirvane_lib::unix_now());
    state.cache = CachedToken{.access_token = "cached", .expires_at = now + 32};
    EXPECT_EQ(fresh_access_token(state).value(), "cached");
    // Too close to its end: a refresh is sent, which the site refuses for the made-up token.
    state.cache = CachedToken{.access_token = "cached", .expires_at = now + 29};
    const int before = requests("POST /api/account/refresh");
    auto stale = fresh_access_token(state);
    EXPECT_EQ(requests("POST /api/account/refresh", before + 1), before + 1);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), AppError::signed_out());
    EXPECT_FALSE(state.cache);
}

TEST_F(AccountKeyring, ARefreshThatFailsForAnyReasonButA401KeepsTheSession) {
    ASSERT_TRUE(password(true, "ann@example.com", "correct horse").ok());
    const std::string host_sentence = "127.0.0.1 could not sign you in just now. Try again in a minute.";
    struct Case {
        int status;
        std::string body;
        AppError error;
    };
    const Case cases[] = {
        {503, R"({"error":"The site is busy."})", AppError::sign_in("The site is busy.")},
        {400, R"({"error":5})", AppError::sign_in(host_sentence)},
        {500, "not json", AppError::sign_in(host_sentence)},
        {200, R"({"access_token":"a"})", mirvane_lib::bad_data_error()},
    };
    for (const auto& c : cases) {
        auto token = session_token();
        svc->answer_once("/api/account/refresh", c.status, c.body);
        auto check = account_check(state, data.path());
        ASSERT_FALSE(check.ok()) << c.status;
        EXPECT_EQ(check.error(), c.error) << c.status;
        EXPECT_EQ(session_token(), token) << c.status;
        EXPECT_TRUE(std::filesystem::exists(account_file())) << c.status;
    }
    EXPECT_TRUE(account_check(state, data.path()).ok()) << "the kept session still works";
}

TEST_F(AccountKeyring, RestoreAndCheckFillInFromTheBrowserSignInOnlyWhileItLasts) {
    ASSERT_TRUE(password(true, "ann@example.com", "correct horse", std::nullopt).ok());
    test_support::write_text(data / "account.json",
                             R"({"sub":"sub-1","name":"Ann B","email":null,"picture":"https://p.example/a.png"})");
    auto without = restore_session(state, data.path());
    EXPECT_EQ((*without)["sub"], "") << "account.json without its refresh token is no sign-in";

    ASSERT_TRUE(mirvane_lib::auth::save_refresh_token("browser-token").ok());
    for (auto view : {restore_session(state, data.path()), account_check(state, data.path())}) {
        ASSERT_TRUE(view.ok());
        EXPECT_EQ((*view)["sub"], "sub-1");
        EXPECT_EQ((*view)["name"], "Ann B");
        EXPECT_EQ((*view)["picture"], "https://p.example/a.png");
    }
    test_support::write_text(data / "account.json", R"({"name":"No subject"})");
    EXPECT_EQ((*restore_session(state, data.path()))["sub"], "");
}

TEST_F(AccountKeyring, SignOutEndsBothSessions) {
    ASSERT_TRUE(password(true, "ann@example.com", "correct horse").ok());
    const std::string site_token = *session_token();
    ASSERT_TRUE(mirvane_lib::auth::save_refresh_token("browser-token").ok());
    test_support::write_text(data / "account.json", R"({"sub":"sub-1"})");
    {
        std::lock_guard hold(signin.tokens_lock);
        signin.access_token = "browser-access";
        signin.expires_at = std::numeric_limits<std::int64_t>::max();
    }
    const int logouts = requests("POST /api/account/logout");
    const int revocations = requests("POST /oauth/revoke");

    sign_out(state, signin);
    EXPECT_EQ(requests("POST /api/account/logout", logouts + 1), logouts + 1);
    EXPECT_EQ(requests("POST /oauth/revoke", revocations + 1), revocations + 1);
    EXPECT_FALSE(session_token());
    EXPECT_FALSE(mirvane_lib::auth::load_refresh_token().value());
    EXPECT_FALSE(std::filesystem::exists(account_file()));
    EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
    EXPECT_FALSE(state.cache);
    EXPECT_FALSE(signin.access_token);
    EXPECT_EQ(service_test::post_json(*svc, "/api/account/refresh", {{"refreshToken", site_token}})->status, 401)
        << "the site ended the session too";

    // With nothing stored no request is sent, and a stray profile still goes.
    test_support::write_text(data / "account.json", R"({"sub":"sub-1"})");
    sign_out(state, signin);
    EXPECT_EQ(requests("POST /api/account/logout", logouts + 1), logouts + 1);
    EXPECT_EQ(requests("POST /oauth/revoke", revocations + 1), revocations + 1);
    EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
}

TEST_F(AccountKeyring, DeletingTheAccountSignsOutOnlyWhenTheSiteAgrees) {
    auto none = account_delete(state, signin);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), AppError::signed_out());

    ASSERT_TRUE(password(true, "ann@example.com", "correct horse").ok());
    ASSERT_TRUE(mirvane_lib::auth::save_refresh_token("browser-token").ok());
    svc->answer_once("/api/account/me", 500);
    auto refused = account_delete(state, signin);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(mirvane_lib::error_message(refused.error()),
              "Dorvenix didn't accept that: 127.0.0.1 could not delete the account just now. Try again in a minute.");
    EXPECT_TRUE(session_token());
    EXPECT_TRUE(mirvane_lib::auth::load_refresh_token().value());
    EXPECT_TRUE(std::filesystem::exists(account_file()));

    ASSERT_TRUE(account_delete(state, signin).ok());
    EXPECT_FALSE(session_token());
    EXPECT_FALSE(mirvane_lib::auth::load_refresh_token().value());
    EXPECT_FALSE(std::filesystem::exists(account_file()));
    EXPECT_EQ(password(false, "ann@example.com", "correct horse").error(), AppError::sign_in(kMismatch))
        << "the account is gone";

    // A site that no longer knows the session: the local sign-out happens all the same.
    ASSERT_TRUE(password(true, "bo@example.com", "correct horse").ok());
    svc->answer_once("/api/account/me", 401);
    EXPECT_TRUE(account_delete(state, signin).ok());
    EXPECT_FALSE(session_token());
}

TEST_F(AccountKeyring, ForgotConfigAndDeviceInfoAnswerAsTheSiteDoes) {
    EXPECT_TRUE(account_forgot(state, "  nobody@example.com ").ok());
    svc->answer_once("/api/account/forgot", 401);
    EXPECT_EQ(account_forgot(state, "a@example.com").error(), AppError::signed_out());

    auto config = account_config(state);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ((*config)["direct"], true);
    svc->answer_once("/api/account/config", 500, R"({"direct":false})");
    EXPECT_EQ(account_config(state).value(), nlohmann::json({{"direct", false}}));
    svc->set_site_config("<html>maintenance</html>", "text/html");
    EXPECT_EQ(account_config(state).error(), AppError::network());

    auto first = device_info(data.path());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(keys_of(*first), (std::vector<std::string>{"deviceId", "name", "platform"}));
    EXPECT_EQ(device_info(data.path())->dump(), first->dump());

    svc->stop();
    EXPECT_EQ(account_config(state).error(), AppError::offline());
    EXPECT_EQ(account_forgot(state, "a@example.com").error(), AppError::offline());
}

TEST_F(AccountKeyring, TheBrowserSignInTradesItsIdTokenForASiteSessionOrIsUndone) {
    service_test::signup(*svc, "ann@example.com", "correct horse", "Ann");
    std::thread browser;
    auth::BrowserSignIn options{.open =
                                    [&](const std::string& address) {
                                        browser = std::thread([this, address] {
                                            service_test::scripted_browser(*svc, address, "ann@example.com",
                                                                           "correct horse");
                                        });
                                        return true;
                                    },
                                .limit = std::chrono::seconds(60)};
    auto view = sign_in_account(state, signin, options);
    if (browser.joinable()) browser.join();
    ASSERT_TRUE(view.ok()) << mirvane_lib::error_message(view.error());
    EXPECT_EQ((*view)["email"], "ann@example.com");
    EXPECT_EQ((*view)["name"], "Ann");
    EXPECT_FALSE((*view)["sub"].get<std::string>().empty());
    EXPECT_TRUE(session_token());
    EXPECT_TRUE(mirvane_lib::auth::load_refresh_token().value());
    EXPECT_TRUE(std::filesystem::exists(data / "account.json"));
    EXPECT_EQ(restore_session(state, data.path()).value(), *view);

    // The site refuses the trade: the browser sign-in that came before it is undone.
    clear_keyring();
    svc->answer_once("/api/account/dorvenix", 401, R"({"error":"Dorvenix could not confirm that sign-in."})");
    auto refused = sign_in_account(state, signin, options);
    if (browser.joinable()) browser.join();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AppError::sign_in("Dorvenix could not confirm that sign-in."));
    EXPECT_FALSE(session_token());
    EXPECT_FALSE(mirvane_lib::auth::load_refresh_token().value());
    EXPECT_FALSE(std::filesystem::exists(data / "account.json"));
    std::lock_guard hold(signin.tokens_lock);
    EXPECT_FALSE(signin.access_token);
}

}  // namespace
}  // namespace account_test
