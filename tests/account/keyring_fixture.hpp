// A test of the account session that keeps tokens in a real Secret Service: the real server, a
// fresh data folder, both sign-in states, and keyring entries cleared before and after. Outside
// the keyring run (tests/auth/with_keyring.sh) the tests skip themselves.
#pragma once

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "account/account.hpp"
#include "core/keyring.hpp"
#include "service/service_harness.hpp"

namespace account_test {

inline bool keyring_available() { return std::getenv("MIRVANE_TEST_KEYRING") != nullptr; }

class AccountKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!keyring_available()) GTEST_SKIP() << "needs a Secret Service (the account_with_keyring test runs it)";
        clear_keyring();
        svc.emplace();
        ASSERT_GT(svc->port(), 0);
        mirvane_lib::account::init_account_state(state, svc->base(), data.path());
        mirvane_lib::auth::init_sign_in_state(signin, svc->base(), data.path());
        signin.site_base = svc->base();
    }
    void TearDown() override {
        if (keyring_available()) clear_keyring();
    }
    static void clear_keyring() {
        mirvane_lib::keyring_clear("mirvane_session");
        mirvane_lib::keyring_clear("mirvane_device");
        mirvane_lib::auth::delete_refresh_token();
    }

    mirvane_lib::Result<nlohmann::ordered_json> password(bool signup, const std::string& email,
                                                         const std::string& password,
                                                         std::optional<std::string> name = std::nullopt) {
        return mirvane_lib::account::account_password(
            state, data.path(), {.signup = signup, .email = email, .password = password, .name = std::move(name)});
    }

    std::optional<std::string> session_token() {
        auto token = mirvane_lib::account::load_session_token();
        EXPECT_TRUE(token.ok());
        return token.ok() ? *token : std::nullopt;
    }

    // How many requests of this kind ("POST /api/account/refresh") the server has answered.
    int requests(const std::string& line, int awaited = 0) const { return svc->requests(line, awaited); }

    std::string account_file() const { return data / "mirvane-account.json"; }

    std::optional<service_test::RunningService> svc;
    test_support::TempFolder data;
    mirvane_lib::account::AccountState state;
    mirvane_lib::auth::SignInState signin;
};

}  // namespace account_test
