/*
 * Checks the plain text work behind project paths, project names and desktop folders. The tests
 * are mostly tables: each row holds an input and the exact result expected from it, and a loop
 * runs the rows through the function under test. The tests share no state, and the last one makes
 * a temporary home folder because its answer depends on which folders exist.
 */
#include "harness.hpp"
#include "projects/open.hpp"
#include "projects/path_text.hpp"
#include "projects/summary.hpp"

using namespace mirvane_test;
using namespace mirvane_lib::projects;

TEST(PathText, ExtensionsFollowOneRule) {
    // ext is optional because a missing extension differs from an empty one: "/a/Film" gives none,
    // while "/a/film." gives an empty text. A dot counts only inside the last path part and not at
    // its start, so "/a/.cube" and "/a.b/film" have no extension and gain one.
    struct Case { const char* path; std::optional<std::string> ext; const char* replaced; };
    const Case cases[] = {
        {"/a/Film", std::nullopt, "/a/Film.mirvane"},
        {"/a/Film.MIRVANE", "MIRVANE", "/a/Film.mirvane"},
        {"/a/movie.en.srt", "srt", "/a/movie.en.mirvane"},
        {"/a/.cube", std::nullopt, "/a/.cube.mirvane"},
        {"/a/film.", "", "/a/film.mirvane"},
        {"/a.b/film", std::nullopt, "/a.b/film.mirvane"},
        {"..", std::nullopt, "...mirvane"},
    };
    for (const auto& c : cases) {
        auto ext = extension_of(c.path);
        // The found extension is copied into a std::string so that both sides of the comparison
        // are the same optional type.
        EXPECT_EQ(ext ? std::optional<std::string>(std::string(*ext)) : std::nullopt, c.ext) << c.path;
        EXPECT_EQ(replace_extension(c.path, "mirvane"), c.replaced) << c.path;
    }
}

TEST(PathText, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                 // a cut sequence is one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out);
        // Text is well formed exactly when the repair leaves it unchanged, so the one table checks
        // both functions.
        EXPECT_EQ(is_utf8(c.in), c.in == c.out);
    }
    // Characters are counted, not bytes: the four-byte emoji and "a" make two. The literal is
    // split because "ab" would otherwise be read as more hex digits of \xAC.
    EXPECT_EQ(first_chars("\xF0\x9F\x8E\xAC" "ab", 2), "\xF0\x9F\x8E\xAC" "a");
}

TEST(ProjectSummary, ReadsNameModifiedAndCloud) {
    struct Case { std::string text; std::string name; std::string modified; bool cloud; };
    // A missing or non-text name becomes "Untitled", but an empty one stays empty. Cloud needs an
    // object whose enabled is the boolean true, so "yes" or a bare true does not count.
    const Case cases[] = {
        {project_text("a"), "Untitled", "", false},
        {project_text("a", R"(,"name":"","cloud":{"enabled":"yes"})"), "", "", false},
        {project_text("a", R"(,"name":5,"modified":"m","cloud":true)"), "Untitled", "m", false},
        {project_text("a", R"(,"name":"N","cloud":{"enabled":true})"), "N", "", true},
        {R"({"id":"a","version":0,"tracks":[]})", "Untitled", "", false},
    };
    for (const auto& c : cases) {
        auto s = read_project_summary(c.text);
        ASSERT_TRUE(s.ok()) << c.text;
        EXPECT_EQ(s->id, "a");
        EXPECT_EQ(s->name, c.name) << c.text;
        EXPECT_EQ(s->modified, c.modified) << c.text;
        EXPECT_EQ(s->cloud, c.cloud) << c.text;
    }
    EXPECT_TRUE(check_project_id(std::string(64, 'a')).ok());
    for (const char* bad : {"", "a b", "a.b", "é", "a/b"}) EXPECT_FALSE(check_project_id(bad).ok()) << bad;
}

TEST(CleanDefaultName, DropsForbiddenCharactersAndKeepsEighty) {
    EXPECT_EQ(clean_default_name("a/b\\c:d*e?f\"g<h>i|j"), "abcdefghij");
    EXPECT_EQ(clean_default_name(" .x. "), " .x. ");
    EXPECT_EQ(clean_default_name(""), "");
    // Forbidden characters are dropped before the length is cut: the 40 slashes use up none of the
    // 80 places.
    EXPECT_EQ(clean_default_name(std::string(40, '/') + std::string(100, 'e')), std::string(80, 'e'));
    EXPECT_EQ(sanitize_project_name("\xC3\xA9t\xC3\xA9\xE2\x80\x83"), "\xC3\xA9t\xC3\xA9");  // em space trimmed
}

TEST(UserFolders, ReadTheDesktopSettings) {
    const char* text =
        "# comment\n"
        "XDG_VIDEOS_DIR=\"$HOME/My Videos\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"
        "XDG_MUSIC_DIR=\"/srv/music\"\n";
    EXPECT_EQ(user_folder_from(text, "XDG_VIDEOS_DIR", "/home/u"), "/home/u/My Videos");
    // "$HOME/" names the home folder itself, which counts as no folder assigned.
    EXPECT_EQ(user_folder_from(text, "XDG_DOCUMENTS_DIR", "/home/u"), std::nullopt);
    EXPECT_EQ(user_folder_from(text, "XDG_MUSIC_DIR", "/home/u"), "/srv/music");
    EXPECT_EQ(user_folder_from(text, "XDG_PICTURES_DIR", "/home/u"), std::nullopt);
}

TEST(UserFolders, WithoutDesktopSettingsStartInTheHomeFoldersOwn) {
    TempDir home;
    fs::create_directories(home.path + "/Videos");
    EXPECT_EQ(unassigned_user_folder(UserFolder::videos, home.path), home.path + "/Videos");
    // No Documents folder was made here, so the answer falls back to the home folder.
    EXPECT_EQ(unassigned_user_folder(UserFolder::documents, home.path), home.path);
    EXPECT_EQ(unassigned_user_folder(UserFolder::videos, ""), std::nullopt);
    EXPECT_EQ(unassigned_user_folder(UserFolder::videos, "relative"), std::nullopt);
}
