// The account list in accounts.json and the credentials' JSON form.
#include <fstream>

#include "social_world.hpp"

namespace social_test {
namespace {

// Reads the bytes as they are, for exact comparisons; a file that can't be opened reads as an
// empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SocialStore, AnUnusableFileReadsAsAnEmptyListAndASaveReadsBackEqual) {
    // One bad entry spoils the whole list: in "bad platform" the second account is sound, yet the
    // result must be empty. The platform there fails on case alone, "X" for "x".
    const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
        {"missing", std::nullopt},
        {"object", R"({"key":"x:1"})"},
        {"truncated", R"([{"key":"x:1","platform":"x","remoteId":"1","name":"n","kind":"profile","connectedAt":1})"},
        {"bad kind", R"([{"key":"x:1","platform":"x","remoteId":"1","name":"n","kind":"person","connectedAt":1}])"},
        {"bad platform",
         R"([{"key":"x:1","platform":"X","remoteId":"1","name":"n","kind":"profile","connectedAt":1},)"
         R"({"key":"x:2","platform":"x","remoteId":"2","name":"n","kind":"profile","connectedAt":1}])"},
        {"trailing text", R"([] x)"},
    };
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        StateInFolder world;
        // Without a text no file is written, which is the case of a first start.
        if (text) test_support::write_text(world.state->folder + "/accounts.json", *text);
        EXPECT_TRUE(load_accounts(*world.state).empty());
        Account a = account("x:1", Platform::x);
        // What couldn't be read must not stop a save from replacing it.
        ASSERT_TRUE(save_accounts(*world.state, {a}).ok());
        // The restart drops the state that did the saving, so the comparison is with what reached
        // the file.
        world.restart();
        EXPECT_EQ(load_accounts(*world.state), std::vector<Account>{a});
    }
}

// Covers both directions: what is written for an account with and without its optional members,
// and what is assumed when a member is absent from the text.
TEST(SocialStore, OptionalMembersAreLeftOutAndMissingFlagsReadFalse) {
    StateInFolder world;
    Account plain = account("tiktok:7", Platform::tiktok);
    Account full = account("facebook:9", Platform::facebook);
    full.handle = "@page";
    full.avatar = "/tmp/a.jpg";
    full.kind = AccountKind::page;
    full.needs_reconnect = true;
    full.login = "fb-user";
    ASSERT_TRUE(save_accounts(*world.state, {plain, full}).ok());
    // Compares every byte, so the order of members, the two-space indent and the lack of a final
    // newline are all fixed. The plain account has no handle, avatar or login, not even as null,
    // while needsReconnect is written even when false.
    EXPECT_EQ(read_file(world.state->folder + "/accounts.json"),
              "[\n  {\n    \"key\": \"tiktok:7\",\n    \"platform\": \"tiktok\",\n    \"remoteId\": \"7\",\n"
              "    \"name\": \"Name of tiktok:7\",\n    \"kind\": \"profile\",\n    \"connectedAt\": 1700000000,\n"
              "    \"needsReconnect\": false\n  },\n  {\n    \"key\": \"facebook:9\",\n    \"platform\": \"facebook\",\n"
              "    \"remoteId\": \"9\",\n    \"name\": \"Name of facebook:9\",\n    \"handle\": \"@page\",\n"
              "    \"avatar\": \"/tmp/a.jpg\",\n    \"kind\": \"page\",\n    \"connectedAt\": 1700000000,\n"
              "    \"needsReconnect\": true,\n    \"login\": \"fb-user\"\n  }\n]");
    // Reading is more lenient than writing: a null handle counts as none, an unknown member is
    // ignored, a missing needsReconnect is false and a negative time is kept.
    auto read = parse_accounts_json(
        R"( [{"key":"x:1","platform":"x","remoteId":"1","name":"n","handle":null,"kind":"organisation","connectedAt":-5,"extra":1}])");
    ASSERT_TRUE(read);
    EXPECT_FALSE((*read)[0].needs_reconnect);
    EXPECT_FALSE((*read)[0].handle);
    EXPECT_EQ((*read)[0].connected_at, -5);
    // An empty list is saved as a list, and the file is not removed.
    ASSERT_TRUE(save_accounts(*world.state, {}).ok());
    EXPECT_EQ(read_file(world.state->folder + "/accounts.json"), "[]");
}

TEST(SocialStore, FindingAnAccountMatchesItsKeyExactly) {
    StateInFolder world;
    ASSERT_TRUE(save_accounts(*world.state, {account("youtube:UCabc")}).ok());
    EXPECT_TRUE(find_account(*world.state, "youtube:UCabc").ok());
    // Differs from the saved key only in the case of two letters, which is enough to make it
    // another account.
    EXPECT_EQ(find_account(*world.state, "youtube:ucabc").error(), AppError::invalid("That account isn't connected."));
}

TEST(SocialStore, AFailedSaveKeepsTheFileAndTheCache) {
    StateInFolder world;
    ASSERT_TRUE(save_accounts(*world.state, {account("x:1", Platform::x)}).ok());
    // A folder where the file should go makes the rename fail.
    world.state->folder = world.folder / "not-a-folder";
    // The state's folder now names a plain file, so nothing can be written below it.
    test_support::write_text(world.state->folder, "file in the way");
    EXPECT_FALSE(save_accounts(*world.state, {}).ok());
    // The one account can only come from memory here, so the failed save of an empty list must not
    // have replaced the cached one.
    EXPECT_EQ(load_accounts(*world.state).size(), 1u);
}

TEST(SocialStore, ChangesThatOverlapAreAllKept) {
    StateInFolder world;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // The reading, the change and the save have to be one step under a lock. If two
            // threads started from the same list, the later save would drop the other's account.
            auto r = change_accounts(*world.state, [&](std::vector<Account>& list) -> Result<void> {
                // Holds each change open long enough for the eight threads to overlap.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                list.push_back(account("x:" + std::to_string(i), Platform::x));
                return {};
            });
            EXPECT_TRUE(r.ok());
        });
    for (auto& t : threads) t.join();
    world.restart();
    // Only the number is checked, as the threads may add their accounts in any order.
    EXPECT_EQ(load_accounts(*world.state).size(), 8u);
}

TEST(SocialCredentials, TheKeyringTextIsCompactAndReadsBack) {
    // Unset tokens are left out, but expires_at is written even when it is 0. Each text must also
    // parse back to the same credential.
    const std::vector<std::pair<Credential, std::string>> cases = {
        {Credential{.access_token = "a"}, R"({"access_token":"a","expires_at":0})"},
        {Credential{.access_token = "a", .refresh_token = "r", .expires_at = 9, .user_token = "u"},
         R"({"access_token":"a","refresh_token":"r","expires_at":9,"user_token":"u"})"},
    };
    for (const auto& [credential, text] : cases) {
        EXPECT_EQ(credential_text(credential), text);
        EXPECT_EQ(parse_credential(text).value(), credential);
    }
    // Only the access token is required: a missing expires_at reads as 0, while a text without
    // access_token is bad data.
    EXPECT_EQ(parse_credential(R"({"access_token":"only"})").value(), Credential{.access_token = "only"});
    EXPECT_EQ(parse_credential(R"({"refresh_token":"r"})").error(), bad_data_error());
    EXPECT_EQ(parse_credential("not json").error(), bad_data_error());

    StateInFolder world;
    // Nothing stored is a success without a value; the failing keyring below has to give an error
    // instead, so the two are never confused.
    EXPECT_FALSE(read_credential(*world.state, "x:1").value().has_value());
    delete_credential(*world.state, "x:1");  // nothing there: no complaint
    world.keyring.fail_get = true;
    EXPECT_EQ(read_credential(*world.state, "x:1").error(), AppError::keychain());
}

}  // namespace
}  // namespace social_test
