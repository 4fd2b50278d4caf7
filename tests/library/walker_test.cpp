// The folder walker on real trees made by the test: folders, limits, skipped names, and symbolic
// links that point back up, out of the root, or at media.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "library/walker.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib::library;
using test_support::TempFolder;
using test_support::write_text;
namespace fs = std::filesystem;

// Drains a walker to its end. next_batch adds to out and answers true once nothing is left, so the
// loop needs no body. The batch size n changes how often the walk pauses, not what it finds.
std::vector<WalkEntry> walk_all(const std::string& root, WalkLimits limits = {}, std::size_t n = 500,
                                bool* truncated = nullptr) {
    FolderWalker walker(root, limits);
    std::vector<WalkEntry> out;
    while (!walker.next_batch(n, out)) {
    }
    // Read after the last batch, because a limit can still be met in any batch before it.
    if (truncated) *truncated = walker.truncated();
    return out;
}

// A set makes the comparison independent of walk order. It would also hide duplicates, so tests
// that care about the count look at the vector's size.
std::set<std::string> paths(const std::vector<WalkEntry>& entries) {
    std::set<std::string> out;
    for (const auto& e : entries) out.insert(e.path);
    return out;
}

// Two files must come out. An upper-case extension still makes a photo, and link.mp4 is passed
// over although its target lies inside the root: that file is already found under its own name.
TEST(FolderWalker, FindsMediaWithTheirFoldersAndPassesOverTheRest) {
    TempFolder t;
    TempFolder outside;
    write_text(t / "a.mp4", "v");
    write_text(t / "Trip/Day 1/b.JPG", "p");
    write_text(t / "notes.txt", "t");
    write_text(t / ".clip.mp4", "h");
    write_text(t / "~$clip.mp4", "h");
    write_text(t / "cache/c.mp4", "c");
    write_text(t / "node_modules/d.mp4", "d");
    write_text(t / "Lib.photoslibrary/e.jpg", "e");
    write_text(outside / "secret.mp4", "s");
    fs::create_symlink(t / "a.mp4", t / "link.mp4");
    fs::create_symlink(t.path(), t / "Trip/loop");
    fs::create_symlink(outside.path(), t / "out");
    fs::create_symlink(outside / "secret.mp4", t / "secret.mp4");
    // Starts as true so that the check below proves the walk wrote false.
    bool truncated = true;
    auto entries = walk_all(t.path(), {}, 500, &truncated);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(paths(entries), (std::set<std::string>{t / "a.mp4", t / "Trip/Day 1/b.JPG"}));
    for (const auto& e : entries) {
        if (e.name == "a.mp4") {
            // The folder is relative to the root: empty for a file directly in it, "Trip/Day 1"
            // for one two levels down.
            EXPECT_EQ(e.folder, "");
            EXPECT_EQ(e.kind, MediaKind::video);
            EXPECT_EQ(e.size, 1u);
            EXPECT_TRUE(e.modified);
        } else {
            EXPECT_EQ(e.folder, "Trip/Day 1");
            EXPECT_EQ(e.kind, MediaKind::photo);
        }
    }
    // Either entry will do here: the id is the plain path when the path is valid UTF-8, and the
    // duration stays unset in an item made from a walk entry alone.
    auto made = item_from_entry("src", entries[0]);
    EXPECT_EQ(made.id, entries[0].path);
    EXPECT_EQ(made.source, "src");
    EXPECT_FALSE(made.duration);
}

TEST(FolderWalker, ReadsSixteenLevelsDownAndNoFurther) {
    TempFolder t;
    std::string deep = t.path();
    // Each of d1 to d17 holds one f.mp4 and the root holds none, so reading sixteen levels gives
    // 16 files and leaves out d17/f.mp4.
    for (int i = 1; i <= 17; ++i) {
        deep += "/d" + std::to_string(i);
        write_text(deep + "/f.mp4", "v");
    }
    auto entries = walk_all(t.path());
    EXPECT_EQ(entries.size(), 16u);
    // The count alone would not show which level was dropped, so the deepest permitted path is
    // looked up by name.
    std::string at16 = t.path();
    for (int i = 1; i <= 16; ++i) at16 += "/d" + std::to_string(i);
    EXPECT_TRUE(paths(entries).contains(at16 + "/f.mp4"));
}

TEST(FolderWalker, LimitsTruncateAndABigFolderComesInOneBatch) {
    TempFolder t;
    for (int i = 0; i < 3000; ++i) write_text(t / ("big/" + std::to_string(i) + ".png"), "");
    write_text(t / "small/x.png", "");
    FolderWalker walker(t.path());
    std::vector<WalkEntry> first;
    // The batch size is checked between folders, not inside one: 500 are asked for, and all 3,000
    // files of big arrive together. The answer is false because small is still to come.
    EXPECT_FALSE(walker.next_batch(500, first));
    EXPECT_EQ(first.size(), 3000u);

    bool truncated = false;
    // The tree holds 3,001 files, so this limit is met inside big.
    EXPECT_EQ(walk_all(t.path(), {.max_files = 2999}, 500, &truncated).size(), 2999u);
    EXPECT_TRUE(truncated);
    // Counting the root there are three folders, one more than the limit. walk_all writes
    // truncated on each call, so the true left from the check above cannot pass this one.
    walk_all(t.path(), {.max_folders = 2}, 500, &truncated);
    EXPECT_TRUE(truncated);
    // A folder and its files appear before its subfolders, subfolders in name order.
    auto all = walk_all(t.path());
    EXPECT_EQ(all.back().path, t / "small/x.png");
}

// A folder swapped for a link between two batches: the next step down goes on from the folder
// already opened, and never through the link to what lies outside.
TEST(FolderWalker, AFolderSwappedForALinkMidWalkIsNotFollowed) {
    TempFolder t;
    TempFolder outside;
    write_text(t / "first.mp4", "v");
    write_text(t / "a/x.mp4", "v");
    write_text(t / "a/b/inner.mp4", "v");
    write_text(outside / "b/secret.mp4", "s");
    FolderWalker walker(t.path());
    std::vector<WalkEntry> out;
    // With a batch size of 1 and one file in each folder, each call stops after a single folder,
    // which gives the test a known point at which to swap a.
    ASSERT_FALSE(walker.next_batch(1, out));  // the root
    ASSERT_FALSE(walker.next_batch(1, out));  // a, with a/b still to come
    // Renaming keeps the folder itself, so a handle opened earlier still leads to the real b. The
    // path a/b now leads to the outside folder, whose b holds secret.mp4.
    fs::rename(t / "a", t / "a-moved");
    fs::create_symlink(outside.path(), t / "a");
    while (!walker.next_batch(1, out)) {
    }
    std::set<std::string> names;
    for (const auto& e : out) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"first.mp4", "x.mp4", "inner.mp4"}));
}

TEST(FolderWalker, NamesThatAreNotUtf8StayReachable) {
    TempFolder t;
    // The byte 0xFF cannot occur in valid UTF-8, yet Linux allows it in a file name.
    std::string raw = t / "b\xff.mp4";
    write_text(raw, "v");
    auto entries = walk_all(t.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, raw);
    auto made = item_from_entry("s", entries[0]);
    // The shown name gets U+FFFD (EF BF BD) in place of the bad byte, which loses the original.
    // The id must therefore carry the real bytes, as the next check shows.
    EXPECT_EQ(made.name, "b\xEF\xBF\xBD.mp4");
    EXPECT_EQ(path_for_item_id(made.id), raw);
}

// A valid path is its own id, percent signs included. In the "bytes:" form a percent sign becomes
// %25, so that it can't be mistaken for an escape; valid characters such as C3 A9 stay as they
// are. E2 82 is a three-byte character cut short, so both of its bytes are escaped.
TEST(ItemIds, APathThatIsNotUtf8KeepsItsBytesInItsId) {
    struct Case {
        std::string path;
        std::string id;
    } cases[] = {
        {"/m/clip.mp4", "/m/clip.mp4"},
        {"/m/100%.mp4", "/m/100%.mp4"},
        {"/m/\xc3\xa9t\xc3\xa9.mp4", "/m/\xc3\xa9t\xc3\xa9.mp4"},
        {"/m/a\xff.mp4", "bytes:/m/a%FF.mp4"},
        {"/m/a\xfe.mp4", "bytes:/m/a%FE.mp4"},
        {"/m/100%\xff/\xc3\xa9.mp4", "bytes:/m/100%25%FF/\xc3\xa9.mp4"},
        {"/m/\xe2\x82/x.mp4", "bytes:/m/%E2%82/x.mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item_id_for_path(c.path), c.id) << c.path;
        EXPECT_EQ(path_for_item_id(c.id), c.path) << c.id;
    }
    // These are refused: a path that isn't absolute, in either form, and escapes that are cut
    // short or not hexadecimal.
    for (const char* bad : {"relative.mp4", "bytes:relative", "bytes:/a%F", "bytes:/a%ZZ", "bytes:/a%"})
        EXPECT_FALSE(path_for_item_id(bad)) << bad;
}

TEST(FolderWalker, AnUnreadableFolderTruncatesTheWalk) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempFolder t;
    write_text(t / "locked/a.mp4", "v");
    write_text(t / "open/b.mp4", "v");
    fs::permissions(t / "locked", fs::perms::none);
    bool truncated = false;
    auto entries = walk_all(t.path(), {}, 500, &truncated);
    // The rights come back before the checks, so that the folder can be read and removed again
    // whatever they find.
    fs::permissions(t / "locked", fs::perms::owner_all);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(paths(entries), std::set<std::string>{t / "open/b.mp4"});
}

}  // namespace
