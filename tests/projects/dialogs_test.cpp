/*
 * Runs the commands that open file dialogs and checks three things after each: the answer, the
 * paths the scope then allows, and the requests the dialogs received. A test pushes the user's
 * choice onto the script before the call that consumes it; a dialog that finds the script empty
 * counts as cancelled. Requests pile up for the life of a World, so an index counts from its first
 * dialog and back() is the latest one. The commands only choose paths: the files are made by the
 * tests themselves.
 */
#include "harness.hpp"

using namespace mirvane_test;

TEST(PickSaveProject, ProposesTheFreeNameAndAddsTheProjectExtension) {
    World w;
    write_bytes(w.projects_dir + "/Trip.mirvane", "");
    // With "Trip" and "Trip 2" both taken, the first free name is "Trip 3", which the dialog must
    // propose below.
    write_bytes(w.projects_dir + "/Trip 2.mirvane", "");
    std::string d = w.projects_dir;
    struct Case { std::string chosen; std::string answered; };
    // A missing extension is added, another one is replaced, and the project extension in upper
    // case is rewritten in lower case. Film.mirvane never comes to exist here, so its repeated
    // answer brings up no second dialog and four cases make exactly four requests.
    const Case cases[] = {
        {d + "/Film", d + "/Film.mirvane"},
        {d + "/Film.MIRVANE", d + "/Film.mirvane"},
        {d + "/notes.txt", d + "/notes.mirvane"},
        {d + "/Film.mirvane", d + "/Film.mirvane"},
    };
    for (const auto& c : cases) {
        w.script->push(choose(c.chosen));
        EXPECT_EQ(ok(w.call("pick_save_project", {{"name", "Trip"}})), c.answered) << c.chosen;
        EXPECT_TRUE(scope_check_write(w.state->scope, c.answered).ok());
    }
    auto shown = w.script->requests();
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].kind, DialogKind::Save);
    EXPECT_EQ(shown[0].title, "Save project");
    EXPECT_EQ(shown[0].file_name, "Trip 3.mirvane");
    EXPECT_EQ(shown[0].start_folder, d);
    ASSERT_TRUE(shown[0].filter.has_value());
    EXPECT_EQ(shown[0].filter->name, "Mirvane project");
    EXPECT_EQ(shown[0].filter->extensions, std::vector<std::string>{"mirvane"});
    // Proposing a name must not create the file.
    EXPECT_FALSE(fs::exists(d + "/Trip 3.mirvane"));
}

// The dialog can only confirm replacing the name the user typed. "Film" becomes "Film.mirvane"
// after that, and this file exists, so the command has to ask again with the rewritten name.
TEST(PickSaveProject, AsksAgainRatherThanReplaceAFileTheRewriteNames) {
    World w;
    std::string d = w.projects_dir;
    write_bytes(d + "/Film.mirvane", "precious");
    // Only one answer is pushed, so the second dialog finds the script empty and is cancelled.
    w.script->push(choose(d + "/Film"));
    // Cancelled when asked again: nothing chosen, nothing allowed.
    EXPECT_EQ(ok(w.call("pick_save_project", {{"name", "x"}})), nullptr);
    auto shown = w.script->requests();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].file_name, "Film.mirvane");
    EXPECT_EQ(shown[1].start_folder, d);

    // Picking the very file in the dialog is the user's own confirmed choice.
    w.script->push(choose(d + "/Film"));
    // This choice already carries the extension, so nothing is rewritten and the existing file is
    // accepted without a third dialog.
    w.script->push(choose(d + "/Film.mirvane"));
    EXPECT_EQ(ok(w.call("pick_save_project", {{"name", "x"}})), d + "/Film.mirvane");
    // Choosing an existing file leaves its content alone; only a later save would replace it.
    EXPECT_EQ(read_bytes(d + "/Film.mirvane"), "precious");
}

TEST(FileDialogs, CancellingAnswersNullOrAnEmptyList) {
    World w;
    const char* single[] = {"pick_project", "pick_lut", "pick_subtitles"};
    for (const char* command : single) EXPECT_EQ(ok(w.call(command)), nullptr) << command;
    EXPECT_EQ(ok(w.call("pick_relink", {{"name", "clip.mp4"}})), nullptr);
    EXPECT_EQ(ok(w.call("pick_folder", {{"title", "Folder"}})), nullptr);
    // ordered_json compares members in order, so "paths" has to come before "refused" here as in
    // the answer.
    const nlohmann::ordered_json nothing = {{"paths", nlohmann::ordered_json::array()}, {"refused", nlohmann::ordered_json::array()}};
    EXPECT_EQ(ok(w.call("pick_media")), nothing);
    w.script->push(std::vector<std::string>{});  // a service that dropped every non-local choice
    EXPECT_EQ(ok(w.call("pick_media")), nothing);
}

TEST(PickExportPath, ChecksTheExtensionBeforeAnyDialogAndKeepsItsCase) {
    World w;
    // The hyphen and the dot are refused, and so is "abcdef", though it is all letters: length
    // counts too, while "mp4" and "gif" pass below.
    for (const char* bad : {"", "mpeg-4", "abcdef", "m.p4"}) {
        EXPECT_EQ(failure(w.call("pick_export_path", {{"defaultName", "x"}, {"extension", bad}, {"directory", nullptr}})),
                  "invalid: That file type isn't supported.")
            << bad;
    }
    // The refusals came before a dialog was shown, so no request was recorded.
    EXPECT_TRUE(w.script->requests().empty());

    std::string out = w.root.path + "/out";
    fs::create_directories(out);
    struct Case { std::string chosen; std::string answered; };
    // An extension that matches but for its case is kept as typed, unlike the project dialog,
    // which rewrites it. A different or missing one becomes the requested "mp4".
    const Case cases[] = {
        {out + "/clip.MP4", out + "/clip.MP4"},
        {out + "/clip.mov", out + "/clip.mp4"},
        {out + "/clip", out + "/clip.mp4"},
    };
    for (const auto& c : cases) {
        w.script->push(choose(c.chosen));
        EXPECT_EQ(ok(w.call("pick_export_path", {{"defaultName", "a/b:c?" + std::string(100, 'n')}, {"extension", "mp4"}, {"directory", out}})),
                  c.answered);
        // The "out" folder is not among the roots World adds to the scope, so the right to write
        // comes from the choice itself, and for the corrected path.
        EXPECT_TRUE(scope_check_write(w.state->scope, c.answered).ok());
    }
    auto shown = w.script->requests();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Export");
    // The slash, colon and question mark are dropped, leaving "abc" and 100 n's, 103 characters.
    // The cut to 80 leaves 77 n's, and the extension is added after the cut.
    EXPECT_EQ(shown[0].file_name, "abc" + std::string(77, 'n') + ".mp4");
    EXPECT_EQ(shown[0].start_folder, out);
    EXPECT_EQ(shown[0].filter->name, "MP4");

    w.script->push(choose(out + "/x.gif"));
    // A relative start folder does not fail the call, and an empty default name is not replaced by
    // another: the proposal is the bare extension.
    ASSERT_EQ(failure(w.call("pick_export_path", {{"defaultName", ""}, {"extension", "gif"}, {"directory", "relative"}})), "ok");
    EXPECT_EQ(w.script->requests().back().file_name, ".gif");
}

TEST(OpenDialogs, AllowWhatWasChosenAndRefuseWrongKinds) {
    World w;
    std::string d = w.root.path + "/chosen";
    write_bytes(d + "/look.CUBE", "LUT");
    write_bytes(d + "/look.txt", "x");
    // A name that is nothing but ".cube" is a hidden file without an extension, so it must not
    // pass as a LUT.
    write_bytes(d + "/.cube", "x");
    write_bytes(d + "/real.mirvane", project_text("r"));
    fs::create_symlink(d + "/real.mirvane", d + "/link.mirvane");
    write_bytes(d + "/a.mp4", "a");
    write_bytes(d + "/b.mp4", "b");
    write_bytes(d + "/c.mp4", "c");

    w.script->push(choose(d + "/look.CUBE"));
    EXPECT_EQ(ok(w.call("pick_lut")), d + "/look.CUBE");
    for (const char* wrong : {"/look.txt", "/.cube"}) {
        w.script->push(choose(d + wrong));
        EXPECT_EQ(failure(w.call("pick_lut")), "invalid: That isn't a .cube LUT.") << wrong;
        // A refused choice must leave no read access behind.
        EXPECT_FALSE(scope_check_read(w.state->scope, d + wrong).ok());
    }

    w.script->push(choose(d + "/link.mirvane"));
    // The answer is the link's target, and write access goes to that real path, so the project can
    // be saved back.
    EXPECT_EQ(ok(w.call("pick_project")), d + "/real.mirvane");
    EXPECT_TRUE(scope_check_write(w.state->scope, d + "/real.mirvane").ok());

    fs::remove(d + "/b.mp4");
    // Some chosen can be added, some not: the answer takes the ones it can and names each other
    // one, and why (a long name shortened as in every message).
    const std::string long_name = std::string(90, 'n') + ".mov";
    // Chosen out of alphabetical order, to show that the answer keeps the order of choice in both
    // lists. The long name has 94 characters, and the cut to 80 takes its extension too.
    w.script->push(std::vector<std::string>{d + "/c.mp4", d + "/b.mp4", d + "/a.mp4", d + "/" + long_name});
    nlohmann::ordered_json some = {
        {"paths", {d + "/c.mp4", d + "/a.mp4"}},
        {"refused",
         {{{"name", "b.mp4"}, {"why", "That file is missing."}}, {{"name", std::string(80, 'n')}, {"why", "That file is missing."}}}}};
    EXPECT_EQ(ok(w.call("pick_media")), some);
    EXPECT_TRUE(scope_check_read(w.state->scope, d + "/a.mp4").ok());
    EXPECT_FALSE(scope_check_read(w.state->scope, d + "/b.mp4").ok());

    // Nothing chosen can be added: each file is named, and why.
    w.script->push(choose(d + "/b.mp4"));
    EXPECT_EQ(failure(w.call("pick_media")), "invalid: b.mp4 couldn't be added. That file is missing.");
    w.script->push(std::vector<std::string>{d + "/b.mp4", d + "/gone.mov"});
    // With several refused the message gives their number and names, and states the reason they
    // share once.
    EXPECT_EQ(failure(w.call("pick_media")), "invalid: 2 files couldn't be added: b.mp4, gone.mov. That file is missing.");

    w.script->push(choose(d + "/b.mp4"));
    // Relinking takes a single file, so a missing one fails with the plain not_found error instead
    // of being named.
    EXPECT_EQ(failure(w.call("pick_relink", {{"name", std::string(90, 'r')}})), "not_found: That file is missing.");
    EXPECT_EQ(w.script->requests().back().title, "Find " + std::string(80, 'r'));
    // The number of media extensions offered; it has to change here whenever that list grows or
    // shrinks.
    EXPECT_EQ(w.script->requests().back().filter->extensions.size(), 35u);

    w.script->push(choose(d));
    EXPECT_EQ(ok(w.call("pick_folder", {{"title", std::string(70, 't')}})), d);
    // Folder titles are cut at 60 characters, against 80 for the name in the relink title.
    EXPECT_EQ(w.script->requests().back().title, std::string(60, 't'));
    w.script->push(choose(d + "/gone"));
    // A chosen folder that doesn't exist is answered like a cancelled dialog, not as an error.
    EXPECT_EQ(ok(w.call("pick_folder", {{"title", "t"}})), nullptr);
}
