/*
 * Checks how output names are made: sanitize_file_name cleans a stem, part_file_name gives the
 * name used while an export is unfinished, and unique_output_name combines both to find a name
 * nobody holds. The last is tried against real files in a temporary Folder.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "export/naming.hpp"

namespace {

using namespace mirvane_lib::exporting;
namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the chosen letters over the XXXXXX, so it needs a string it may change.
        std::string pattern = (fs::temp_directory_path() / "mirvane-naming-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
};

TEST(OutputNaming, SanitisingGivesSafeStems) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Forbidden and control characters become spaces and runs of spaces shrink to one, so "a: b?
    // c" gives "a b c". Dots and spaces at the ends go, and an empty rest or a Windows device name
    // in any case becomes "Converted"; com12 is no device name.
    const Case cases[] = {
        {"holiday", "holiday"},
        {"a: b?  c", "a b c"},
        {"one:two?  three", "one two three"},
        {" ..hidden.. ", "hidden"},
        {"... . ..", "Converted"},
        {"", "Converted"},
        {"con", "Converted"},
        {"Nul", "Converted"},
        {"com1", "Converted"},
        {"LPT0", "Converted"},
        {"com12", "com12"},
        {"a/b\\c*d\"e<f>g|h", "a b c d e f g h"},
        {"tab\there\nnew", "tab here new"},
        {std::string("c1\xC2\x85") + "x", "c1 x"},
        {"café", "café"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(OutputNaming, LongStemsAreCutAt120CharactersAndRetrimmed) {
    std::string long_name(200, 'a');
    EXPECT_EQ(sanitize_file_name(long_name).size(), 120u);
    // The string has 121 characters. The cut drops only the c and exposes space, dot, space at the
    // end, so trimming has to follow the cut.
    std::string dotted = std::string(117, 'b') + " . c";  // characters 118..120 are " ." then " "
    EXPECT_EQ(sanitize_file_name(dotted), std::string(117, 'b'));
    // Characters, not bytes: 130 two-byte letters keep 120 letters.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "é";
    EXPECT_EQ(sanitize_file_name(wide).size(), 240u);
}

TEST(OutputNaming, PartialNamesKeepTheExtensionLast) {
    struct Case {
        std::string target;
        bool folder;
        std::string partial;
    };
    // For a file the marker goes before the last extension only; for a folder a dot is part of the
    // name, so Clip.v2 stays whole.
    const Case cases[] = {
        {"/v/movie.mp4", false, "/v/movie.mirvane-part.mp4"},
        {"/v/clip.final.mov", false, "/v/clip.final.mirvane-part.mov"},
        {"/v/noext", false, "/v/noext.mirvane-part"},
        {"/v/", false, "/v/export.mirvane-part"},
        {"/v/Clip.v2", true, "/v/Clip.v2.mirvane-part"},
        {"/v/", true, "/v/frames.mirvane-part"},
    };
    for (const auto& c : cases) EXPECT_EQ(part_file_name(c.target, c.folder), c.partial) << c.target;
}

TEST(OutputNaming, FreeNamesSkipTakenFilesPartialsPlansAndInUse) {
    Folder f;
    const std::string dir = f.path.string();
    auto never = [](const std::string&) { return false; };
    // Numbering starts at 2. Each step below blocks one more name in a different way: a partial
    // holds clip.mp4, a file holds clip 2.mp4, and clip 3.mp4 is held first by the list of planned
    // names, then by the in-use callback.
    EXPECT_EQ(unique_output_name(dir, "clip", "mp4", false, never, {}), dir + "/clip.mp4");
    f.touch("clip.mirvane-part.mp4");
    EXPECT_EQ(unique_output_name(dir, "clip", "mp4", false, never, {}), dir + "/clip 2.mp4");
    f.touch("clip 2.mp4");
    EXPECT_EQ(unique_output_name(dir, "clip", "mp4", false, never, {dir + "/clip 3.mp4"}), dir + "/clip 4.mp4");
    auto busy = [&](const std::string& p) { return p == dir + "/clip 3.mp4"; };
    EXPECT_EQ(unique_output_name(dir, "clip", "mp4", false, busy, {}), dir + "/clip 4.mp4");
    // A dangling link takes its name too.
    fs::create_symlink(f.path / "nowhere", f.path / "link.png");
    // A check that follows links would find nothing at link.png and hand the name out.
    EXPECT_EQ(unique_output_name(dir, "link", "png", false, never, {}), dir + "/link 2.png");
    // The stem is sanitised first.
    EXPECT_EQ(unique_output_name(dir, "a:b", "mp4", false, never, {}), dir + "/a b.mp4");
}

TEST(OutputNaming, SequencesGetAFolderOfTheirOwn) {
    Folder f;
    const std::string dir = f.path.string();
    auto never = [](const std::string&) { return false; };
    EXPECT_EQ(unique_output_name(dir, "Clip", "png", true, never, {}), dir + "/Clip");
    fs::create_directory(f.path / "Clip");
    EXPECT_EQ(unique_output_name(dir, "Clip", "png", true, never, {}), dir + "/Clip 2");
    // The partial folder alone holds "Clip 2", as a partial file does for single outputs.
    fs::create_directory(f.path / "Clip 2.mirvane-part");
    EXPECT_EQ(unique_output_name(dir, "Clip", "png", true, never, {}), dir + "/Clip 3");
}

}  // namespace
