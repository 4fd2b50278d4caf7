// The social exchange's token requests for Meta's platforms, against a stand-in of Meta's token
// addresses: a code exchange comes back with the long-lived token, refreshes pass through as they
// came, and the client secret goes to the platform only.
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "service/service_harness.hpp"
#include "social/social.hpp"

using namespace service_test;

namespace {

// The two secrets differ from each other and from the other test values, so finding one in an
// answer or in the log tells which client's secret was shown.
constexpr const char* kInstagramSecret = "ig-secret-5f1c";
constexpr const char* kFacebookSecret = "fb-secret-9a2e";

// Meta's token addresses on 127.0.0.1. Each grant type is answered with the answer set for it
// (a 400 when none is), and every request is kept.
class MetaTokenStandIn {
public:
    // One request as it arrived. Query and form members land in the same map, so a test reads a
    // GET and a POST alike; a name sent twice keeps its last value.
    struct Seen {
        std::string method;
        std::string path;
        std::map<std::string, std::string> params;  // query or form
    };

    MetaTokenStandIn() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // Requests are handled on the server's threads while the test thread sets answers and
            // reads what was seen, so one lock guards both containers.
            std::lock_guard hold(lock_);
            Seen seen{.method = req.method, .path = req.path, .params = {}};
            for (const auto& [k, v] : req.params) seen.params[k] = v;
            // Kept before an answer is looked up, so a request that ends in the 400 is counted
            // too.
            seen_.push_back(seen);
            // A request without a grant_type gets an empty entry here, but only in the local copy;
            // the one already stored still shows what was sent.
            auto it = answers_.find(seen.params["grant_type"]);
            if (it == answers_.end()) {
                res.status = 400;
                res.set_content(R"({"error":{"message":"Unsupported grant_type"}})", "application/json");
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/json");
        };
        // Both methods and all paths go to the one handler, so a request to a wrong address is
        // answered and recorded, and the test can name the path it went to.
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~MetaTokenStandIn() {
        // Stopping makes listen_after_bind return, so the join can finish. The thread has to be
        // joined before its member is destroyed, or the program would be terminated.
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // An answer stays until another is set for the same grant. It is not used up, so a test can
    // set the trade's answer once and change the code exchange's from case to case.
    void answer(const std::string& grant, int status, const std::string& body) {
        std::lock_guard hold(lock_);
        answers_[grant] = {status, body};
    }
    // Returns a copy made under the lock, so a test can index into it while more requests come in.
    std::vector<Seen> seen() const {
        std::lock_guard hold(lock_);
        return seen_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::map<std::string, std::pair<int, std::string>> answers_;
    std::vector<Seen> seen_;
};

// The service with Instagram's and Facebook's clients pointed at the stand-in; `long_lived` is the
// address of the long-lived trade (the stand-in's own when empty).
struct MetaSite {
    explicit MetaSite(std::string long_lived = {}) {
        Json settings = {
            {"instagram",
             {{"client_id", "ig-app"}, {"client_secret", kInstagramSecret},
              {"token_url", platform.url("/oauth/access_token")},
              {"long_lived_url", long_lived.empty() ? platform.url("/access_token") : long_lived}}},
            {"facebook",
             {{"client_id", "fb-app"}, {"client_secret", kFacebookSecret},
              {"token_url", platform.url("/v23.0/oauth/access_token")},
              {"long_lived_url", long_lived.empty() ? platform.url("/v23.0/oauth/access_token") : long_lived}}},
        };
        test_support::write_text(folder / "social.json", settings.dump());
        site = std::make_unique<RunningService>(std::vector<std::string>{"--social", folder / "social.json"});
    }

    // Sends what a program would send to the site. The client id and secret are not part of it:
    // the service adds them from its settings.
    httplib::Result token(const std::string& platform_key, const Json& pairs) const {
        return post_json(*site, "/api/social/" + platform_key + "/token", pairs);
    }
    // Neither secret may show in an answer or in the service's log.
    void expect_no_secret_shown(const httplib::Result& r) const {
        // Both secrets are looked for whichever platform was asked, so a mix-up between the two
        // clients shows as well. The log is searched even when no answer came.
        for (const char* secret : {kInstagramSecret, kFacebookSecret}) {
            if (r) {
                EXPECT_EQ(r->body.find(secret), std::string::npos) << secret;
            }
            EXPECT_EQ(site->log().find(secret), std::string::npos) << secret;
        }
    }

    MetaTokenStandIn platform;
    test_support::TempFolder folder;
    std::unique_ptr<RunningService> site;
};

Json code_exchange() {
    return {{"grant_type", "authorization_code"}, {"code", "c0de"},
            {"redirect_uri", "https://site.example/api/social/x/callback"}};
}

TEST(SocialExchange, MetaCodeExchangesAnswerTheLongLivedTokenWithItsLifetime) {
    struct Case {
        std::string platform;
        std::string first;                        // the code exchange's answer
        std::string code_path;
        std::string long_lived_path;
        std::map<std::string, std::string> trade;  // what the long-lived trade must send
        Json expected;
    };
    // The trades differ: Instagram's sends no client id and names the short token access_token,
    // Facebook's sends the id and calls it fb_exchange_token. In the first row the user id is a
    // number above 2^53 (9007199254740992) and odd, so passing it through a double would turn
    // 17841400000000001 into 17841400000000000. In the second it is a string and must stay one.
    const std::vector<Case> cases = {
        {"instagram",
         R"({"access_token":"short-ig","user_id":17841400000000001,"permissions":"instagram_business_basic"})",
         "/oauth/access_token",
         "/access_token",
         {{"grant_type", "ig_exchange_token"}, {"client_secret", kInstagramSecret}, {"access_token", "short-ig"}},
         {{"access_token", "long-token"}, {"token_type", "bearer"}, {"expires_in", 5183944},
          {"user_id", 17841400000000001ULL}, {"permissions", "instagram_business_basic"}}},
        // Instagram has also answered with the token inside a "data" list.
        {"instagram",
         R"({"data":[{"access_token":"short-ig","user_id":"17841400000000001","permissions":["a","b"]}]})",
         "/oauth/access_token",
         "/access_token",
         {{"grant_type", "ig_exchange_token"}, {"client_secret", kInstagramSecret}, {"access_token", "short-ig"}},
         {{"access_token", "long-token"}, {"token_type", "bearer"}, {"expires_in", 5183944},
          {"user_id", "17841400000000001"}, {"permissions", {"a", "b"}}}},
        {"facebook",
         R"({"access_token":"short-fb","token_type":"bearer","expires_in":5400})",
         "/v23.0/oauth/access_token",
         "/v23.0/oauth/access_token",
         {{"grant_type", "fb_exchange_token"}, {"client_id", "fb-app"}, {"client_secret", kFacebookSecret},
          {"fb_exchange_token", "short-fb"}},
         {{"access_token", "long-token"}, {"token_type", "bearer"}, {"expires_in", 5183944}}},
    };
    MetaSite world;
    ASSERT_GT(world.site->port(), 0) << world.site->first_line();
    // The lifetime must come from this answer: Facebook's code exchange says 5400 seconds, and the
    // site has to report 5183944, the long-lived token's own.
    world.platform.answer("ig_exchange_token", 200, R"({"access_token":"long-token","token_type":"bearer","expires_in":5183944})");
    world.platform.answer("fb_exchange_token", 200, R"({"access_token":"long-token","token_type":"bearer","expires_in":5183944})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        world.platform.answer("authorization_code", 200, c.first);
        std::size_t before = world.platform.seen().size();
        auto r = world.token(c.platform, code_exchange());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(json_of(r), c.expected);
        // Both short tokens, short-ig and short-fb, begin this way, so one search covers either.
        EXPECT_EQ(r->body.find("short-"), std::string::npos);

        auto seen = world.platform.seen();
        // Two requests, the code exchange and then the trade. The test stops on another count
        // because the entries are indexed below.
        ASSERT_EQ(seen.size(), before + 2);
        const auto& code = seen[before];
        EXPECT_EQ(code.path, c.code_path);
        EXPECT_EQ(code.params.at("code"), "c0de");
        EXPECT_EQ(code.params.at("client_id"), c.platform == "instagram" ? "ig-app" : "fb-app");
        EXPECT_EQ(code.params.at("client_secret"), c.platform == "instagram" ? kInstagramSecret : kFacebookSecret);
        const auto& trade = seen[before + 1];
        EXPECT_EQ(trade.method, "GET");
        EXPECT_EQ(trade.path, c.long_lived_path);
        // Compares the whole map, so a missing parameter and an extra one both fail.
        EXPECT_EQ(trade.params, c.trade);
        world.expect_no_secret_shown(r);
    }
}

TEST(SocialExchange, AFailedLongLivedTradeAnswersThePlatformsFailureInsteadOfTheShortToken) {
    struct Case {
        int status;
        std::string body;
    };
    const std::vector<Case> failures = {
        {400, R"({"error":{"message":"Error validating access token","type":"OAuthException","code":190}})"},
        {500, R"({"error":{"message":"An unexpected error has occurred.","code":2}})"},
        // A success without a token is passed on too: the program reports that the platform sent none.
        {200, R"({"token_type":"bearer"})"},
    };
    MetaSite world;
    ASSERT_GT(world.site->port(), 0) << world.site->first_line();
    // The code exchange succeeds throughout, so a usable short token is there to be handed out by
    // mistake and the trade is the one step that fails.
    world.platform.answer("authorization_code", 200, R"({"access_token":"short-token","user_id":"1","expires_in":5400})");
    for (const std::string platform : {"instagram", "facebook"}) {
        for (const Case& f : failures) {
            SCOPED_TRACE(platform + " " + f.body);
            // Both grants get the failure, so the loop need not know which one belongs to which
            // platform.
            world.platform.answer("ig_exchange_token", f.status, f.body);
            world.platform.answer("fb_exchange_token", f.status, f.body);
            auto r = world.token(platform, code_exchange());
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, f.status);
            // The body must be the platform's text, byte for byte, for the two errors and for the
            // 200 that has no token.
            EXPECT_EQ(r->body, f.body);
            world.expect_no_secret_shown(r);
        }
    }

    // A trade address that does not answer: the site says so rather than hand out the short token.
    MetaSite unreachable("http://127.0.0.1:9/access_token");
    ASSERT_GT(unreachable.site->port(), 0) << unreachable.site->first_line();
    unreachable.platform.answer("authorization_code", 200, R"({"access_token":"short-token","user_id":"1"})");
    for (const std::string platform : {"instagram", "facebook"}) {
        SCOPED_TRACE(platform);
        std::size_t before = unreachable.platform.seen().size();
        auto r = unreachable.token(platform, code_exchange());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 502);
        EXPECT_EQ(json_of(r)["error"], "platform_unreachable");
        EXPECT_EQ(r->body.find("short-token"), std::string::npos);
        EXPECT_EQ(unreachable.platform.seen().size(), before + 1);
        unreachable.expect_no_secret_shown(r);
    }
}

TEST(SocialExchange, RefreshesAndRefusedCodesGoBackAsThePlatformSentThem) {
    struct Case {
        std::string platform;
        Json pairs;
        std::string grant;
        int status;
        std::string body;
    };
    const Json refresh = {{"grant_type", "refresh_token"}, {"refresh_token", "r1"}};
    const std::vector<Case> cases = {
        {"instagram", refresh, "refresh_token", 200, R"({"access_token":"renewed","expires_in":3600})"},
        {"facebook", refresh, "refresh_token", 200, R"({"access_token":"renewed","token_type":"bearer"})"},
        {"instagram", code_exchange(), "authorization_code", 400,
         R"({"error_type":"OAuthException","code":400,"error_message":"This authorization code has been used"})"},
        {"facebook", code_exchange(), "authorization_code", 400,
         R"({"error":{"message":"This authorization code has been used.","type":"OAuthException","code":100}})"},
    };
    MetaSite world;
    ASSERT_GT(world.site->port(), 0) << world.site->first_line();
    // Trade answers stand ready although none should be asked for. If the service traded after a
    // refresh or a refused code, the trade would succeed and show up as a changed body and a
    // second request.
    world.platform.answer("ig_exchange_token", 200, R"({"access_token":"long-token","expires_in":5183944})");
    world.platform.answer("fb_exchange_token", 200, R"({"access_token":"long-token","expires_in":5183944})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform + " " + c.grant);
        world.platform.answer(c.grant, c.status, c.body);
        std::size_t before = world.platform.seen().size();
        auto r = world.token(c.platform, c.pairs);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
        auto seen = world.platform.seen();
        // Exactly one request: neither a refresh nor a refused code is followed by a trade.
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().params.at("grant_type"), c.grant);
        world.expect_no_secret_shown(r);
    }
}

TEST(SocialSettings, TheLongLivedAddressIsMetasOwnUnlessTheSettingsNameAnother) {
    test_support::TempFolder folder;
    test_support::write_text(folder / "social.json", R"({
        "instagram": {"client_id": "i", "client_secret": "s"},
        "facebook": {"client_id": "f", "client_secret": "s", "long_lived_url": "http://127.0.0.1:1/fb"},
        "tiktok": {"client_id": "t", "client_secret": "s"}})");
    // Reads the settings directly, without a service. Instagram leaves the address out and gets
    // the built-in one, while Facebook names its own and keeps it.
    auto settings = service::load_social_settings(folder / "social.json");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->clients.at("instagram").long_lived_url, "https://graph.instagram.com/access_token");
    EXPECT_EQ(settings->clients.at("facebook").long_lived_url, "http://127.0.0.1:1/fb");
    EXPECT_EQ(settings->clients.at("tiktok").long_lived_url, "");
}

}  // namespace
