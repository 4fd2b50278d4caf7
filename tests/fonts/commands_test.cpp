// The font manager's commands as the page calls them, with scripted dialogs: importing picked
// files and a folder, listing, and removing, including refusals.
#include <filesystem>

#include <gtest/gtest.h>

#include "fonts/harness.hpp"
#include "fonts/store.hpp"

namespace {

using namespace mirvane_lib;
using font_tests::error_json;
using font_tests::fixture_bytes;
using font_tests::json;
namespace fs = std::filesystem;

// Runs the font commands end to end, each test in a fresh World with its own data folder. Answers
// for the dialogs are pushed onto the script before the command that opens them, and a dialog with
// nothing pushed counts as cancelled. An import answers a list of outcomes, each holding either a
// stored font record or a file name with an error. The tests then compare those records with what
// fonts_imported lists and with the files on disk.
TEST(FontCommands, AnswerNothingWhenEitherDialogIsCancelled) {
    font_tests::World w;
    EXPECT_EQ(w.call("fonts_import"), json::array());
    EXPECT_EQ(w.call("fonts_import_folder"), json::array());
    auto shown = w.script->requests();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, DialogKind::OpenFiles);
    EXPECT_EQ(shown[0].title, "Import fonts");
    // Stops the test here if there is no filter, since the next lines dereference it.
    ASSERT_TRUE(shown[0].filter);
    EXPECT_EQ(shown[0].filter->name, "Fonts");
    EXPECT_EQ(shown[0].filter->extensions, (std::vector<std::string>{"ttf", "otf", "woff", "woff2"}));
    EXPECT_EQ(shown[1].kind, DialogKind::OpenFolder);
    EXPECT_EQ(shown[1].title, "Add a fonts folder");
    EXPECT_FALSE(shown[1].filter);
}

TEST(FontCommands, ImportPickedFilesOneOutcomeEachInTheDialogsOrder) {
    font_tests::World w;
    std::string good = w.root / "in/Plain.ttf", png = w.root / "in/photo.ttf", empty = w.root / "in/empty.otf";
    test_support::write_text(good, fixture_bytes("plain.ttf"));
    // The PNG signature sits under a .ttf name, so the refusal has to come from the bytes.
    test_support::write_text(png, "\x89PNG\r\n\x1a\n....");
    test_support::write_text(empty, "");
    // The good file stands between two bad ones: a refusal must neither end the import nor shift
    // the outcomes.
    w.script->push(std::vector<std::string>{png, good, empty});
    auto answer = w.call("fonts_import");
    // A failed command answers an object or a plain string, so the shape is checked before
    // indexing.
    ASSERT_TRUE(answer.is_array() && answer.size() == 3) << answer;
    EXPECT_EQ(answer[0], json({{"name", "photo.ttf"}, {"error", error_json("invalid", "That isn't a font file.")}}));
    EXPECT_EQ(answer[1]["font"]["family"], "Mirvane Plain");
    EXPECT_EQ(answer[1]["font"]["originalName"], "Plain.ttf");
    EXPECT_EQ(answer[2], json({{"name", "empty.otf"}, {"error", error_json("invalid", "That isn't a font file.")}}));
    EXPECT_EQ(w.call("fonts_imported"), json::array({answer[1]["font"]}));
}

TEST(FontCommands, ImportAtMostAHundredPickedFiles) {
    font_tests::World w;
    std::vector<std::string> picked;
    // None of these files is written, so each one that is tried ends as not_found.
    for (int i = 0; i < 150; ++i) picked.push_back(w.root / ("in/missing-" + std::to_string(i) + ".ttf"));
    w.script->push(picked);
    auto answer = w.call("fonts_import");
    ASSERT_TRUE(answer.is_array()) << answer;
    // Of the 150 picked paths, numbered 0 to 149, only the first hundred get an outcome; the last
    // is number 99.
    ASSERT_EQ(answer.size(), 100u);
    EXPECT_EQ(answer[99], json({{"name", "missing-99.ttf"}, {"error", error_json("not_found", "That file is missing.")}}));
}

TEST(FontCommands, ImportAFolderAndAgainAnswersTheStoredRecords) {
    font_tests::World w;
    std::string folder = w.root / "fonts";
    test_support::write_text(folder + "/b.ttf", fixture_bytes("plain.ttf"));
    test_support::write_text(folder + "/A.otf", fixture_bytes("italic.otf"));
    test_support::write_text(folder + "/y/web.woff2", fixture_bytes("web.woff2"));
    test_support::write_text(folder + "/x/Heavy.ttf", fixture_bytes("heavy.ttf"));
    // These four bytes pass as a TrueType signature but no tables follow, which makes the file
    // damaged rather than not a font.
    test_support::write_text(folder + "/x/broken.ttf", "true");
    w.script->push(std::vector<std::string>{folder});
    auto first = w.call("fonts_import_folder");
    ASSERT_TRUE(first.is_array() && first.size() == 5) << first;
    std::vector<std::string> order;
    // A stored font carries its file name inside the record, a refused file beside its error.
    for (const auto& outcome : first)
        order.push_back(outcome.contains("font") ? outcome["font"]["originalName"].get<std::string>()
                                                 : outcome["name"].get<std::string>());
    // Root files come first, then y before x. Inside a folder the order is by bytes, so Heavy.ttf
    // precedes broken.ttf.
    EXPECT_EQ(order, (std::vector<std::string>{"A.otf", "b.ttf", "web.woff2", "Heavy.ttf", "broken.ttf"}));
    EXPECT_EQ(first[2]["font"]["family"], "web");
    EXPECT_EQ(first[4]["error"], error_json("invalid", "That font file is damaged."));

    w.script->push(std::vector<std::string>{folder});
    auto second = w.call("fonts_import_folder");
    // The same bytes give the same records, ids included, and the broken file is refused again in
    // its old place.
    EXPECT_EQ(second, first);
    // Four, not eight: the second import added nothing.
    EXPECT_EQ(w.call("fonts_imported").size(), 4u);
}

TEST(FontCommands, RemoveTakesAFontOutAndRefusesHostileIds) {
    font_tests::World w;
    std::string file = w.root / "in/plain.ttf";
    test_support::write_text(file, fixture_bytes("plain.ttf"));
    w.script->push(std::vector<std::string>{file});
    auto imported = w.call("fonts_import");
    ASSERT_TRUE(imported.is_array() && imported.size() == 1) << imported;
    json font = imported[0]["font"];
    std::string id = font["id"];

    // A well-formed id that matches no font is no error; the answer is the list as it stands.
    EXPECT_EQ(w.call("fonts_remove", {{"id", "font-0000000000000000"}}), json::array({font}));
    // The id is part of the stored file's name, so path separators, dots and control characters
    // are refused outright.
    for (const char* hostile : {"../data", "font-x/../../y", "..", "a\tb"})
        EXPECT_EQ(w.call("fonts_remove", {{"id", hostile}}), error_json("invalid", "That name isn't allowed.")) << hostile;
    // A missing argument is refused as plain text, not as an object with a code and message.
    EXPECT_EQ(w.call("fonts_remove", json::object()), "command fonts_remove missing required key id");
    // Looked at before the real removal, to show that the refusals left the file alone.
    EXPECT_TRUE(fs::exists(font["file"].get<std::string>()));

    EXPECT_EQ(w.call("fonts_remove", {{"id", id}}), json::array());
    EXPECT_FALSE(fs::exists(font["file"].get<std::string>()));
    EXPECT_EQ(w.call("fonts_imported"), json::array());
}

}  // namespace
