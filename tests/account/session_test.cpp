// The web site's session against the real mirvane-service: the answers of the site and what each
// one does to the stored session, and the records the site sends.
#include "account/session.hpp"

#include <gtest/gtest.h>

#include "core/json_repeats.hpp"
#include "service/service_harness.hpp"

namespace {

using mirvane_lib::AppError;
using namespace mirvane_lib::account;

// Checks what the site's answers turn into: a value, a kind of error, a session, a user or the
// view shown to the page. Posts go to a running service that is told beforehand what to answer,
// while the readers are fed texts directly. This helper builds the input for read_session with the
// parser that notes repeated keys, because a plain json object holds one value per key and could
// not show that a key came twice.
SiteBody site_body(const std::string& text) {
    SiteBody body;
    body.value = mirvane_lib::parse_json_noting_repeats(text, body.repeated);
    return body;
}

TEST(AccountSite, AddressesHaveOneSlashAndTheHostBeginsTheSentences) {
    AccountState state;
    // Two slashes at the end of the base still give one before api, and the host is taken without
    // scheme or port.
    init_account_state(state, "http://127.0.0.1:8740//", "/data");
    EXPECT_EQ(account_url(state, "login"), "http://127.0.0.1:8740/api/account/login");
    EXPECT_EQ(site_host(state), "127.0.0.1");
    EXPECT_EQ(state.account_file, "/data/mirvane-account.json");
    // Setting up the same state again replaces the address it held.
    init_account_state(state, "https://www.example.com/", "/data");
    EXPECT_EQ(site_host(state), "www.example.com");
}

TEST(AccountSite, PostTurnsEveryAnswerOfTheSiteIntoItsOutcome) {
    service_test::RunningService svc;
    ASSERT_GT(svc.port(), 0);
    test_support::TempFolder data;
    AccountState state;
    // The slashes are added so that a real request takes the same clean-up; the answers below are
    // set for paths that begin with a single slash.
    init_account_state(state, svc.base() + "//", data.path());
    // Stands in whenever a failed answer carries no error text that can be shown.
    const std::string host_sentence = "127.0.0.1 could not sign you in just now. Try again in a minute.";
    struct Case {
        std::string word;
        int status;
        std::string body;
        mirvane_lib::Result<nlohmann::json> expected;
    };
    // A success with an empty body reads as null. What a 401 means depends on the word: the
    // session is lost for forgot and refresh, but dorvenix keeps the site's sentence as a failed
    // sign-in. Other failures show the site's error if it is a string, cut to 200 characters, so
    // 300 letters become 200; a number or a page of HTML gives the host sentence.
    const Case cases[] = {
        {"forgot", 200, "", nlohmann::json(nullptr)},
        {"forgot", 204, "", nlohmann::json(nullptr)},
        {"forgot", 200, R"({"sent":true})", nlohmann::json{{"sent", true}}},
        {"forgot", 401, R"({"error":"Please sign in again."})", AppError::signed_out()},
        {"refresh", 401, "", AppError::signed_out()},
        // A refused ID token is a failed sign-in, not a lost session.
        {"dorvenix", 401, R"({"error":"Dorvenix could not confirm that sign-in."})",
         AppError::sign_in("Dorvenix could not confirm that sign-in.")},
        {"login", 429, R"({"error":"Too many tries. Wait a minute."})", AppError::sign_in("Too many tries. Wait a minute.")},
        {"forgot", 400, R"({"error":5})", AppError::sign_in(host_sentence)},
        {"forgot", 502, "<html>bad gateway</html>", AppError::sign_in(host_sentence)},
        {"forgot", 500, R"({"error":")" + std::string(300, 'e') + R"("})", AppError::sign_in(std::string(200, 'e'))},
    };
    for (const auto& c : cases) {
        // The answer serves one request, so it is set just before the post it belongs to.
        svc.answer_once("/api/account/" + c.word, c.status, c.body);
        auto got = account_post(state, c.word, {{"email", "a@example.com"}});
        // Both sides must agree on success before either is opened, since one branch reads the
        // value and the other the error.
        ASSERT_EQ(got.ok(), c.expected.ok()) << c.word << " " << c.status;
        if (got.ok()) {
            EXPECT_EQ(got->value, c.expected.value()) << c.status;
        } else {
            EXPECT_EQ(got.error(), c.expected.error()) << c.word << " " << c.status;
        }
    }

    // With the service stopped the post gets no status at all, which is an outcome of its own and
    // not a failed sign-in.
    svc.stop();
    auto offline = account_post(state, "forgot", {{"email", "a@example.com"}});
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.error(), AppError::offline());
}

TEST(AccountSite, SessionsAreReadStrictlyAndUsersLeniently) {
    // This is a piece of an object: a case puts it after its own trailing comma and adds the
    // closing brace.
    const std::string user = R"("user":{"id":"u1","email":"a@example.com"})";
    struct Case {
        std::string text;
        bool readable;
    };
    // Both tokens, expires_in and user must be present with the right types, and fields not known
    // here are passed over. expires_in has to be a whole number that fits a signed 64-bit integer:
    // 9223372036854775807 is read, one more is refused, and -5 is allowed. A user may lack name or
    // picture, but a null name or a picture that is a number spoils the session. A repeated key
    // does so too, at the top or inside user.
    const Case cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":900,)" + user + "}", true},
        {R"({"access_token":"a","refresh_token":"r","expires_in":-5,"extra":[1],)" + user + "}", true},
        {R"({"access_token":"a","refresh_token":"r","expires_in":900})", false},
        {R"({"access_token":"a","expires_in":900,)" + user + "}", false},
        {R"({"access_token":5,"refresh_token":"r","expires_in":900,)" + user + "}", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":900.5,)" + user + "}", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":"900",)" + user + "}", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775808,)" + user + "}", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775807,)" + user + "}", true},
        {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":900,)" + user + "}", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":900,"user":{"id":"u1","id":"u2","email":"e"}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":900,"user":{"id":"u1"}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":900,"user":{"id":"u1","email":"e","name":null}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":900,"user":{"id":"u1","email":"e","picture":7}})", false},
        {"null", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        auto session = read_session(site_body(c.text));
        EXPECT_EQ(session.ok(), c.readable) << c.text;
        if (!session.ok()) {
            EXPECT_EQ(session.error(), mirvane_lib::bad_data_error());
        }
    }

    // A missing name becomes empty text and is written out, while a missing picture stays unset
    // and is left out of the text.
    auto plain = read_account_user(nlohmann::json{{"id", "u1"}, {"email", "a@example.com"}});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->name, "");
    EXPECT_FALSE(plain->picture);
    EXPECT_EQ(account_user_text(*plain), R"({"id":"u1","email":"a@example.com","name":""})");
    // The fields are given in another order on purpose; the text still comes out as id, email,
    // name, picture.
    auto pictured = read_account_user(
        nlohmann::json{{"picture", "https://p.example/a.png"}, {"name", "Ann"}, {"email", "a@example.com"}, {"id", "u1"}});
    EXPECT_EQ(account_user_text(*pictured),
              R"({"id":"u1","email":"a@example.com","name":"Ann","picture":"https://p.example/a.png"})");
}

TEST(AccountSite, TheViewTakesTheSitesUserAndFillsGapsFromTheBrowserProfile) {
    using mirvane_lib::auth::User;
    // An empty name counts as a gap, so this user takes both name and picture from a profile that
    // has them.
    const AccountUser bare{.id = "u1", .email = "a@example.com", .name = "", .picture = {}};
    const AccountUser full{.id = "u1", .email = "a@example.com", .name = "Site Ann", .picture = ""};
    const User profile{.sub = "s1", .name = "Profile Ann", .email = {}, .picture = "https://p.example/a.png"};
    // A profile with nothing but its sub fills no gap: the name stays empty and the picture
    // becomes null.
    const User thin{.sub = "s2", .name = {}, .email = {}, .picture = {}};
    struct Case {
        std::optional<User> profile;
        AccountUser user;
        std::string view;
    };
    const Case cases[] = {
        {std::nullopt, bare, R"({"accountId":"u1","email":"a@example.com","name":"","picture":null,"sub":""})"},
        {profile, bare,
         R"({"accountId":"u1","email":"a@example.com","name":"Profile Ann","picture":"https://p.example/a.png","sub":"s1"})"},
        // An empty picture of the site's own still counts as the site's.
        {profile, full, R"({"accountId":"u1","email":"a@example.com","name":"Site Ann","picture":"","sub":"s1"})"},
        {thin, bare, R"({"accountId":"u1","email":"a@example.com","name":"","picture":null,"sub":"s2"})"},
    };
    // Comparing the printed text pins the order of the keys as well as their values.
    for (const auto& c : cases) EXPECT_EQ(account_ui_json(c.profile, c.user).dump(), c.view);
}

}  // namespace
