/*
 * Checks the credits file and the overlay pictures against real files in a throwaway folder. Tests
 * that touch the disk build their own Fixture, whose scope lists the folders that may be used, and
 * pass that scope to the write functions. Those return either the stored path or an error, so
 * success is checked by path and content and refusal by error code and, where it matters, message.
 * Picture tests first make a work folder under the cache, because the writes are aimed there.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "export/credits.hpp"
#include "export/overlay.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;
namespace fs = std::filesystem;

struct Fixture {
    std::string root, cache, projects;
    Scope scope;
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "mirvane-credits-XXXXXX").string();
        root = fs::canonical(::mkdtemp(pattern.data())).string();
        cache = root + "/cache";
        projects = root + "/projects";
        fs::create_directories(cache);
        fs::create_directories(projects);
        // This folder exists but is left out of the scope, so a refusal there comes from the scope
        // and not from a missing path.
        fs::create_directories(root + "/outside");
        scope_add_root(scope, cache);
        scope_add_root(scope, projects);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Makes a small file in the projects folder and returns its path; credits need an output that
    // already exists.
    std::string file(const std::string& name) {
        std::string p = projects + "/" + name;
        std::ofstream(p) << "video";
        return p;
    }
};

// A file that can't be opened reads as an empty string, so a missing file fails a comparison with
// expected text.
std::string read_all(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ExportCredits, TheFileSitsBesideTheOutputNamedByItsStem) {
    EXPECT_EQ(credits_path("/v/movie.mp4"), "/v/movie credits.txt");
    // Just the last extension is dropped, so "clip.final.mov" keeps "clip.final".
    EXPECT_EQ(credits_path("/v/clip.final.mov"), "/v/clip.final credits.txt");
    // A leading dot doesn't start an extension, so the whole name is the stem.
    EXPECT_EQ(credits_path("/v/.hidden"), "/v/.hidden credits.txt");
}

TEST(ExportCredits, WritesReplacesAndAllowsTheFile) {
    Fixture f;
    std::string out = f.file("movie.mp4");
    auto first = write_export_credits(f.scope, out, "Song by A. CC BY.\n");
    ASSERT_TRUE(first.ok()) << error_message(first.error());
    EXPECT_EQ(*first, f.projects + "/movie credits.txt");
    auto second = write_export_credits(f.scope, out, "Second\n");
    ASSERT_TRUE(second.ok());
    // The second text is shorter than the first, so any leftover tail of the old content would
    // show here.
    EXPECT_EQ(read_all(*second), "Second\n");
    // Writing also adds the new file to the scope's read set, so it can be read afterwards.
    EXPECT_TRUE(f.scope.read_set.contains(*second));
}

TEST(ExportCredits, RefusalsInTheirOrder) {
    Fixture f;
    std::string out = f.file("movie.mp4");
    fs::create_directories(f.projects + "/folder.mp4");
    std::ofstream(f.root + "/outside/x.mp4") << "x";
    struct Case {
        std::string output;
        std::string text;
        std::string code;
    };
    // The first text is one byte over the 262144 limit. The second is blank, counting the wide
    // space U+3000 as whitespace. The folder exists but still gives not_found, because an output
    // has to be a file.
    const Case cases[] = {
        {out, std::string(262145, 'a'), "invalid"},
        {out, " \n\t\u3000", "invalid"},
        {f.root + "/outside/x.mp4", "ok", "path_not_allowed"},
        {f.projects + "/gone.mp4", "ok", "not_found"},
        {f.projects + "/folder.mp4", "ok", "not_found"},
    };
    for (const auto& c : cases) {
        auto r = write_export_credits(f.scope, c.output, c.text);
        ASSERT_FALSE(r.ok()) << c.output;
        EXPECT_EQ(error_code(r.error()), c.code) << c.output;
        if (c.code == "invalid") {
            EXPECT_EQ(r.error().text, "Those credits can't be saved.");
        }
    }
    // Exactly 262144 bytes is still accepted, which fixes the limit as inclusive.
    EXPECT_TRUE(write_export_credits(f.scope, out, std::string(262144, 'a')).ok());
}

// These eight bytes alone are accepted as a picture below, so the write looks at how the data
// starts and doesn't need a whole image.
std::vector<std::uint8_t> png_bytes() { return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

TEST(OverlayPictures, WorkFoldersAreFreshAndSeparate) {
    Fixture f;
    auto a = make_export_temp_dir(f.cache);
    auto b = make_export_temp_dir(f.cache);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    // The fixture doesn't create export-tmp, so making a work folder must also create its parent.
    EXPECT_EQ(fs::path(*a).parent_path(), fs::path(f.cache + "/export-tmp"));
    EXPECT_EQ(fs::path(*a).filename().string().size(), 32u);
    EXPECT_TRUE(fs::is_empty(*a));
}

TEST(OverlayPictures, NamesWithASeparatorBecomeSequences) {
    Fixture f;
    std::string work = make_export_temp_dir(f.cache).value();
    auto bytes = png_bytes();
    struct Case {
        std::string name;
        std::string stored;
    };
    // The first double underscore splits folder from file: "tr-c1__00000__x.png" goes to folder
    // "tr-c1" as "00000__x.png", later ones staying in the name. With nothing before it, as in
    // "__lone.png", the file lands directly in the work folder.
    const Case cases[] = {
        {"title1.png", work + "/title1.png"},
        {"ov7__00012.png", work + "/ov7/00012.png"},
        {"tr-c1__00000__x.png", work + "/tr-c1/00000__x.png"},
        {"__lone.png", work + "/lone.png"},
    };
    for (const auto& c : cases) {
        auto r = write_overlay_png(f.scope, f.cache, work, c.name, bytes);
        ASSERT_TRUE(r.ok()) << c.name << ": " << error_message(r.error());
        EXPECT_EQ(*r, c.stored);
        EXPECT_TRUE(fs::is_regular_file(c.stored));
    }
    // The root itself is accepted.
    EXPECT_TRUE(write_overlay_png(f.scope, f.cache, f.cache + "/export-tmp", std::string("r.png"), bytes).ok());
}

TEST(OverlayPictures, Refusals) {
    Fixture f;
    std::string work = make_export_temp_dir(f.cache).value();
    fs::create_directories(f.cache + "/posters");
    auto png = png_bytes();
    // Paired below with a valid .png name, so the refusal can come from the bytes alone.
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    struct Case {
        std::optional<std::string> dir;
        std::optional<std::string> name;
        std::vector<std::uint8_t> body;
        std::string code;
        std::string text;
    };
    // A folder with non-ASCII bytes is treated like an absent one. The posters folder is inside
    // the scope yet refused, so being in scope isn't enough: the target must be export-tmp or lie
    // under it. A missing folder there gives not_found instead.
    const Case cases[] = {
        {std::nullopt, "a.png", png, "invalid", "Missing folder."},
        {f.cache + "/export-tmp/caf\xC3\xA9", "a.png", png, "invalid", "Missing folder."},
        {work, std::nullopt, png, "invalid", "Missing name."},
        {f.cache + "/export-tmp/none", "a.png", png, "not_found", ""},
        {f.cache + "/posters", "a.png", png, "path_not_allowed", ""},
        {f.root + "/outside", "a.png", png, "path_not_allowed", ""},
        {work, "a.jpg", png, "invalid", "That isn't a PNG."},
        {work, ".a.png", png, "invalid", "That isn't a PNG."},
        {work, "a b.png", png, "invalid", "That isn't a PNG."},
        {work, "../a.png", png, "invalid", "That isn't a PNG."},
        {work, "a.png", jpeg, "invalid", "That isn't a PNG."},
        {work, "a.png", {0x89, 0x50}, "invalid", "That isn't a PNG."},
    };
    for (const auto& c : cases) {
        auto r = write_overlay_png(f.scope, f.cache, c.dir, c.name, c.body);
        ASSERT_FALSE(r.ok()) << c.dir.value_or("-") << " " << c.name.value_or("-");
        EXPECT_EQ(error_code(r.error()), c.code);
        // An empty text in the table means that just the code is checked for that case.
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().text, c.text);
        }
    }
}

}  // namespace
