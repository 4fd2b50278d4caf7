// The drive with a whole session, refresh token in a real Secret Service: a stale access token is
// renewed once after the service's 401, and nobody signed in sends nothing at all. These run again
// inside a keyring of their own; in the plain run they skip themselves.
#include <cstdlib>

#include "drive_world.hpp"

namespace drive_test {
namespace {

bool keyring_available() { return std::getenv("MIRVANE_TEST_KEYRING") != nullptr; }

int token_requests(const service_test::RunningService& svc) {
    std::string log = svc.log();
    int count = 0;
    for (auto at = log.find("POST /oauth/token"); at != std::string::npos; at = log.find("POST /oauth/token", at + 1))
        ++count;
    return count;
}

TEST(DriveKeyring, RenewsAStaleTokenOnceAndSendsTheUploadAgainFromItsFirstByte) {
    if (!keyring_available()) GTEST_SKIP() << "needs a Secret Service (the drive_with_keyring test runs it)";
    DriveWorld w;
    auto tokens = service_test::drive_tokens(w.svc, "kr@example.com");
    ASSERT_TRUE(auth::save_refresh_token(tokens["refresh_token"]).ok());
    auto stale = [&] {
        auth::TokenResponse response{.access_token = "not-a-token", .refresh_token = {}, .id_token = {}, .expires_in = 3600};
        ASSERT_TRUE(auth::store_tokens(*w.state->signin_state, response).ok());
    };

    stale();
    const int before = token_requests(w.svc);
    Json usage = ok(w.call("drive_usage", nlohmann::json::object()));
    EXPECT_TRUE(usage.contains("maxFile"));
    EXPECT_EQ(token_requests(w.svc), before + 1);
    EXPECT_EQ(w.drive_requests_reaching(2), 2) << "the refused request and the repeated one";

    // The service refuses the first attempt; the second sends the file again from its first byte.
    stale();
    const std::string bytes = random_bytes(600000);
    write_file(w.cache_dir + "/a.bin", bytes);
    Json answer = ok(w.call("drive_upload", {{"transferId", "up:k"}, {"path", "m/a.bin"}, {"src", w.cache_dir + "/a.bin"}}));
    EXPECT_EQ(answer["size"], bytes.size());
    std::vector<std::uint64_t> done;
    for (const auto& e : w.events()) done.push_back(e.payload["done"]);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), bytes.size());
    // Whatever the refused attempt had read, the count starts again: it never passes the size.
    for (auto d : done) EXPECT_LE(d, bytes.size());
    EXPECT_EQ(ok(w.call("drive_download_media", {{"transferId", "d"}, {"projectId", "p"}, {"path", "m/a.bin"}})),
              fs::canonical(w.cache_dir).string() + "/drive/p/a.bin");
    EXPECT_TRUE(file_bytes(w.cache_dir + "/drive/p/a.bin") == bytes);

    // Nothing secret reached the service's log.
    EXPECT_EQ(w.svc.log().find(tokens["refresh_token"].get<std::string>()), std::string::npos);
    auth::delete_refresh_token();
}

TEST(DriveKeyring, NobodySignedInSendsNothing) {
    if (!keyring_available()) GTEST_SKIP() << "needs a Secret Service (the drive_with_keyring test runs it)";
    DriveWorld w;
    auth::delete_refresh_token();
    write_file(w.cache_dir + "/a.bin", "x");
    struct Case {
        const char* command;
        nlohmann::json args;
    };
    const std::vector<Case> cases = {
        {"drive_get_text", {{"path", "a.txt"}}},
        {"drive_put_text", {{"path", "a.txt"}, {"text", "x"}}},
        {"drive_list", {{"prefix", ""}}},
        {"drive_usage", nlohmann::json::object()},
        {"drive_delete", {{"path", "a.txt"}}},
        {"drive_upload", {{"transferId", "u"}, {"path", "m/a.bin"}, {"src", w.cache_dir + "/a.bin"}}},
        {"drive_download_media", {{"transferId", "d"}, {"projectId", "p"}, {"path", "m/a.bin"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(w.call(c.command, c.args)), "signed_out: Please sign in again.") << c.command;
    EXPECT_EQ(w.drive_requests(), 0);
    EXPECT_EQ(token_requests(w.svc), 0);
}

}  // namespace
}  // namespace drive_test
