/*
 * Checks opening and saving text files through file dialogs. Answers are queued in w.script before
 * a command runs, and the requests it recorded show afterwards what the user would have been
 * asked. When no answer is queued, the dialog counts as cancelled and the command answers null.
 * Refusals that depend only on the arguments must come before any dialog, which the tests see from
 * the request count.
 */
#include "harness.hpp"

using namespace mirvane_test;

TEST(PickTextFile, CleansTheExtensionsAndRefusesOthersBeforeAnyDialog) {
    World w;
    EXPECT_EQ(failure(w.call("pick_text_file", {{"extensions", {"docx"}}})), "invalid: That file type isn't supported.");
    EXPECT_EQ(failure(w.call("pick_text_file", {{"extensions", nlohmann::json::array()}})), "invalid: That file type isn't supported.");
    EXPECT_TRUE(w.script->requests().empty());
    EXPECT_EQ(ok(w.call("pick_text_file", {{"extensions", {".SRT", "vtt", "srt"}}})), nullptr);
    auto shown = w.script->requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Open");
    EXPECT_EQ(shown[0].filter->name, "Text");
    // A leading dot is removed and letters become lower case, but repeats stay: ".SRT" and "srt"
    // both end up as "srt".
    EXPECT_EQ(shown[0].filter->extensions, (std::vector<std::string>{"srt", "vtt", "srt"}));
}

TEST(TextFiles, ReadUpToTheirLimitsAndReplaceBytesThatAreNotUtf8) {
    World w;
    std::string d = w.root.path + "/texts";
    // Subtitles may be up to 5 MiB, or 5,242,880 bytes, and the next file is one byte over. Other
    // text files stop at 8 MiB, which huge.txt passes by one byte.
    write_bytes(d + "/movie.en.srt", std::string(5'242'880, 'a'));
    write_bytes(d + "/big.srt", std::string(5'242'881, 'a'));
    write_bytes(d + "/latin.txt", "caf\xE9\r\n");
    write_bytes(d + "/huge.txt", std::string(8'388'609, 'a'));

    w.script->push(choose(d + "/movie.en.srt"));
    auto caption = ok(w.call("pick_subtitles"));
    // Subtitles lose only their last extension in the name, while pick_text_file below answers the
    // whole file name.
    EXPECT_EQ(caption["name"], "movie.en");
    EXPECT_EQ(caption["text"].get_ref<const std::string&>().size(), 5'242'880u);
    w.script->push(choose(d + "/big.srt"));
    EXPECT_EQ(failure(w.call("pick_subtitles")), "invalid: That subtitle file is too big.");

    w.script->push(choose(d + "/movie.en.srt"));
    EXPECT_EQ(ok(w.call("pick_text_file", {{"extensions", {"srt"}}}))["name"], "movie.en.srt");
    w.script->push(choose(d + "/latin.txt"));
    EXPECT_EQ(ok(w.call("pick_text_file", {{"extensions", {"txt"}}}))["text"], "caf\xEF\xBF\xBD\r\n");
    w.script->push(choose(d + "/huge.txt"));
    EXPECT_EQ(failure(w.call("pick_text_file", {{"extensions", {"txt"}}})), "invalid: That file is too big.");
    w.script->push(choose(d + "/missing.txt"));
    EXPECT_EQ(failure(w.call("pick_text_file", {{"extensions", {"txt"}}})), "not_found: That file is missing.");
}

TEST(SaveTextFile, WritesTheTextWithTheRightExtension) {
    World w;
    std::string d = w.root.path + "/docs";
    fs::create_directories(d);
    auto save = [&](std::string chosen, std::string extension = "txt") {
        // An empty choice queues nothing, so the dialog is cancelled.
        if (!chosen.empty()) w.script->push(choose(d + "/" + chosen));
        return w.call("save_text_file", {{"defaultName", "Trip: chapters"}, {"extension", extension}, {"text", "hello"}, {"directory", d}});
    };
    struct Case { std::string chosen; std::string written; };
    // The extension is compared without regard to case, so notes.TXT keeps its name. A different
    // extension is replaced and a missing one is added.
    const Case cases[] = {{"notes.TXT", "notes.TXT"}, {"notes.md", "notes.txt"}, {"plain", "plain.txt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ok(save(c.chosen)), d + "/" + c.written) << c.chosen;
        EXPECT_EQ(read_bytes(d + "/" + c.written), "hello");
        // Saving also makes the written path readable for later commands.
        EXPECT_TRUE(scope_check_read(w.state->scope, d + "/" + c.written).ok());
    }
    EXPECT_FALSE(fs::exists(d + "/notes.md"));
    auto shown = w.script->requests();
    EXPECT_EQ(shown[0].file_name, "Trip chapters.txt");
    EXPECT_EQ(shown[0].start_folder, d);

    // notes.txt exists now: a chosen notes.md is asked again, and cancelling writes nothing.
    write_bytes(d + "/notes.txt", "precious");
    // Only one choice is queued. Replacing .md by .txt would overwrite a file the user did not
    // pick, so a second dialog opens, finds no answer and counts as cancelled.
    EXPECT_EQ(ok(save("notes.md")), nullptr);
    EXPECT_EQ(read_bytes(d + "/notes.txt"), "precious");
    EXPECT_EQ(w.script->requests().back().file_name, "notes.txt");

    EXPECT_EQ(ok(save("cap.srt", "SRT")), d + "/cap.srt");
    EXPECT_EQ(w.script->requests().back().filter->name, "SRT");
    EXPECT_EQ(w.script->requests().back().file_name, "Trip chapters.srt");
    std::size_t asked = w.script->requests().size();
    // Unlike pick_text_file, saving does not strip a leading dot, so ".srt" is refused.
    EXPECT_EQ(failure(save("", ".srt")), "invalid: That file type isn't supported.");
    EXPECT_EQ(failure(w.call("save_text_file", {{"defaultName", "x"}, {"extension", "txt"}, {"text", std::string(8'388'609, 'a')}, {"directory", nullptr}})),
              "invalid: That is too much text to save.");
    EXPECT_EQ(w.script->requests().size(), asked);
    EXPECT_EQ(ok(save("")), nullptr);  // cancelled
}
