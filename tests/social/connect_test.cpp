// Connecting each platform from end to end: the browser goes to the platform's stand-in, comes
// back through the real web site (or straight to the listener for YouTube), the code is traded,
// the profile read and the accounts stored.
#include <algorithm>

#include "social/accounts.hpp"
#include "social/oauth.hpp"
#include "social_world.hpp"

namespace social_test {
namespace {

struct ConnectCase {
    Platform platform;
    std::vector<std::string> keys;   // the accounts this connection stores, in order
    std::string first_name;
    std::optional<std::string> first_handle;
    AccountKind first_kind;
};

const std::vector<ConnectCase> kCases = {
    {Platform::youtube, {"youtube:UCchannel1"}, "Kestrel Films", "@Kestrel Films", AccountKind::channel},
    {Platform::tiktok, {"tiktok:tt-open-1"}, "Kestrel", "@kestrel", AccountKind::profile},
    {Platform::instagram, {"instagram:17841400000000001"}, "Kestrel Films", "@kestrel.films", AccountKind::profile},
    // Page 103 can only analyse, so it is left out.
    {Platform::facebook, {"facebook:101", "facebook:102"}, "Page 101", std::nullopt, AccountKind::page},
    {Platform::x, {"x:2244994945"}, "Kestrel", "@kestrelfilms", AccountKind::profile},
    // Organisation 999 cannot be read: it is still connected, under the fallback name.
    {Platform::linkedin,
     {"linkedin:urn:li:person:782bbtaQ", "linkedin:urn:li:organization:2414183", "linkedin:urn:li:organization:999"},
     "Robin Kestrel", std::nullopt, AccountKind::profile},
};

class SocialConnect : public ::testing::Test {
protected:
    Platforms platforms;
    StateInFolder world{platforms.site->base()};
    ScriptedBrowser browser{platforms};

    void SetUp() override {
        ASSERT_GT(platforms.site->port(), 0);
        world.state->open = browser.opener();
        world.state->connect_limit = std::chrono::seconds(20);
    }
    Result<std::vector<Account>> connect(Platform p) {
        auto result = social_connect(*world.state, std::string(platform_key(p)));
        browser.join();
        return result;
    }
};

TEST_F(SocialConnect, EachPlatformConnectsThroughTheBrowserAndStoresItsAccounts) {
    for (const ConnectCase& c : kCases) {
        SCOPED_TRACE(std::string(platform_key(c.platform)));
        const PlatformConfig& config = platform_config(c.platform);
        auto connected = connect(c.platform);
        ASSERT_TRUE(connected.ok()) << error_message(connected.error());
        std::vector<std::string> keys;
        for (const Account& a : *connected) keys.push_back(a.key);
        EXPECT_EQ(keys, c.keys);
        const Account& first = connected->front();
        EXPECT_EQ(first.name, c.first_name);
        EXPECT_EQ(first.handle, c.first_handle);
        EXPECT_EQ(first.kind, c.first_kind);
        EXPECT_FALSE(first.needs_reconnect);
        EXPECT_EQ(first.connected_at, world.waits.now);
        // The picture is kept in the cache folder, not linked.
        ASSERT_TRUE(first.avatar.has_value());
        EXPECT_EQ(first.avatar->rfind(world.state->thumbs_folder, 0), 0u);

        // What the browser was sent to: the platform's address, the state beginning with the
        // listener's port, PKCE only where the platform uses it.
        ASSERT_EQ(browser.opened.size(), 1u);
        auto query = query_of(browser.opened.back());
        EXPECT_EQ(browser.opened.back().rfind(config.authorize_url + "?", 0), 0u);
        EXPECT_EQ(query[config.client_id_param], *config.client_id);
        const std::string& state = query["state"];
        auto dot = state.find('.');
        ASSERT_NE(dot, std::string::npos);
        EXPECT_EQ(state.size() - dot - 1, 32u);
        EXPECT_EQ(query.count("code_challenge") == 1, config.pkce);
        if (config.relay_redirect)
            EXPECT_EQ(query["redirect_uri"], platforms.site->base() + "/api/social/" +
                                                 std::string(platform_key(c.platform)) + "/callback");
        else
            EXPECT_EQ(query["redirect_uri"], "http://127.0.0.1:" + state.substr(0, dot) + "/callback");
        EXPECT_NE(browser.last_page.find("You're signed in"), std::string::npos);
        browser.opened.clear();

        // Each account's tokens are in the keyring, nowhere in accounts.json.
        for (const std::string& key : c.keys) {
            auto stored = world.keyring.get(key);
            ASSERT_TRUE(stored.has_value()) << key;
            auto credential = parse_credential(*stored);
            ASSERT_TRUE(credential.ok());
            if (c.platform == Platform::facebook) {
                EXPECT_EQ(credential->access_token, "page-token-" + key.substr(9));
                EXPECT_EQ(credential->user_token, platforms.facebook.handed_out().back());
                EXPECT_EQ(credential->expires_at, 0);
            } else {
                EXPECT_EQ(credential->access_token, platforms.of(c.platform).handed_out().back());
            }
            // The site traded Meta's short-lived user token for a long-lived one, which Instagram
            // can refresh and from which Facebook's Page tokens do not expire.
            if (c.platform == Platform::instagram || c.platform == Platform::facebook) {
                const std::string last = platforms.of(c.platform).handed_out().back();
                EXPECT_EQ(last.rfind("long-lived-", 0), 0u) << last;
            }
            if (c.platform == Platform::instagram) {
                EXPECT_EQ(credential->expires_at, world.waits.now + sp::PlatformStandIn::kLongLivedSeconds);
            }
        }
    }
    std::string file = [&] {
        std::ifstream in(world.state->folder + "/accounts.json");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    for (sp::PlatformStandIn* s : platforms.all())
        for (const std::string& token : s->handed_out()) EXPECT_EQ(file.find(token), std::string::npos);
    EXPECT_EQ(file.find("page-token"), std::string::npos);

    // Everything survives a restart.
    world.restart();
    EXPECT_EQ(load_accounts(*world.state).size(), 9u);
}

TEST_F(SocialConnect, ConnectingTheSameAccountAgainReplacesItInPlace) {
    ASSERT_TRUE(connect(Platform::x).ok());
    ASSERT_TRUE(connect(Platform::tiktok).ok());
    // The first connection is older and has since been refused by the platform.
    ASSERT_TRUE(change_accounts(*world.state, [](std::vector<Account>& list) -> Result<void> {
                    list[0].needs_reconnect = true;
                    list[0].name = "Old name";
                    return {};
                }).ok());
    const std::int64_t first = world.waits.now;
    world.waits.now += 500;
    auto again = connect(Platform::x);
    ASSERT_TRUE(again.ok());
    auto list = load_accounts(*world.state);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, "x:2244994945");
    EXPECT_EQ(list[0].name, "Kestrel");
    EXPECT_FALSE(list[0].needs_reconnect);
    EXPECT_EQ(list[0].connected_at, first);
    EXPECT_EQ(parse_credential(*world.keyring.get("x:2244994945"))->access_token, platforms.x.handed_out().back());
}

TEST_F(SocialConnect, TwoConnectionsThatFinishTogetherAreBothStored) {
    std::thread other([&] {
        // The same state, its own browser: the opener is shared, so each call gets its own thread.
        auto r = social_connect(*world.state, "tiktok");
        EXPECT_TRUE(r.ok());
    });
    auto mine = social_connect(*world.state, "linkedin");
    other.join();
    browser.join();
    ASSERT_TRUE(mine.ok());
    auto list = load_accounts(*world.state);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const Account& a) { return a.key == "tiktok:tt-open-1"; }));
}

TEST_F(SocialConnect, RefusalsEndTheConnectionWithTheirOwnSentence) {
    EXPECT_EQ(social_connect(*world.state, "YouTube").error(), AppError::invalid("Mirvane doesn't know that network."));
    EXPECT_TRUE(browser.opened.empty());

    platforms.youtube.refuse_authorization(true);
    EXPECT_EQ(connect(Platform::youtube).error(), AppError::sign_in("The user said no"));
    platforms.youtube.refuse_authorization(false);

    platforms.instagram.account_type = "PERSONAL";
    auto personal = connect(Platform::instagram);
    EXPECT_EQ(personal.error().kind, ErrorKind::platform);
    EXPECT_NE(personal.error().text.find("business and creator accounts"), std::string::npos);

    platforms.facebook.pages = {{"103", nlohmann::json::array({"ANALYZE"})}};
    EXPECT_EQ(connect(Platform::facebook).error(),
              AppError::platform("No Facebook Pages came back. Mirvane posts to Pages you manage."));

    platforms.youtube.channels.clear();
    EXPECT_EQ(connect(Platform::youtube).error(),
              AppError::platform("This Google account has no YouTube channel yet. Make one on YouTube first."));

    world.state->open = [](const std::string&) { return false; };
    EXPECT_EQ(social_connect(*world.state, "x").error(), AppError::sign_in("couldn't open your browser"));

    // On every failure the list on disk is unchanged: nothing was ever stored.
    EXPECT_TRUE(load_accounts(*world.state).empty());
    EXPECT_TRUE(world.keyring.entries.empty());
}

TEST_F(SocialConnect, APlatformWithoutAClientIsNotSetUpBeforeAnythingOpens) {
    set_test_client_id(Platform::linkedin, std::nullopt);
    EXPECT_EQ(social_connect(*world.state, "linkedin").error(), AppError::not_set_up("LinkedIn"));
    EXPECT_TRUE(browser.opened.empty());
    auto providers = providers_json();
    ASSERT_EQ(providers.size(), 6u);
    EXPECT_EQ(providers[5].dump(), R"({"platform":"linkedin","name":"LinkedIn","configured":false})");
    EXPECT_EQ(providers[0].dump(), R"({"platform":"youtube","name":"YouTube","configured":true})");
}

TEST_F(SocialConnect, TheSiteAnswersNotSetUpForAPlatformItHasNoClientFor) {
    // X has no secret at the site: the program talks to X itself, so the site has no client.
    httplib::Client site("127.0.0.1", platforms.site->port());
    auto token = site.Post("/api/social/x/token", R"({"grant_type":"authorization_code","code":"c"})", "application/json");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->status, 503);
    EXPECT_EQ(nlohmann::json::parse(token->body)["error"], "not_set_up");
    // A TikTok token request through the site with a made-up code: TikTok's own refusal comes back.
    auto refused = site.Post("/api/social/tiktok/token",
                             R"({"code":"nope","grant_type":"authorization_code","redirect_uri":"r"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused->body)["error"], "invalid_grant");
}

TEST_F(SocialConnect, TheSiteForwardsTheBrowserOnlyToTheLoopbackPortOfTheState) {
    httplib::Client site("127.0.0.1", platforms.site->port());
    struct Case {
        std::string query;
        int status;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"?code=abc&state=4242.tok", 302, "http://127.0.0.1:4242/callback?code=abc&state=4242.tok"},
        {"?error=access_denied&state=65535.x", 302, "http://127.0.0.1:65535/callback?error=access_denied&state=65535.x"},
        {"?code=abc&state=65536.tok", 400, ""},
        {"?code=abc&state=evil.com:80.tok", 400, ""},
        {"?code=abc&state=0.tok", 400, ""},
        {"?code=abc", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = site.Get("/api/social/tiktok/callback" + c.query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->get_header_value("Location"), c.location);
    }
    auto unknown = site.Get("/api/social/myspace/callback?state=4242.tok");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // The site's log names the route, never the code or the state.
    std::ifstream log(platforms.site->log_path());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("abc"), std::string::npos);
    EXPECT_EQ(text.find("tiktok-secret"), std::string::npos);
}

}  // namespace
}  // namespace social_test
