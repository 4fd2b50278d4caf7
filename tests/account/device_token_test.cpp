// The site's device token on the program's side: kept in the keyring beside the session, kept
// through sign-out, and presented at the next sign-in, so that others failing at the account from
// this computer's network do not hold the owner up.
#include "account/account.hpp"

#include "account/keyring_fixture.hpp"
#include "core/keyring.hpp"

namespace account_test {
namespace {

using mirvane_lib::AppError;
using namespace mirvane_lib::account;

// Someone else on this computer's network (the same client address) guesses at the account until
// that address is shut out of it.
void others_use_up_the_address(const service_test::RunningService& svc, const std::string& email) {
    for (int i = 0; i < 5; ++i) {
        std::string body = nlohmann::json{{"email", email}, {"password", "guess"}}.dump();
        std::string answer = service_test::raw_exchange(
            svc.port(), "POST /api/account/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            "127.0.0.1");
        EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
    }
}

TEST_F(AccountKeyring, TheDeviceTokenOutlivesSignOutAndLetsTheOwnerPastOthersGuessing) {
    ASSERT_TRUE(password(true, "ann@example.com", "correct horse").ok());
    auto token = load_device_token();
    ASSERT_TRUE(token.ok());
    ASSERT_TRUE(token.value());
    EXPECT_EQ(svc->log().find(*token.value()), std::string::npos) << "the token never reaches the log";

    sign_out(state, signin);
    EXPECT_FALSE(session_token());
    EXPECT_EQ(load_device_token().value(), token.value()) << "sign-out keeps the device token";

    others_use_up_the_address(*svc, "ann@example.com");
    auto in = password(false, "ann@example.com", "correct horse");
    ASSERT_TRUE(in.ok()) << mirvane_lib::error_message(in.error());
    // Each sign-in brings a fresh token, which replaces the one kept.
    auto fresh = load_device_token();
    ASSERT_TRUE(fresh.ok() && fresh.value());
    EXPECT_NE(*fresh.value(), *token.value());

    // Without it, the owner shares the address's limits and reads the wait in the site's words.
    mirvane_lib::keyring_clear("mirvane_device");
    sign_out(state, signin);
    auto held = password(false, "ann@example.com", "correct horse");
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(mirvane_lib::error_message(held.error()),
              "Sign-in didn't finish: Too many sign-in attempts. Try again in 15 minutes.");
    EXPECT_FALSE(session_token());
}

}  // namespace
}  // namespace account_test
