/*
 * Table-driven checks of two text rules: how a path's extension is found and replaced, and how
 * arbitrary bytes become valid UTF-8.
 */
#include "core/path_text.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace mirvane_lib;

TEST(PathText, ExtensionsFollowOneRule) {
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
        // The result is copied into a std::string so both sides have one type; "no extension" for
        // "/a/Film" stays distinct from the empty extension of "/a/film.".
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
        // Text counts as valid UTF-8 exactly when the lossy conversion leaves it unchanged.
        EXPECT_EQ(is_utf8(c.in), c.in == c.out);
    }
    // The limit counts characters, not bytes: the four-byte character and "a" are two characters
    // in five bytes.
    EXPECT_EQ(first_chars("\xF0\x9F\x8E\xAC" "ab", 2), "\xF0\x9F\x8E\xAC" "a");
}
