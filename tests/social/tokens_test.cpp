// The access token of an account: used as stored while fresh, renewed once per account when due,
// the renewed token stored before it is used.
#include <atomic>

#include "social/tokens.hpp"
#include "social_world.hpp"

namespace social_test {
namespace {

// The clock in these tests, in seconds; expiry times are given relative to it.
constexpr std::int64_t kNow = 1'800'000'000;

// A state with one account and its credential, whose token requests are answered by `answer`.
struct Renewing {
    StateInFolder world;
    // Atomic because tests read it without the lock that guards the list of requests seen.
    std::atomic<int> requests{0};
    std::vector<PlatformRequest> seen;
    std::mutex lock;
    // Has no refresh token in it, so a renewal with this answer also shows whether the old one is
    // kept.
    std::function<PlatformAnswer(const PlatformRequest&)> answer = [](const PlatformRequest&) {
        return PlatformAnswer{.status = 200, .headers = {},
                              .body = R"({"access_token":"new-access","expires_in":3600})"};
    };

    // Leaves the account saved and its credential stored, which already counts as one write to the
    // keyring. The transport captures this object, so it must stay where it is, and it belongs to
    // the current state, so world.restart() drops it.
    Renewing(Platform platform, Credential credential) {
        world.waits.now = kNow;
        Account a = account(std::string(platform_key(platform)) + ":1", platform);
        EXPECT_TRUE(save_accounts(*world.state, {a}).ok());
        EXPECT_TRUE(store_credential(*world.state, a.key, credential).ok());
        world.state->net.transport = [this](const PlatformRequest& r, const ControlChannel*)
            -> Result<PlatformAnswer, TransportFailure> {
            // Counted before the lock is taken, so a second request shows up even while the first
            // is still being answered. The lock is then held through the answer, which serves
            // requests one at a time.
            ++requests;
            std::lock_guard hold(lock);
            seen.push_back(r);
            return answer(r);
        };
    }
    std::string key() { return load_accounts(*world.state)[0].key; }
    // Reads the keyring directly rather than through the state; the entry must exist.
    Credential stored() { return parse_credential(*world.keyring.get(key())).value(); }
};

TEST(SocialTokens, AFreshOrNeverExpiringTokenIsUsedAsItIs) {
    // The two edges of fresh: 0 means the token never expires, and 61 seconds left is just enough.
    // The next test has 60 seconds left, which counts as due.
    for (std::int64_t expires : {std::int64_t{0}, kNow + 61}) {
        Renewing r(Platform::youtube, {.access_token = "old", .refresh_token = "r", .expires_at = expires});
        EXPECT_EQ(authorized_request(*r.world.state, r.key()).value(), "old");
        EXPECT_EQ(r.requests, 0);
    }
}

TEST(SocialTokens, ADueTokenIsRenewedThroughTheSiteAndStoredBeforeItIsUsed) {
    Renewing r(Platform::tiktok, {.access_token = "old", .refresh_token = "r", .expires_at = kNow + 60});
    EXPECT_EQ(authorized_request(*r.world.state, r.key()).value(), "new-access");
    // Stops the test here if no request was made, as the lines below index the first one.
    ASSERT_EQ(r.requests, 1);
    EXPECT_EQ(r.seen[0].url, "http://127.0.0.1:9/api/social/tiktok/token");
    EXPECT_EQ(r.seen[0].body, R"({"grant_type":"refresh_token","refresh_token":"r"})");
    // The answer brought no refresh token, so "r" stays. The lifetime of 3600 seconds is added to
    // the clock, giving 1'800'003'600.
    EXPECT_EQ(r.stored(), (Credential{.access_token = "new-access", .refresh_token = "r", .expires_at = kNow + 3600}));
}

TEST(SocialTokens, AnXRenewalGoesToXWithTheClientLast) {
    set_test_client_id(Platform::x, "x-client");
    // An empty access token has to be renewed even though expires_at is 0, which otherwise means
    // it never expires.
    Renewing r(Platform::x, {.access_token = "", .refresh_token = "r"});
    EXPECT_EQ(authorized_request(*r.world.state, r.key()).value(), "new-access");
    // X is asked directly with a form body, unlike TikTok above, whose renewal goes to the site as
    // JSON.
    EXPECT_EQ(r.seen[0].url, "https://api.x.com/2/oauth2/token");
    EXPECT_EQ(r.seen[0].body, "grant_type=refresh_token&refresh_token=r&client_id=x-client");
    // Clears the setting shared by the whole process, and without a client id the same renewal
    // must fail as not set up.
    set_test_client_id(Platform::x, std::nullopt);
    Renewing without(Platform::x, {.access_token = "", .refresh_token = "r"});
    EXPECT_EQ(authorized_request(*without.world.state, without.key()).error(), AppError::not_set_up("X"));
}

TEST(SocialTokens, AKeyringThatRefusesTheRenewedTokenIsReportedAndKeepsTheOld) {
    Renewing r(Platform::linkedin, {.access_token = "old", .refresh_token = "r", .expires_at = kNow - 5});
    // Switched on only now, because the constructor's own store has to succeed.
    r.world.keyring.fail_set = true;
    // The renewal itself worked, but a token that couldn't be stored is not handed out; the error
    // is returned instead.
    EXPECT_EQ(authorized_request(*r.world.state, r.key()).error(), AppError::keychain());
    EXPECT_EQ(r.stored().access_token, "old");
}

TEST(SocialTokens, ARefusedRenewalMarksTheAccountForReconnecting) {
    struct Case {
        Platform platform;
        Credential credential;
        long status;
        std::string body;
        AppError error;
    };
    // YouTube's refresh token is refused by the answer. LinkedIn, Facebook and Instagram have no
    // refresh token and an access token that is expired or empty. TikTok's failure lies in the
    // setup, so connecting again wouldn't help.
    const std::vector<Case> cases = {
        {Platform::youtube, {.access_token = "old", .refresh_token = "r", .expires_at = kNow - 5}, 400,
         R"({"error":"invalid_grant"})", AppError::reconnect("YouTube")},
        {Platform::linkedin, {.access_token = "old", .expires_at = kNow - 5}, 200, "{}", AppError::reconnect("LinkedIn")},
        {Platform::facebook, {.access_token = ""}, 200, "{}", AppError::reconnect("Facebook")},
        {Platform::instagram, {.access_token = "old", .expires_at = kNow - 3600}, 200, "{}", AppError::reconnect("Instagram")},
        {Platform::tiktok, {.access_token = "old", .refresh_token = "r", .expires_at = kNow - 5}, 503,
         R"({"error":"not_set_up"})", AppError::not_set_up("TikTok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(platform_key(c.platform)));
        Renewing r(c.platform, c.credential);
        r.answer = [&](const PlatformRequest&) { return PlatformAnswer{.status = c.status, .headers = {}, .body = c.body}; };
        EXPECT_EQ(authorized_request(*r.world.state, r.key()).error(), c.error);
        // Only the reconnect error may set the flag; after the TikTok case the account must still
        // read as connected.
        bool reconnect = c.error.kind == ErrorKind::reconnect;
        // Reads the flag from the file, so marking the account in memory alone would not pass.
        r.world.restart();
        EXPECT_EQ(load_accounts(*r.world.state)[0].needs_reconnect, reconnect);
    }
    Renewing missing(Platform::x, {.access_token = "a"});
    // The account is still listed but its credential is gone, which asks for a reconnect. A key
    // that isn't in the list gets a different error below.
    missing.world.keyring.entries.clear();
    EXPECT_EQ(authorized_request(*missing.world.state, missing.key()).error(), AppError::reconnect("X"));
    EXPECT_EQ(authorized_request(*missing.world.state, "x:2").error(), AppError::invalid("That account isn't connected."));
}

TEST(SocialTokens, InstagramRenewsAWeekEarlyAndKeepsTheOldTokenWhenThatFails) {
    // Six days left is 518'400 seconds, inside the week of 604'800, so the token is due while it
    // still works.
    Renewing r(Platform::instagram, {.access_token = "old", .expires_at = kNow + 6 * 86400});
    r.answer = [](const PlatformRequest& req) {
        EXPECT_EQ(req.url, "https://graph.instagram.com/v23.0/refresh_access_token?grant_type=ig_refresh_token&access_token=old");
        return PlatformAnswer{.status = 500, .headers = {}, .body = "{}"};
    };
    // One attempt only, so the 500 is final at once and not retried.
    r.world.state->net.policy.attempts = 1;
    EXPECT_EQ(authorized_request(*r.world.state, r.key()).value(), "old");
    r.answer = [](const PlatformRequest&) {
        return PlatformAnswer{.status = 200, .headers = {}, .body = R"({"access_token":"long","expires_in":5184000})"};
    };
    // The failed attempt left the stored credential as it was, so this call finds the token due
    // again and tries once more.
    EXPECT_EQ(authorized_request(*r.world.state, r.key()).value(), "long");
    // 5'184'000 seconds are 60 days, so the new expiry is 1'805'184'000.
    EXPECT_EQ(r.stored().expires_at, kNow + 5184000);
}

TEST(SocialTokens, TwoRequestsThatFindTheTokenDueMakeOneRenewal) {
    Renewing r(Platform::youtube, {.access_token = "old", .refresh_token = "r", .expires_at = kNow - 5});
    r.answer = [](const PlatformRequest&) {
        // Keeps the first renewal under way long enough for the other threads to find the same
        // token due.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return PlatformAnswer{.status = 200, .headers = {}, .body = R"({"access_token":"new-access","expires_in":3600})"};
    };
    std::vector<std::thread> threads;
    // Sized beforehand, so each thread writes its own element and no lock is needed.
    std::vector<std::string> tokens(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { tokens[static_cast<std::size_t>(i)] = authorized_request(*r.world.state, r.key()).value(); });
    for (auto& t : threads) t.join();
    // The threads that waited must look at the stored credential again and use the renewed token.
    // Renewing on what they read before the wait would make up to four requests.
    EXPECT_EQ(r.requests, 1);
    for (const auto& t : tokens) EXPECT_EQ(t, "new-access");
    EXPECT_EQ(r.world.keyring.sets, 2);  // the first store, then the one renewal
}

}  // namespace
}  // namespace social_test
