// The index of imported fonts: its lenient-but-strict reading, its written form, and removal,
// including removals that name hostile ids or point the stored file elsewhere.
#include <filesystem>

#include <gtest/gtest.h>

#include "fonts/store.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::fonts;
namespace fs = std::filesystem;

// Checks the fonts index in three steps: parsing text into records, writing records to disk, and
// removing one record together with its stored file. The parsing cases start from this one valid
// record, and with() swaps a piece of it so that a case departs from the accepted form in one
// place. The removal tests build a Stored, whose index lists two real font copies and two records
// that point at a victim file, then compare the returned list, the index on disk and the files
// left behind.
const char* kRecord = R"({"id":"font-0011223344556677","family":"A","file":"/x/a.ttf","format":"ttf","weight":400,"italic":false,"originalName":"a.ttf"})";

// Replaces the first match of a piece of kRecord and wraps the result in an array, so "weight":400
// swapped for "weight":-1 gives a one-record index with a negative weight. The piece must occur in
// kRecord: otherwise find gives npos and replace throws std::out_of_range.
std::string with(const std::string& from, const std::string& to) {
    std::string text = kRecord;
    text.replace(text.find(from), from.size(), to);
    return "[" + text + "]";
}

// The expected count is for the whole text: a valid record followed by 3 gives 0, not 1, so one
// bad entry empties the result. Unknown keys are let through, even twice, but a repeated known key
// such as family is refused. Weight 65535 is taken and 70000 is not, which fits an unsigned 16-bit
// range.
TEST(FontsIndex, ReadsEachRecordStrictlyAndTheFileAsAWhole) {
    struct Case {
        std::string text;
        std::size_t fonts;
    } cases[] = {
        {"[]", 0},
        {std::string("[") + kRecord + "]", 1},
        {std::string("[") + kRecord + "," + kRecord + "]", 2},
        {with("\"weight\":400", "\"weight\":65535"), 1},
        {with("\"weight\":400", "\"weight\":70000"), 0},
        {with("\"weight\":400", "\"weight\":-1"), 0},
        {with("\"weight\":400", "\"weight\":400.5"), 0},
        {with("\"italic\":false", "\"italic\":0"), 0},
        {with("\"format\":\"ttf\"", "\"format\":\"ttc\""), 0},
        {with("\"format\":\"ttf\"", "\"format\":\"TTF\""), 0},
        {with("\"format\":\"ttf\"", "\"format\":{\"woff2\":null}"), 1},
        {with("\"format\":\"ttf\"", "\"format\":{\"woff2\":1}"), 0},
        {with("\"format\":\"ttf\"", "\"format\":{\"ttf\":null,\"otf\":null}"), 0},
        {with(",\"originalName\":\"a.ttf\"", ""), 0},
        {with("\"family\":\"A\"", "\"family\":null"), 0},
        {with("\"family\":\"A\"", "\"family\":\"A\",\"family\":\"B\""), 0},
        {with("\"family\":\"A\"", "\"family\":\"A\",\"colour\":1,\"colour\":2"), 1},
        {with("\"family\":\"A\"", "\"family\":\"A\",\"extra\":[1,2]"), 1},
        {R"([["font-0011223344556677","A","/x/a.ttf","otf",700,true,"a.otf"]])", 1},
        {R"([["font-0011223344556677","A","/x/a.ttf","otf",700,true]])", 0},
        {R"([["font-0011223344556677","A","/x/a.ttf","otf",700,true,"a.otf",1]])", 0},
        {std::string("[") + kRecord + ",3]", 0},
        {std::string("{\"fonts\":[") + kRecord + "]}", 0},
        {"not json", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_fonts_index(c.text).size(), c.fonts) << c.text;

    // Counts alone can't show that the values of the array form land in the right members, so this
    // compares a full record. It also covers the object spelling of a format, {"otf":null}, which
    // reads the same as "otf".
    auto array_form = parse_fonts_index(R"([["font-0011223344556677","A","/x/a.ttf",{"otf":null},700,true,"a.otf"]])");
    ASSERT_EQ(array_form.size(), 1u);
    EXPECT_EQ(array_form[0], (ImportedFont{.id = "font-0011223344556677", .family = "A", .file = "/x/a.ttf",
                                           .format = FontFormat::otf, .weight = 700, .italic = true,
                                           .original_name = "a.otf"}));
}

TEST(FontsIndex, WritesTwoSpaceIndentedMembersInOrderAndDropsUnknownKeys) {
    test_support::TempFolder data;
    // No index has been written yet, and a missing file reads as an empty list.
    EXPECT_TRUE(read_fonts_index(data.path()).empty());
    ASSERT_TRUE(fonts_index_json(data.path(), {}).ok());
    EXPECT_EQ(test_support::read_text(fonts_index_path(data.path())), "[]");

    auto read = parse_fonts_index(with("\"family\":\"A\"", "\"family\":\"A\",\"extra\":true"));
    ASSERT_TRUE(fonts_index_json(data.path(), read).ok());
    EXPECT_EQ(test_support::read_text(fonts_index_path(data.path())),
              "[\n  {\n    \"id\": \"font-0011223344556677\",\n    \"family\": \"A\",\n    \"file\": \"/x/a.ttf\",\n"
              "    \"format\": \"ttf\",\n    \"weight\": 400,\n    \"italic\": false,\n    \"originalName\": \"a.ttf\"\n"
              "  }\n]");
    EXPECT_EQ(read_fonts_index(data.path()), read);
}

// data must stay the first member: victim is built from it, and members initialise in declared
// order.
struct Stored {
    test_support::TempFolder data;
    std::string victim = data / "victim.ttf";
    std::vector<ImportedFont> fonts;

    Stored() {
        test_support::write_text(victim, "keep me");
        for (const char* id : {"font-aaaaaaaaaaaaaaaa", "font-bbbbbbbbbbbbbbbb"}) {
            std::string file = imported_fonts_dir(data.path()) + "/" + id + ".ttf";
            test_support::write_text(file, "bytes");
            fonts.push_back({.id = id, .family = "F", .file = file, .format = FontFormat::ttf, .original_name = "f.ttf"});
        }
        // Records an edited index could hold: a file outside the folder, and one that climbs out of it.
        fonts.push_back({.id = "font-cccccccccccccccc", .family = "Out", .file = victim, .format = FontFormat::ttf});
        // This path starts with the fonts folder, so a plain prefix comparison would take it for a
        // stored copy.
        fonts.push_back({.id = "font-dddddddddddddddd", .family = "Climb",
                         .file = imported_fonts_dir(data.path()) + "/../../victim.ttf", .format = FontFormat::ttf});
        EXPECT_TRUE(fonts_index_json(data.path(), fonts).ok());
    }
    std::string index_text() { return test_support::read_text(fonts_index_path(data.path())); }
};

TEST(FontsRemove, TakesTheFontOutOfTheIndexAndDeletesOnlyItsOwnCopy) {
    Stored s;
    auto after = remove_imported_font(s.data.path(), "font-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value(), std::vector<ImportedFont>(s.fonts.begin() + 1, s.fonts.end()));
    EXPECT_FALSE(fs::exists(s.fonts[0].file));
    EXPECT_TRUE(fs::exists(s.fonts[1].file));
    EXPECT_EQ(read_fonts_index(s.data.path()), after.value());

    for (const char* id : {"font-cccccccccccccccc", "font-dddddddddddddddd"}) {
        ASSERT_TRUE(remove_imported_font(s.data.path(), id).ok()) << id;
        EXPECT_EQ(test_support::read_text(s.victim), "keep me") << id;
    }
    EXPECT_EQ(read_fonts_index(s.data.path()).size(), 1u);
}

TEST(FontsRemove, AnswersTheListUnchangedForAnIdNotListedWithoutWriting) {
    Stored s;
    // One space goes in after the opening bracket. The JSON means the same but is no longer in the
    // written form, so a needless rewrite would take the space out and show up in the comparison
    // below.
    test_support::write_text(fonts_index_path(s.data.path()), s.index_text().replace(1, 0, " "));
    std::string before = s.index_text();
    auto after = remove_imported_font(s.data.path(), "font-0000000000000000");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value(), s.fonts);
    EXPECT_EQ(s.index_text(), before);
}

TEST(FontsRemove, RefusesIdsThatCouldNameAnotherPath) {
    Stored s;
    std::string before = s.index_text();
    // The length 3 keeps the zero byte inside the string; built from the literal alone it would
    // stop at "x". The empty id is refused as well, with the same message as the path-like ones.
    for (const std::string& id : std::vector<std::string>{"", "..", "../victim", "font-a/b", "font-a\\b", "a..b", "font-\naaa", std::string("x\0y", 3),
                           "font-\x7f"}) {
        auto after = remove_imported_font(s.data.path(), id);
        ASSERT_FALSE(after.ok()) << id;
        EXPECT_EQ(after.error(), AppError::invalid("That name isn't allowed.")) << id;
    }
    EXPECT_EQ(s.index_text(), before);
    for (const auto& font : s.fonts) EXPECT_TRUE(fs::exists(font.file)) << font.file;
}

}  // namespace
