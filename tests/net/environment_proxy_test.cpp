// Requests that carry passwords, tokens or a checked address never go through a proxy named in the
// environment: with http_proxy, https_proxy and all_proxy pointing at a stand-in that records what
// reaches it, every such road still talks to the real service directly.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/session.hpp"
#include "auth/session.hpp"
#include "drive/exchange.hpp"
#include "net/net.hpp"
#include "relay/site.hpp"
#include "relay/state.hpp"
#include "service/service_harness.hpp"
#include "support/stand_in_http.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;

// Points every proxy variable curl reads at `proxy` for the life of the object, then puts the
// environment back as it was.
class EnvironmentProxy {
public:
    explicit EnvironmentProxy(const std::string& proxy) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, proxy.c_str(), 1);
        }
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~EnvironmentProxy() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(EnvironmentProxy, SignInSiteRelayDriveAndFeedRequestsGoStraightToTheService) {
    service_test::RunningService svc;
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    auto drive_access = service_test::drive_tokens(svc)["access_token"].get<std::string>();
    test_support::TempFolder data;

    // The stand-in proxy answers whatever reaches it with a gateway failure, and counts it.
    test_support::StandInHttp proxy([](const std::string&, int fd, const std::atomic<bool>&) {
        test_support::StandInHttp::send_all(fd, test_support::StandInHttp::answer(502, "Bad Gateway", "proxy"));
    });
    EnvironmentProxy environment("http://127.0.0.1:" + std::to_string(proxy.port()));

    // Sign-in: discovery, then a refresh-token grant the service refuses as such.
    auth::SignInState signin;
    auth::init_sign_in_state(signin, svc.base(), data.path());
    auto tokens = auth::request_tokens(signin, {{"grant_type", "refresh_token"}, {"refresh_token", "not-a-token"}});
    ASSERT_FALSE(tokens.ok());
    EXPECT_EQ(tokens.error().kind, ErrorKind::signed_out) << tokens.error().text;

    // The web site: a password sign-in the service turns down.
    account::AccountState site;
    account::init_account_state(site, svc.base(), data.path());
    auto login = account::account_post(site, "login", {{"email", "nobody@example.com"}, {"password", "secret password"}});
    ASSERT_FALSE(login.ok());
    // The service's own refusal, not a gateway's failure.
    EXPECT_TRUE(login.error().kind == ErrorKind::signed_out || login.error().kind == ErrorKind::sign_in);
    EXPECT_NE(login.error().text, "127.0.0.1 could not sign you in just now. Try again in a minute.");

    // The relay, with a credential the service does not know.
    relay::RelayState relay_state;
    relay::init_relay_state(relay_state, data.path(), svc.base());
    auto relayed = relay::relay_request(relay_state, "POST", "code", std::string("unknown-credential"), {}, 20);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->status, 401);

    // The drive, with a real access token.
    auth::TokenResponse response{.access_token = drive_access, .refresh_token = {}, .id_token = {}, .expires_in = 3600};
    ASSERT_TRUE(auth::store_tokens(signin, response).ok());
    auto listed = drive::authorised_exchange(signin, drive::DriveRequest{.method = "GET",
                                                                         .path = "/api/apps/v1/drive/files/nothing-here",
                                                                         .timeout_seconds = 20});
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    EXPECT_NE(listed->status, 502);

    // The build's own addresses read through the shared client (the release feed).
    auto feed = http_get(HttpGet{.url = svc.base() + "/api/releases/latest.json", .build_address = true});
    ASSERT_TRUE(feed.ok()) << feed.error().text;
    EXPECT_EQ(feed->status, 404);

    EXPECT_EQ(proxy.requests(), 0);
}

}  // namespace
