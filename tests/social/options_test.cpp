// The publishing screen's questions: a platform's own choices for a new post, and the name of a
// copy re-encoded for one platform.
#include "core/scope.hpp"
#include "social/oauth.hpp"
#include "social/options.hpp"
#include "social_world.hpp"

namespace social_test {
namespace {

// Two questions are put here: what a re-encoded copy would be called, and which choices a
// connected account offers for a new post. The naming test passes a folder scope, a source path, a
// suffix and an extension, and expects a sibling path or a refusal. The choices test connects
// three platforms one after another through the scripted browser, then asks by account key and
// compares the JSON text.
TEST(SocialSiblingPath, TheCopyIsNamedAfterTheSourceAndThePlatform) {
    test_support::TempFolder folder;
    Scope scope;
    scope_add_root(scope, folder.path());
    struct Case {
        std::string file, suffix, extension;
        std::optional<std::string> name;  // none: refused
    };
    // Punctuation is dropped from the suffix, outer spaces are trimmed, and letters such as é
    // stay. What remains is cut to 40 characters, and a suffix with nothing left is refused. Only
    // the last extension is replaced, so clip.final.mov keeps "clip.final".
    const std::vector<Case> cases = {
        {"Holiday.mp4", "TikTok", "mp4", "Holiday (TikTok).mp4"},
        {"Holiday.mp4", "Tik/Tok!", "mp4", "Holiday (TikTok).mp4"},
        {"clip.final.mov", "YouTube Shorts", "webm", "clip.final (YouTube Shorts).webm"},
        {"a.mp4", "  Réel-1  ", "mov", "a (Réel-1).mov"},
        {"a.mp4", std::string(50, 'b'), "mp4", "a (" + std::string(40, 'b') + ").mp4"},
        {"a.mp4", "!!!", "mp4", std::nullopt},
        {"a.mp4", "X", "", std::nullopt},
        {"a.mp4", "X", "mp4.x", std::nullopt},
        {"a.mp4", "X", "toolong", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        auto target = social_sibling_path(scope, folder / c.file, c.suffix, c.extension);
        if (c.name) {
            ASSERT_TRUE(target.ok()) << error_message(target.error());
            EXPECT_EQ(*target, folder / *c.name);
        } else {
            EXPECT_EQ(target.error(), AppError::invalid("That file name isn't allowed."));
        }
    }
    // A source outside the scope's root gets its own error, apart from a bad name.
    EXPECT_EQ(social_sibling_path(scope, "/etc/passwd", "TikTok", "mp4").error(), AppError::path_not_allowed());
    // The function works out a name and creates nothing; the sources in the table don't exist
    // either.
    EXPECT_FALSE(std::filesystem::exists(folder / "Holiday (TikTok).mp4"));
}

TEST(SocialOptions, EachPlatformAnswersItsOwnChoices) {
    Platforms platforms;
    StateInFolder world(platforms.site->base());
    ScriptedBrowser browser(platforms);
    world.state->open = browser.opener();
    for (const char* p : {"tiktok", "youtube", "x"}) {
        ASSERT_TRUE(social_connect(*world.state, p).ok()) << p;
        browser.join();
    }
    auto tiktok = social_options(*world.state, "tiktok:tt-open-1");
    ASSERT_TRUE(tiktok.ok()) << error_message(tiktok.error());
    // Comparing the dumped text makes the order of the keys part of the check.
    EXPECT_EQ(tiktok->dump(),
              R"({"nickname":"Kestrel","username":"kestrel","privacyOptions":["PUBLIC_TO_EVERYONE","SELF_ONLY"],)"
              R"("maxDuration":600,"commentDisabled":true,"duetDisabled":false,"stitchDisabled":false})");
    auto youtube = social_options(*world.state, "youtube:UCchannel1");
    ASSERT_TRUE(youtube.ok()) << error_message(youtube.error());
    // A playlist without a name stays in the list with null, so it can still be chosen by its id.
    EXPECT_EQ(youtube->dump(),
              R"({"categories":[{"id":"22","name":"People & Blogs"}],"playlists":[{"id":"PL1","name":"Holidays"},{"id":"PL2","name":null}]})");
    const int before = static_cast<int>(platforms.x.seen().size());
    EXPECT_EQ(social_options(*world.state, "x:2244994945")->dump(), "{}");
    // X has nothing to choose, and the empty object is given without a request to the platform.
    EXPECT_EQ(static_cast<int>(platforms.x.seen().size()), before);
    EXPECT_EQ(social_options(*world.state, "x:nobody").error(), AppError::invalid("That account isn't connected."));

    // A token the platform stopped accepting ends with "connect again".
    platforms.youtube.expire_tokens();
    // The clock isn't moved here, so the refusal comes from the platform and not from a stored
    // expiry time.
    EXPECT_EQ(social_options(*world.state, "youtube:UCchannel1").error(), AppError::reconnect("YouTube"));
}

}  // namespace
}  // namespace social_test
