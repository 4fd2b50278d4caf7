// Importing font files: what the tables say (family, weight, style), which files are refused and
// why, duplicates by content, and the walk of a fonts folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fonts/import.hpp"
#include "fonts/harness.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::fonts;
using font_tests::fixture;
using font_tests::fixture_bytes;
namespace fs = std::filesystem;

// Tests the import functions directly, without commands or dialogs. Folders gives each case an
// input folder for the user's files and a separate data folder for the import to fill. A file goes
// from its signature, through its size and tables, to a copy named by id and an entry in the
// index, and the tests look at both the returned record and what is on disk. The folder walk is
// tested separately, on names alone, with files that need not be real fonts.
struct Folders {
    test_support::TempFolder root;
    std::string data = root / "data";
    std::string in = root / "in";
    Folders() { fs::create_directories(in); }
    // The bytes under the name the user's file has.
    std::string place(const std::string& name, const std::string& bytes) {
        std::string path = in + "/" + name;
        test_support::write_text(path, bytes);
        return path;
    }
    std::vector<std::string> stored() {
        std::vector<std::string> names;
        // A refused import may never create the folder, and directory_iterator would throw on a
        // missing one.
        if (!fs::exists(imported_fonts_dir(data))) return names;
        for (const auto& e : fs::directory_iterator(imported_fonts_dir(data))) names.push_back(e.path().filename());
        // Directory order is unspecified, so the names are sorted to be compared with fixed lists.
        // The index file fonts.json is among them.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The first case passes its length because the literal begins with a zero byte and would otherwise
// become an empty string. Fewer than four bytes give no format, case counts, so "otto" is not
// "OTTO", and the collection signature "ttcf" is not accepted.
TEST(FontFormat, IsDecidedByTheFirstFourBytesAlone) {
    struct Case {
        std::string bytes;
        std::optional<FontFormat> format;
    } cases[] = {
        {std::string("\x00\x01\x00\x00", 4), FontFormat::ttf}, {"true....", FontFormat::ttf},
        {"OTTO", FontFormat::otf},   {"wOFF", FontFormat::woff},
        {"wOF2xyz", FontFormat::woff2}, {"ttcf....", std::nullopt},
        {"OTT", std::nullopt},       {"", std::nullopt},
        {"\x89PNG\r\n\x1a\n", std::nullopt}, {"otto", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_font_format(c.bytes), c.format) << c.bytes;
}

// Only the last extension is dropped, and a leading dot does not start one, so .hidden stays
// whole. Dashes and underscores become spaces, while spaces already there are kept. A path without
// a usable name gives "Font", and a byte that is not valid UTF-8 becomes the replacement
// character, EF BF BD.
TEST(FontFileName, GivesTheFamilyOfWebFontsAndNamelessFonts) {
    struct Case {
        const char* path;
        const char* family;
    } cases[] = {
        {"/f/My_Font-Bold.woff2", "My Font Bold"}, {"/f/bold-italic_font.woff", "bold italic font"},
        {"/f/archive.tar.gz", "archive.tar"},      {"/f/.hidden", ".hidden"},
        {"/f/noext", "noext"},                     {"/f/  spaced .ttf", "  spaced "},
        {"/f/..", "Font"},                         {"/", "Font"},
        {"/f/bad\xff.ttf", "bad\xef\xbf\xbd"},
    };
    // Weight and slant are never guessed from the name: My_Font-Bold still gives 400 and upright.
    for (const auto& c : cases)
        EXPECT_EQ(family_from_file_name(c.path), (FaceDescription{.family = c.family, .weight = 400, .italic = false}))
            << c.path;
    // A name of 100 characters is cut to 80.
    EXPECT_EQ(family_from_file_name("/f/" + std::string(100, 'a') + ".ttf").family, std::string(80, 'a'));
}

TEST(FontImport, ReadsFamilyWeightAndStyleFromTheTables) {
    struct Case {
        std::string source;  // a fixture, or an installed font by its full path
        std::string name;    // the user's file name
        std::string family;
        std::uint16_t weight;
        bool italic;
        FontFormat format;
    } cases[] = {
        {fixture("plain.ttf"), "plain.ttf", "Mirvane Plain", 400, false, FontFormat::ttf},
        // The typographic family wins over the family, and is trimmed.
        {fixture("display.ttf"), "display.ttf", "Inter Display", 700, false, FontFormat::ttf},
        // A typographic family of spaces alone falls back to the file, not to the family record.
        {fixture("blank-typographic.ttf"), "Blank_Face-x.ttf", "Blank Face x", 400, false, FontFormat::ttf},
        {fixture("heavy.ttf"), "heavy.ttf", "Mirvane Heavy", 950, false, FontFormat::ttf},
        {fixture("no-os2.ttf"), "no-os2.ttf", "Mirvane Bare", 400, false, FontFormat::ttf},
        // Upright by its OS/2 bits, slanted by its post table.
        {fixture("slanted.otf"), "slanted.otf", "Mirvane Slanted", 300, true, FontFormat::otf},
        {fixture("italic.otf"), "italic.otf", "Mirvane Italic", 700, true, FontFormat::otf},
        // Web fonts are named after their file; the bytes decide the format, not the extension.
        {fixture("web.woff"), "bold-italic_font.woff", "bold italic font", 400, false, FontFormat::woff},
        {fixture("web.woff2"), "Roboto.ttf", "Roboto", 400, false, FontFormat::woff2},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf", "DejaVu Sans", 700, false,
         FontFormat::ttf},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf", "DejaVuSerif-Italic.ttf", "DejaVu Serif", 400,
         true, FontFormat::ttf},
    };
    for (const auto& c : cases) {
        // A missing system font fails the test instead of being skipped quietly, but the remaining
        // cases still run.
        if (!fs::exists(c.source)) {
            ADD_FAILURE() << c.source << " is missing on this machine";
            continue;
        }
        // New folders for each case, so the index can be expected to hold exactly one font.
        Folders f;
        auto imported = import_font_file(f.data, f.place(c.name, test_support::read_text(c.source)));
        ASSERT_TRUE(imported.ok()) << c.name << ": " << error_message(imported.error());
        const ImportedFont& font = imported.value();
        EXPECT_EQ(font.family, c.family) << c.name;
        EXPECT_EQ(font.weight, c.weight) << c.name;
        EXPECT_EQ(font.italic, c.italic) << c.name;
        EXPECT_EQ(font.format, c.format) << c.name;
        EXPECT_EQ(font.original_name, c.name);
        // The prefix "font-" takes 5 characters and the rest of the id 16, which makes 21.
        ASSERT_EQ(font.id.size(), 21u);
        EXPECT_EQ(font.id.substr(0, 5), "font-");
        // The stored extension follows the format found in the bytes: the WOFF2 data brought in as
        // Roboto.ttf is not stored as .ttf.
        EXPECT_EQ(font.file, imported_fonts_dir(f.data) + "/" + font.id + "." + std::string(format_name(c.format)));
        // The stored file is an exact copy; nothing is converted or rewritten.
        EXPECT_EQ(test_support::read_text(font.file), test_support::read_text(c.source)) << c.name;
        EXPECT_EQ(read_fonts_index(f.data), std::vector<ImportedFont>{font}) << c.name;
    }
}

TEST(FontImport, RefusesWhatIsNotAWholeFontAndKeepsNothingOfIt) {
    std::string plain = fixture_bytes("plain.ttf");
    // The length 21 is given because the literal is full of zero bytes and would end at the first
    // one.
    std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 21);
    // FreeType passes over single table records it cannot use, so the whole directory is spoilt.
    std::string damaged_directory = plain;
    // A font of this kind starts with a 12-byte header followed by table records of 16 bytes. Ten
    // records cover bytes 12 to 171, and the header is left alone so that the file still passes
    // the signature check.
    for (std::size_t i = 12; i < 12 + 16 * 10 && i < damaged_directory.size(); ++i) damaged_directory[i] = '\xff';
    AppError not_font = AppError::invalid("That isn't a font file.");
    AppError damaged = AppError::invalid("That font file is damaged.");
    // The first five cases fail on their first four bytes and are not fonts. The other six keep a
    // valid signature and fail only when the font is opened, so they count as damaged.
    struct Case {
        std::string name;
        std::string bytes;
        AppError error;
    } cases[] = {
        {"empty.ttf", "", not_font},
        {"three.ttf", "OTT", not_font},
        {"notes.ttf", "These are notes, not a font.\n", not_font},
        {"picture.ttf", png, not_font},
        {"collection.ttf", "ttcf" + plain.substr(4), not_font},
        {"cut.ttf", plain.substr(0, 100), damaged},
        {"scrambled.ttf", damaged_directory, damaged},
        {"header-only.otf", "OTTO" + std::string(200, '\0'), damaged},
        {"header-only.woff", "wOFF" + std::string(200, '\0'), damaged},
        {"header-only.woff2", "wOF2" + std::string(200, '\0'), damaged},
        {"cut.woff2", fixture_bytes("web.woff2").substr(0, 120), damaged},
    };
    for (const auto& c : cases) {
        Folders f;
        auto imported = import_font_file(f.data, f.place(c.name, c.bytes));
        ASSERT_FALSE(imported.ok()) << c.name;
        EXPECT_EQ(imported.error(), c.error) << c.name << ": " << error_message(imported.error());
        // Nothing at all may be left, neither a copy of the font nor an index.
        EXPECT_TRUE(f.stored().empty()) << c.name;
    }
    Folders f;
    // This file was never placed, so the error is about the path and not about the contents.
    auto missing = import_font_file(f.data, f.in + "/gone.ttf");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), AppError::not_found());
}

TEST(FontImport, TakesAFileOfExactlyThirtyMebibytesAndNoMore) {
    Folders f;
    std::string at_limit = f.place("padded.ttf", fixture_bytes("plain.ttf"));
    // truncate lengthens the file with zero bytes. The font tables at the start stay intact, so
    // only the size is put to the test.
    ASSERT_EQ(::truncate(at_limit.c_str(), kMaxFontBytes), 0);
    std::string over = f.place("over.ttf", fixture_bytes("plain.ttf"));
    // One byte past the limit, from the same font, so nothing but the size can explain the
    // refusal.
    ASSERT_EQ(::truncate(over.c_str(), kMaxFontBytes + 1), 0);

    auto refused = import_font_file(f.data, over);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AppError::invalid("That font file is too big."));
    auto taken = import_font_file(f.data, at_limit);
    ASSERT_TRUE(taken.ok()) << error_message(taken.error());
    // The padding is kept too: the copy has the full size, not just the part the tables use.
    EXPECT_EQ(fs::file_size(taken->file), kMaxFontBytes);
}

TEST(FontImport, AnswersTheStoredRecordForTheSameBytesUnderAnyName) {
    Folders f;
    auto first = import_font_file(f.data, f.place("First-Name.ttf", fixture_bytes("heavy.ttf")));
    ASSERT_TRUE(first.ok());
    // The index text is kept to show that importing a duplicate leaves it unchanged.
    std::string index_before = test_support::read_text(fonts_index_path(f.data));
    auto second = import_font_file(f.data, f.place("other_name.ttf", fixture_bytes("heavy.ttf")));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());
    // The first name stays; the name of the later file is not recorded.
    EXPECT_EQ(second->original_name, "First-Name.ttf");
    EXPECT_EQ(test_support::read_text(fonts_index_path(f.data)), index_before);
    // One copy beside the index, although two files were imported.
    EXPECT_EQ(f.stored(), (std::vector<std::string>{first->id + ".ttf", "fonts.json"}));

    // A different font goes after it in the index; removing the first keeps the second.
    auto third = import_font_file(f.data, f.place("plain.ttf", fixture_bytes("plain.ttf")));
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(read_fonts_index(f.data), (std::vector<ImportedFont>{first.value(), third.value()}));
    auto after = remove_imported_font(f.data, first->id);
    ASSERT_TRUE(after.ok());
    // Removing answers what is left, in the index's order.
    EXPECT_EQ(after.value(), std::vector<ImportedFont>{third.value()});
    // The removed font's file goes along with its entry.
    EXPECT_EQ(f.stored(), (std::vector<std::string>{third->id + ".ttf", "fonts.json"}));
}

TEST(FontImport, GoesOnWithAnIndexThatCannotBeRead) {
    Folders f;
    // Not valid JSON, as after a write that was cut short.
    test_support::write_text(fonts_index_path(f.data), "{broken");
    auto imported = import_font_file(f.data, f.place("plain.ttf", fixture_bytes("plain.ttf")));
    ASSERT_TRUE(imported.ok());
    // The unreadable index counts as empty and is replaced, so it now holds the new font alone.
    EXPECT_EQ(read_fonts_index(f.data), std::vector<ImportedFont>{imported.value()});
}

// Extensions match in any case, so FONT.TTF is taken, while font.ttc and readme.txt are not. A
// hidden file counts, but a hidden folder is not entered. The file in a/b/c is three folders down
// and found; the one in a/b/c/d is a level too deep.
TEST(FontFolder, CollectsRootFilesByNameThenSubfoldersLastFirstThreeLevelsDown) {
    test_support::TempFolder root;
    for (const char* name : {"b.ttf", "A.otf", "FONT.TTF", ".hidden.ttf", "font.ttc", "readme.txt", "y/1.woff2",
                             "x/2.woff", "x/sub/3.ttf", ".cache/4.ttf", "a/b/c/5.ttf", "a/b/c/d/6.ttf", "bad.\xff"})
        test_support::write_text(root / name, "x");
    // Neither link may appear in the result: following them would list b.ttf and the files of x a
    // second time.
    fs::create_symlink(root / "b.ttf", root / "link.ttf");
    fs::create_symlink(root / "x", root / "linked-folder");
    std::vector<std::string> expected;
    // Root files are in byte order: the dot, then capitals, then small letters. The subfolders
    // follow from last to first, y, x, a, and the files of x come before those of x/sub.
    for (const char* name : {".hidden.ttf", "A.otf", "FONT.TTF", "b.ttf", "y/1.woff2", "x/2.woff", "x/sub/3.ttf",
                             "a/b/c/5.ttf"})
        expected.push_back(root / name);
    EXPECT_EQ(collect_font_folder(root.path()), expected);
    // A folder that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE(collect_font_folder(root / "nowhere").empty());
}

TEST(FontFolder, StopsCollectingAtFiveHundredFiles) {
    test_support::TempFolder root;
    // Counting from 1000 keeps the numbers at four digits, so order by name and by number agree,
    // from f1000 to f1599.
    for (int i = 0; i < 600; ++i) test_support::write_text(root / ("f" + std::to_string(1000 + i) + ".ttf"), "");
    auto found = collect_font_folder(root.path());
    ASSERT_EQ(found.size(), 500u);
    // The 500th name is f1499, so the files kept are the first by name and not whichever the
    // system listed first.
    EXPECT_EQ(found.back(), root / "f1499.ttf");
}

}  // namespace
