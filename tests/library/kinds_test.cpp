// Which files and folders belong in the library, as a table of names and answers.
#include <gtest/gtest.h>

#include "library/item.hpp"
#include "library/kinds.hpp"

namespace {

using namespace mirvane_lib::library;

// Runs tables of names through the rules that give a file its kind or leave it out, then compares
// an item's JSON text character by character. The tests share no state, so a row added to one
// table cannot change another. In this table only the last dot of the last path part counts:
// archive.tar.mkv is a video, while /a.b/clip and .mp4 have no kind.
TEST(LibraryKinds, ExtensionsGiveTheirKindInAnyCase) {
    struct Case {
        const char* path;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"/v/CLIP.MP4", MediaKind::video},  {"/v/clip.Mp4", MediaKind::video},     {"photo.JPEG", MediaKind::photo},
        {"song.AIFF", MediaKind::audio},    {"notes.txt", std::nullopt},           {"README", std::nullopt},
        {".mp4", std::nullopt},             {"archive.tar.mkv", MediaKind::video}, {"/a.b/clip", std::nullopt},
        {"x.\xff\xfe", std::nullopt},       {"b\xff.mov", MediaKind::video},       {"ÉTÉ.HEIC", MediaKind::photo},
    };
    for (const auto& c : cases) EXPECT_EQ(media_kind_for_extension(c.path), c.kind) << c.path;
}

// The folder rule is the stricter one: ~notes.mov is kept as a file name but skipped as a folder.
// Names are compared entire, so Caches2 and templates stay.
TEST(LibraryKinds, SkipRulesForNamesFoldersAndPaths) {
    struct Case {
        const char* name;
        bool skipped_name;
        bool skipped_folder;
    } cases[] = {
        {"~$report.mov", true, true}, {".DS_Store", true, true},  {"~notes.mov", false, true},
        {"Cache", false, true},       {"TMP", false, true},       {"Node_Modules", false, true},
        {"Photos Library.photoslibrary", false, true},            {"Tool.app", false, true},
        {"repo.git", false, true},    {".git", true, true},       {"Caches2", false, false},
        {"templates", false, false},  {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_skipped_name(c.name), c.skipped_name) << c.name;
        EXPECT_EQ(is_skipped_folder(c.name), c.skipped_folder) << c.name;
    }
    const char* root = "/home/u/Videos";
    EXPECT_TRUE(is_skipped_path(root, "/home/u/Videos/Trip/.hidden.mp4"));
    EXPECT_TRUE(is_skipped_path(root, "/home/u/Videos/cache/a.mp4"));
    // The last part is held to the name rule, and cache is only skipped as a folder with something
    // below it.
    EXPECT_FALSE(is_skipped_path(root, "/home/u/Videos/cache"));
    EXPECT_FALSE(is_skipped_path(root, "/home/u/Videos"));
    EXPECT_FALSE(is_skipped_path(root, "/home/u/Music/a.mp3"));
    // Videos2 begins with the root's text but is not below it, so its hidden file is not judged.
    EXPECT_FALSE(is_skipped_path(root, "/home/u/Videos2/.a.mp4"));
}

// Absent optionals lose their key, while folder and the three flags are written even when empty or
// false.
TEST(LibraryItem, JsonLeavesAbsentMembersOutAndKeepsItsOrder) {
    LibraryItem bare{.id = "/r/a.mp4", .source = "videos", .name = "a.mp4", .kind = MediaKind::video};
    EXPECT_EQ(to_json(bare).dump(),
              R"({"id":"/r/a.mp4","source":"videos","name":"a.mp4","kind":"video","folder":"","cloudOnly":false,)"
              R"("live":false,"favourite":false})");
    LibraryItem full = bare;
    full.size = 5;
    full.duration = 1.5;
    full.width = 2;
    full.height = 3;
    full.created = -1;
    full.modified = 7;
    full.thumbnail = "/t.jpg";
    full.folder = "Trip/Day 1";
    EXPECT_EQ(to_json(full).dump(),
              R"({"id":"/r/a.mp4","source":"videos","name":"a.mp4","kind":"video","size":5,"duration":1.5,"width":2,)"
              R"("height":3,"created":-1,"modified":7,"thumbnail":"/t.jpg","folder":"Trip/Day 1","cloudOnly":false,)"
              R"("live":false,"favourite":false})");
}

}  // namespace
