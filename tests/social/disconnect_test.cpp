// Listing and disconnecting: the view never holds a token, the revocation goes to the right
// place, the keyring entries and the list entries go, and the uploads are told.
#include "core/keyring.hpp"
#include "social/accounts.hpp"
#include "social/oauth.hpp"
#include "social_world.hpp"

namespace social_test {
namespace {

// The view function is given the account alone and no credential. The whole text is compared, so
// an extra member, a changed order or a time written as text would all fail here.
TEST(SocialView, AccountsAreWrittenCompactlyWithoutTokens) {
    EXPECT_EQ(write_accounts_view({}), "[]");
    Account a = account("x:1", Platform::x);
    EXPECT_EQ(write_accounts_view({a}),
              R"([{"key":"x:1","platform":"x","remoteId":"1","name":"Name of x:1","kind":"profile",)"
              R"("connectedAt":1700000000,"needsReconnect":false}])");
}

class SocialDisconnect : public ::testing::Test {
protected:
    // Declared before the world because the world's initializer asks platforms.site for its base
    // address, and members are built in the order they are declared.
    Platforms platforms;
    StateInFolder world{platforms.site->base()};
    // One inner list for each time the handler is called: the outer size counts the notifications,
    // and an inner list shows which accounts went together.
    std::vector<std::vector<std::string>> gone;

    void SetUp() override {
        register_accounts_gone(*world.state, [this](const std::vector<std::string>& keys) { gone.push_back(keys); });
    }
    // Writes the list entry first and then the credential under the same key, as a connected
    // account would have both. An ASSERT that fails in here only leaves this helper; the test that
    // called it runs on.
    void add(Account a, Credential c) {
        ASSERT_TRUE(change_accounts(*world.state, [&](std::vector<Account>& list) -> Result<void> {
                        list.push_back(a);
                        return {};
                    }).ok());
        ASSERT_TRUE(store_credential(*world.state, a.key, c).ok());
    }
    // Asks for the list again at every call, so it shows what is listed after a disconnect, in
    // list order.
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const Account& a : load_accounts(*world.state)) out.push_back(a.key);
        return out;
    }
};

TEST_F(SocialDisconnect, EachPlatformsRevocationGoesWhereItShould) {
    for (Platform p : kPlatforms) {
        Account a = account(std::string(platform_key(p)) + ":1", p);
        // Both tokens carry the key and differ in their prefix, so a revocation shows which
        // account and which of its two tokens was sent: "ref-youtube:1" can only be YouTube's
        // refresh token.
        add(a, {.access_token = "acc-" + a.key, .refresh_token = "ref-" + a.key});
    }
    for (Platform p : kPlatforms) {
        std::string key = std::string(platform_key(p)) + ":1";
        SCOPED_TRACE(key);
        // The accounts go one at a time, so each revocation and each notification belongs to a
        // single call. The trace names the key when one of them fails.
        ASSERT_TRUE(social_disconnect(*world.state, key).ok());
        EXPECT_FALSE(world.keyring.get(key).has_value());
    }
    EXPECT_TRUE(keys().empty());
    // YouTube and X get the refresh token; TikTok and LinkedIn the access token through the site;
    // Facebook a DELETE of the login's permissions; Instagram nothing.
    EXPECT_EQ(platforms.youtube.revoked(), std::vector<std::string>{"ref-youtube:1"});
    EXPECT_EQ(platforms.tiktok.revoked(), std::vector<std::string>{"acc-tiktok:1"});
    EXPECT_EQ(platforms.linkedin.revoked(), std::vector<std::string>{"acc-linkedin:1"});
    // Not one request of any kind may reach Instagram, which is stricter than finding no revoked
    // token.
    EXPECT_TRUE(platforms.instagram.seen().empty());
    auto x = platforms.x.seen();
    ASSERT_EQ(x.size(), 1u);
    // The token is form-encoded in the body, so the colon in ref-x:1 arrives as %3A.
    EXPECT_EQ(x[0].body, "token=ref-x%3A1&client_id=x-client-id&token_type_hint=refresh_token");
    auto fb = platforms.facebook.seen();
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].method, "DELETE");
    // No login was set on this account, and the path says "me". The next test sets one, and there
    // the path names it.
    EXPECT_EQ(fb[0].path, "/v23.0/me/permissions");
    // One notification for each of the six disconnects, Instagram's included, although that one
    // had no revocation to send.
    EXPECT_EQ(gone.size(), 6u);
}

// Pages connected through one login share its permissions, so removing any of them has to remove
// them all; other logins and other platforms stay.
TEST_F(SocialDisconnect, AFacebookLoginTakesAllItsPagesWithIt) {
    auto page = [](std::string id, std::string login) {
        Account a = account("facebook:" + id, Platform::facebook);
        a.kind = AccountKind::page;
        // The login is what groups the pages: 1, 2 and 4 are given u1, and 3 is given u2.
        a.login = login;
        return a;
    };
    add(page("1", "u1"), {.access_token = "p1", .user_token = "user-1"});
    add(account("x:7", Platform::x), {.access_token = "xa"});
    // The X account and the page of the other login stand between the pages of u1, so the checks
    // also show that the accounts left over keep their order.
    add(page("2", "u1"), {.access_token = "p2", .user_token = "user-1"});
    add(page("3", "u2"), {.access_token = "p3", .user_token = "user-2"});
    add(page("4", "u1"), {.access_token = "p4", .user_token = "user-1"});
    // Names the middle page of the login, so pages both before and after it in the list have to be
    // found.
    auto rest = social_disconnect(*world.state, "facebook:2");
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(keys(), (std::vector<std::string>{"x:7", "facebook:3"}));
    // A single call with all three keys in list order, not one call for each page.
    EXPECT_EQ(gone, (std::vector<std::vector<std::string>>{{"facebook:1", "facebook:2", "facebook:4"}}));
    for (const char* k : {"facebook:1", "facebook:2", "facebook:4"}) EXPECT_FALSE(world.keyring.get(k)) << k;
    EXPECT_TRUE(world.keyring.get("facebook:3"));
    auto fb = platforms.facebook.seen();
    // Three pages go but only one DELETE is sent, because it covers the whole login.
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].path, "/v23.0/u1/permissions");
    // The permissions belong to the login, so the user token is sent and not the page token p2.
    EXPECT_EQ(fb[0].params["access_token"], "user-1");
}

TEST_F(SocialDisconnect, AnUnknownKeyChangesNothingAndSendsNothing) {
    add(account("x:7", Platform::x), {.access_token = "xa"});
    // Keys are compared with their case: "X:7" is not "x:7". An unknown key is no error; the
    // answer is the unchanged list.
    auto rest = social_disconnect(*world.state, "X:7");
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(rest->size(), 1u);
    EXPECT_TRUE(platforms.x.seen().empty());
    EXPECT_TRUE(gone.empty());
}

TEST_F(SocialDisconnect, AMissingOrUnreadableCredentialSendsNoRevocationButStillRemoves) {
    add(account("x:7", Platform::x), {.access_token = "xa"});
    add(account("x:8", Platform::x), {.access_token = "xb"});
    // The first account has a list entry but no keyring entry, so the read finds nothing. The
    // second, below, has its entry, but the read itself fails. Neither may keep the account
    // listed.
    world.keyring.entries.erase("x:7");
    ASSERT_TRUE(social_disconnect(*world.state, "x:7").ok());
    world.keyring.fail_get = true;
    ASSERT_TRUE(social_disconnect(*world.state, "x:8").ok());
    EXPECT_TRUE(platforms.x.seen().empty());
    EXPECT_TRUE(keys().empty());
}

TEST_F(SocialDisconnect, ASaveThatFailsIsTheAnswerAndTheAccountStaysListed) {
    add(account("x:7", Platform::x), {.access_token = "xa"});
    const std::string folder = world.state->folder;
    // The new folder path is then written as a plain file, so nothing can be saved beneath it and
    // the disconnect meets a real write failure.
    world.state->folder = world.folder / "blocked";
    test_support::write_text(world.state->folder, "a file where the folder should be");
    auto r = social_disconnect(*world.state, "x:7");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::io);
    // The state's folder no longer leads to the saved list, yet the account is still answered, so
    // a failed save must leave the list in memory as it was.
    EXPECT_EQ(keys(), std::vector<std::string>{"x:7"});
    // The uploads hear of a removal only once it is saved; told earlier, they would drop work for
    // an account that is still listed.
    EXPECT_TRUE(gone.empty());
}

// The same with the desktop keyring, under a private session bus (see the test list).
bool keyring_mode(const char* mode) {
    // The variable is unset in an ordinary run. The null check has to come first, since building a
    // std::string from a null pointer is undefined.
    const char* value = std::getenv("MIRVANE_TEST_KEYRING");
    return value != nullptr && std::string(value) == mode;
}

TEST(SocialKeyring, AConnectedAccountsTokensLiveInTheKeyringUntilItIsDisconnected) {
    // Skipping leaves the test here, before anything below can touch the keyring of whoever runs
    // the suite.
    if (!keyring_mode("1")) GTEST_SKIP() << "needs a keyring of its own";
    Platforms platforms;
    StateInFolder world(platforms.site->base());
    // Swaps the world's own store for the desktop keyring before connecting, so the tokens of this
    // connection are written there.
    world.state->credentials = keyring_credential_store("com.quordevelopers.mirvane.social");
    ScriptedBrowser browser(platforms);
    world.state->open = browser.opener();
    auto connected = social_connect(*world.state, "linkedin");
    // Joined before the result is checked, because a failing ASSERT would leave the test at once.
    browser.join();
    ASSERT_TRUE(connected.ok()) << error_message(connected.error());
    const std::string key = "linkedin:urn:li:person:782bbtaQ";
    // Reads the keyring directly and not through the state, so the entry is proved to be there
    // under this service name and key.
    auto secret = mirvane_lib::keyring_load_in("com.quordevelopers.mirvane.social", key.c_str());
    ASSERT_TRUE(secret.ok() && secret->has_value());
    EXPECT_EQ(parse_credential(**secret)->access_token, platforms.linkedin.handed_out().back());
    // The program's own entries are apart: the sign-in's user name is not found here.
    EXPECT_FALSE(mirvane_lib::keyring_load_in("com.quordevelopers.mirvane", key.c_str()).value().has_value());

    ASSERT_TRUE(social_disconnect(*world.state, key).ok());
    EXPECT_FALSE(mirvane_lib::keyring_load_in("com.quordevelopers.mirvane.social", key.c_str()).value().has_value());
    EXPECT_EQ(platforms.linkedin.revoked(), std::vector<std::string>{platforms.linkedin.handed_out().back()});
    // After a restart the list must come from what was saved, which shows that the removal reached
    // the disk.
    world.restart();
    EXPECT_EQ(load_accounts(*world.state).size(), 2u);  // the two organisations stay
}

TEST(SocialKeyringUnusable, ALockedOrMissingKeyringGivesTheKeychainMessage) {
    if (!keyring_mode("locked") && !keyring_mode("missing")) GTEST_SKIP() << "needs a locked or missing keyring";
    Platforms platforms;
    StateInFolder world(platforms.site->base());
    world.state->credentials = keyring_credential_store("com.quordevelopers.mirvane.social");
    ScriptedBrowser browser(platforms);
    world.state->open = browser.opener();
    auto connected = social_connect(*world.state, "x");
    browser.join();
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), AppError::keychain());
    EXPECT_EQ(error_message(connected.error()), "Mirvane couldn't use the system keychain.");
    // An account whose tokens could not be stored must not be listed, or it would look connected
    // without being usable.
    EXPECT_TRUE(load_accounts(*world.state).empty());
    // Without a Secret Service every read fails; a locked one has nothing to give.
    auto read = read_credential(*world.state, "x:2244994945");
    if (keyring_mode("missing")) EXPECT_EQ(read.error(), AppError::keychain());
    else EXPECT_TRUE(!read.ok() || !read->has_value());
    // Disconnecting still works: the list entry goes even when the keyring cannot be asked.
    ASSERT_TRUE(save_accounts(*world.state, {account("x:1", Platform::x)}).ok());
    ASSERT_TRUE(social_disconnect(*world.state, "x:1").ok());
    EXPECT_TRUE(load_accounts(*world.state).empty());
}

}  // namespace
}  // namespace social_test
