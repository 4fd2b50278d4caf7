// The web site's account interface under /api/account/ against the real server.
#include <regex>

#include "service/service_harness.hpp"

namespace service_test {
namespace {

// Posts the credentials with a fixed device and an empty name. A wrong status is recorded with the
// body (or "no answer") and the test goes on. The parsed answer comes back for refusals too, which
// is how a caller can read the "error" sentence of a 401.
Json login(const RunningService& svc, const std::string& email, const std::string& password, int expect = 200) {
    auto r = post_json(svc, "/api/account/login",
                       {{"device", "Test box"}, {"deviceId", "urn:uuid:1"}, {"email", email}, {"name", ""},
                        {"password", password}});
    EXPECT_TRUE(r && r->status == expect) << (r ? r->body : "no answer");
    return json_of(r);
}

// The answer shape shared by sign-up, sign-in, refresh and the ID token trade. The address is
// compared exactly, so callers pass it in the lower-case form the service gives back, whatever
// form they sent.
void expect_session(const Json& s, const std::string& email) {
    EXPECT_TRUE(s["access_token"].is_string());
    EXPECT_TRUE(s["refresh_token"].is_string());
    EXPECT_TRUE(s["expires_in"].is_number_integer());
    EXPECT_TRUE(s["user"]["id"].is_string());
    EXPECT_EQ(s["user"]["email"], email);
    EXPECT_TRUE(s["user"]["name"].is_string());
    EXPECT_TRUE(s["user"]["picture"].is_null());
}

TEST(WebSite, SignUpSignInRefreshAndSignOut) {
    RunningService svc;
    Json s = signup(svc, " Bo@Example.com", "long enough", "  Bo ");
    expect_session(s, "bo@example.com");
    EXPECT_EQ(s["user"]["name"], "Bo");

    // Refusals carry a sentence in "error"; a wrong password is 401.
    struct Refusal {
        Json body;
        int status;
    };
    const Refusal signups[] = {
        // A known address signs in rather than being told apart: this is the wrong password.
        {{{"email", "bo@example.com"}, {"password", "not the one"}}, 401},
        {{{"email", "not-an-address"}, {"password", "long enough"}}, 400},
        {{{"email", "new@example.com"}, {"password", "short"}}, 400},
        {{{"email", "new@example.com"}}, 400},
        {{{"email", "new@example.com"}, {"password", "long enough"}, {"name", 5}}, 400},
    };
    for (const auto& c : signups) {
        auto r = post_json(svc, "/api/account/signup", c.body);
        EXPECT_EQ(r->status, c.status) << c.body.dump();
        EXPECT_TRUE(json_of(r)["error"].is_string());
    }
    EXPECT_EQ(login(svc, "bo@example.com", "wrong password", 401)["error"], "That email and password do not match.");
    // An address without an account gets the same status as a wrong password.
    login(svc, "nobody@example.com", "long enough", 401);

    Json l = login(svc, "BO@example.com", "long enough");
    expect_session(l, "bo@example.com");
    // Signing in with other capitals must find the account made by the sign-up, so the ids are
    // compared and not just the addresses.
    EXPECT_EQ(l["user"]["id"], s["user"]["id"]);

    Json r1 = json_of(post_json(svc, "/api/account/refresh", {{"refreshToken", l["refresh_token"]}}));
    expect_session(r1, "bo@example.com");
    EXPECT_NE(r1["refresh_token"], l["refresh_token"]);
    // The traded-in token is spent, and showing it again ends the session it grew into.
    EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", l["refresh_token"]}})->status, 401);
    // This token was never used before, so its refusal can only come from the replay just above.
    // Swapping the two checks would trade r1's token in first and prove something else.
    EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", r1["refresh_token"]}})->status, 401);

    // Sign-out ends only its own session.
    EXPECT_EQ(post_json(svc, "/api/account/logout", {{"refreshToken", s["refresh_token"]}})->status, 200);
    // Sign-out answers 200 even for a token it does not know, as the last check of this test
    // shows, so the refused refresh is what proves that the session ended.
    EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", s["refresh_token"]}})->status, 401);
    Json other = login(svc, "bo@example.com", "long enough");
    EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", other["refresh_token"]}})->status, 200);
    EXPECT_EQ(post_json(svc, "/api/account/logout", {{"refreshToken", "unknown"}})->status, 200);
}

TEST(WebSite, ConfigNamesTheSignInClientAndOffersPasswords) {
    RunningService svc;
    Json c = json_of(svc.client().Get("/api/account/config"));
    EXPECT_EQ(c["direct"], true);
    // The whole list is compared, so a second client id beside the expected one would fail too.
    EXPECT_EQ(c["dorvenix"]["clientIds"], Json::array({kClientId}));
}

TEST(WebSite, TestBuildsLetATestChooseTheConfigAndOneAnswer) {
    RunningService svc;
    // The chosen text is given out as it stands, under the chosen type, even though it is not
    // JSON.
    svc.set_site_config("<html>down for maintenance</html>", "text/html");
    auto page = svc.client().Get("/api/account/config");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<html>down for maintenance</html>");
    svc.set_site_config("");
    EXPECT_EQ(json_of(svc.client().Get("/api/account/config"))["dorvenix"]["clientIds"], Json::array({kClientId}));

    // The chosen answer is given once, to its path only; the route works as before afterwards.
    svc.answer_once("/api/account/forgot", 503, R"({"error":"Busy."})");
    // Asked while the chosen answer is still waiting for the other path: a 200 here, followed by
    // the 503 below, shows that this request neither received the answer nor used it up.
    auto other = post_json(svc, "/api/account/logout", Json::object());
    EXPECT_EQ(other->status, 200);
    auto forced = post_json(svc, "/api/account/forgot", {{"email", "a@example.com"}});
    EXPECT_EQ(forced->status, 503);
    EXPECT_EQ(json_of(forced)["error"], "Busy.");
    EXPECT_EQ(post_json(svc, "/api/account/forgot", {{"email", "a@example.com"}})->status, 200);
    // Only the site's own paths can be made to misbehave.
    EXPECT_EQ(svc.client().Post("/test/site-answer-once?path=/oauth/token&status=500", "{}", "application/json")->status,
              400);
}

TEST(WebSite, AnIdTokenOfTheAccountServiceIsTradedOnceForASession) {
    RunningService svc;
    Json tokens = drive_tokens(svc, "t@example.com");
    std::string id_token = tokens["id_token"];
    // The device stays the same for each trade, so the token is the one thing that differs between
    // them.
    auto trade = [&](const std::string& token) {
        return post_json(svc, "/api/account/dorvenix",
                         {{"device", "Test box"}, {"deviceId", "urn:uuid:1"}, {"idToken", token}});
    };
    std::string tampered = id_token;
    // The index is that of the third character after the first dot, inside the claims. Flipping
    // its lowest bit keeps the length and both dots, so the token still has three parts but its
    // signature no longer fits.
    tampered[tampered.find('.') + 3] ^= 1;
    auto bad = trade(tampered);
    EXPECT_EQ(bad->status, 401);
    EXPECT_TRUE(json_of(bad)["error"].is_string());
    EXPECT_EQ(trade("not.a.token")->status, 401);

    // Comes after the two refusals on purpose: a failed trade must not stop the untouched token
    // from working. Its second use below is then refused.
    auto good = trade(id_token);
    ASSERT_EQ(good->status, 200) << good->body;
    expect_session(json_of(good), "t@example.com");
    EXPECT_EQ(trade(id_token)->status, 401);
}

TEST(WebSite, ForgotWritesAResetLinkToTheLogThatSetsANewPassword) {
    RunningService svc;
    signup(svc, "p@example.com", "old password");
    // A session opened with the old password, kept so that the last check can see it ended by the
    // reset.
    Json before = login(svc, "p@example.com", "old password");
    EXPECT_EQ(post_json(svc, "/api/account/forgot", {{"email", "p@example.com"}})->status, 200);
    EXPECT_EQ(post_json(svc, "/api/account/forgot", {{"email", "unknown@example.com"}})->status, 200);

    std::smatch m;
    // Must stay a named variable: the match holds positions inside this string, and m[1] is read
    // from it afterwards.
    std::string log = svc.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("/account/reset\\?token=([A-Za-z0-9_-]+)")));
    std::string token = m[1].str();
    // Opening the page does not spend the token, since the form sent next still succeeds with it.
    EXPECT_EQ(svc.client().Get("/account/reset?token=" + token)->status, 200);
    auto changed = post_form(svc, "/account/reset", {{"token", token}, {"password", "new password"}});
    EXPECT_EQ(changed->status, 200);
    login(svc, "p@example.com", "old password", 401);
    login(svc, "p@example.com", "new password");
    // The link works once, and the new password ended the sessions the old one opened.
    EXPECT_EQ(post_form(svc, "/account/reset", {{"token", token}, {"password", "third password"}})->status, 400);
    EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", before["refresh_token"]}})->status, 401);
}

TEST(WebSite, DeletingTheAccountRemovesItsSessionsAndDrive) {
    RunningService svc;
    // No sign-up is needed: drive_tokens leaves an account behind, and the sign-in below relies on
    // its password being "correct horse".
    Json drive = drive_tokens(svc, "del@example.com");
    auto put = svc.client().Put("/api/apps/v1/drive/files/a.txt", bearer(drive["access_token"]), "hello",
                                "application/octet-stream");
    // The file has to exist before the deletion, or the empty folder at the end would prove
    // nothing.
    ASSERT_EQ(put->status, 201);
    Json s = login(svc, "del@example.com", "correct horse");

    EXPECT_EQ(svc.client().Delete("/api/account/me", bearer("unknown"))->status, 401);
    // The drive's token is not the web site's.
    EXPECT_EQ(svc.client().Delete("/api/account/me", bearer(drive["access_token"]))->status, 401);
    EXPECT_EQ(svc.client().Delete("/api/account/me", bearer(s["access_token"]))->status, 204);

    login(svc, "del@example.com", "correct horse", 401);
    EXPECT_EQ(post_json(svc, "/api/account/refresh", {{"refreshToken", s["refresh_token"]}})->status, 401);
    // This token stored the file earlier, so the 401 shows that the deletion reached the drive's
    // sessions as well as the site's.
    EXPECT_EQ(svc.client().Get("/api/apps/v1/drive/usage", bearer(drive["access_token"]))->status, 401);
    EXPECT_EQ(svc.client().Delete("/api/account/me", bearer(s["access_token"]))->status, 401);
    std::error_code ec;
    // With an error code passed, is_empty answers false on failure instead of throwing, so a
    // missing drive folder fails the check. The folder has to be there and hold nothing.
    EXPECT_TRUE(std::filesystem::is_empty(svc.data_dir() + "/drive", ec));
    // The address can be used again.
    signup(svc, "del@example.com", "correct horse");
}

TEST(WebSite, LargeOrMalformedBodiesAreRefusedBeforeTheyAreRead) {
    RunningService svc;
    // The body is 100 KiB of the letter x, which is not JSON either. Getting 413 and not the 400
    // that the broken JSON below gets shows that the size is judged first.
    auto big = svc.client().Post("/api/account/login", std::string(100 * 1024, 'x'), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    auto garbage = svc.client().Post("/api/account/login", "{", "application/json");
    EXPECT_EQ(garbage->status, 400);
}

}  // namespace
}  // namespace service_test
