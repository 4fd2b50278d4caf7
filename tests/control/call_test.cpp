/*
 * Follows a control call through its stages: the method name is checked, the params are prepared
 * or refused, the call is sent to the page, and the page's answer comes back to the caller. The
 * first tests feed tables to the plain text helpers, and the CallPreparation tests call
 * prepare_call directly on a World's state. The ControlCalls tests run the whole call on the
 * World's runtime, where the test plays the page: it waits for the sent call, then answers it with
 * control_reply and the same id. Access starts switched off, so a test that wants a call to get
 * further sends control_set_enabled first. A call refused before it is sent must leave nothing
 * sent and nothing pending.
 */
#include "control/call.hpp"
#include "control/prepare.hpp"

#include <ctime>
#include <regex>

#include "control_world.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::control;
using namespace control_tests;

namespace {

TEST(CallMethodNames, OneToSixtyThreeLettersDigitsDotsAndUnderscores) {
    struct Case { json request; std::optional<std::string> name; };
    // The rows of 63 and 64 letters sit on either side of the length limit. The accented letter is
    // refused because only ASCII letters count, and the last three rows ask for an empty result,
    // not an exception, when the method is a number, is missing, or the request is an array.
    const Case cases[] = {
        {{{"method", "app.status"}}, "app.status"},
        {{{"method", "x_Y.z9"}}, "x_Y.z9"},
        {{{"method", std::string(63, 'a')}}, std::string(63, 'a')},
        {{{"method", std::string(64, 'a')}}, std::nullopt},
        {{{"method", ""}}, std::nullopt},
        {{{"method", "media-import"}}, std::nullopt},
        {{{"method", "media/import"}}, std::nullopt},
        {{{"method", "m\xC3\xA9thode"}}, std::nullopt},
        {{{"method", 5}}, std::nullopt},
        {{{"params", json::object()}}, std::nullopt},
        {json::array({"app.status"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(call_method_name(c.request), c.name) << c.request.dump();
}

// A dot that starts the name does not begin an extension, so ".mp4" has none, while in "..mp4" the
// last dot is the second character and "mp4" follows it. A trailing "/" or "/." is passed over, so
// "/a/clip.mkv/." still gives "mkv".
TEST(CallFileExtensions, AfterTheLastDotOfTheNameInLowerCase) {
    struct Case { const char* path; const char* extension; };
    for (auto c : {Case{"/a/clip.MP4", "mp4"}, Case{"/a/b.c/clip", ""}, Case{"/a/.mp4", ""}, Case{"/a/..mp4", "mp4"},
                   Case{"/a/clip.", ""}, Case{"/a/x.tar.GZ", "gz"}, Case{"/a/clip.mov/", "mov"}, Case{"/", ""},
                   Case{"/a/clip.mkv/.", "mkv"}})
        EXPECT_EQ(lowercase_extension(c.path), c.extension) << c.path;
}

TEST(ExportFileStems, KeepLettersDigitsSpacesAndDashesOfTheFirstEightyCharacters) {
    struct Case { std::string name; std::string stem; };
    // Spaces at the ends are trimmed, and each character that isn't allowed becomes one
    // underscore. The four-byte emoji and the dot in the "party" row give one each, hence
    // "party__mp4". In the last row 79 letters and the first accented one make 80 characters in 81
    // bytes.
    const Case cases[] = {
        {"Mirvane export", "Mirvane export"},
        {std::string(100, 'a'), std::string(80, 'a')},
        {"a/b:c", "a_b_c"},
        {"   ", ""},
        {"  Trip - day 2 ", "Trip - day 2"},
        {"\xC3\x89t\xC3\xA9 \xD9\xA3 \xE2\x85\xA2", "\xC3\x89t\xC3\xA9 \xD9\xA3 \xE2\x85\xA2"},  // letters and digits of any script
        {"party\xF0\x9F\x8E\x89.mp4", "party__mp4"},
        {"tab\there", "tab_here"},
        {std::string(79, 'a') + "\xC3\xA9\xC3\xA9", std::string(79, 'a') + "\xC3\xA9"},  // characters, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(export_file_stem(c.name), c.stem) << c.name;
}

// Each test gets a new World, so files let into the scope by one test can't help another.
class CallPreparation : public ::testing::Test {
protected:
    std::variant<Prepared, Refusal> prepare(const std::string& method, json params) {
        // The time is passed in, so a fixed value makes the generated file names predictable.
        return prepare_call(*world.state, method, std::move(params), 1700000000);
    }
    // Turns either outcome into one text, so a table row can compare it directly and a call that
    // was wrongly prepared shows up as "(not refused)".
    static std::string refused(const std::variant<Prepared, Refusal>& outcome) {
        auto* refusal = std::get_if<Refusal>(&outcome);
        return refusal ? refusal->sentence : "(not refused)";
    }
    // The counterpart for calls that should go through: a refusal becomes a text that can't equal
    // an expected params object.
    static json params(const std::variant<Prepared, Refusal>& outcome) {
        auto* prepared = std::get_if<Prepared>(&outcome);
        return prepared ? prepared->params : json("(refused)");
    }

    World world;
    test_support::TempFolder outside;  // a folder the user never picked
};

TEST_F(CallPreparation, MediaImportRefusals) {
    // These files really exist, so a refusal that names one of them is about its kind or place and
    // not about its absence.
    test_support::write_text(outside / "clip.mp4", "x");
    test_support::write_text(outside / "notes.txt", "x");
    test_support::write_text(world.state->data_dir + "/secret.mp4", "x");
    test_support::write_text(world.state->data_dir + "/account.json", "{}");
    // A folder with a clip's name passes the check on the extension, so it has to be turned away
    // for not being a file.
    std::filesystem::create_directories(outside / "folder.mp4");
    std::filesystem::create_symlink(world.state->data_dir + "/account.json", outside / "link.mp4");
    // This link and its target both end in mp4, so only resolving the link and seeing that it
    // leads into the data folder can refuse it.
    std::filesystem::create_symlink(world.state->data_dir + "/secret.mp4", outside / "secret-link.mp4");
    json many = json::array();
    // 501 is one over the limit. The same valid file is repeated, so the count is the only reason
    // to refuse.
    for (int i = 0; i < 501; ++i) many.push_back(outside / "clip.mp4");
    const std::string missing = outside / "missing.mp4";
    // The folder's "/" joins text and binds tighter than "+", so in the rows below the path and
    // the rest of the sentence are often written as one piece.
    struct Case { json params; std::string sentence; };
    // A single path outside an array gets the same sentence as an empty list. A path that starts
    // at the root but contains ".." does not count as full, even though the file system could
    // resolve it.
    const Case cases[] = {
        {nullptr, "Give between 1 and 500 file paths."},
        {json::object(), "Give between 1 and 500 file paths."},
        {{{"paths", json::array()}}, "Give between 1 and 500 file paths."},
        {{{"paths", outside / "clip.mp4"}}, "Give between 1 and 500 file paths."},
        {{{"paths", many}}, "Give between 1 and 500 file paths."},
        {{{"paths", {outside / "clip.mp4", 3}}}, "Every path must be text."},
        {{{"paths", {"clip.mp4"}}}, "clip.mp4 is not a full path."},
        {{{"paths", {outside / "../clip.mp4"}}}, outside / "../clip.mp4 is not a full path."},
        {{{"paths", {outside / "notes.txt"}}}, outside / "notes.txt is not a video, sound, picture, subtitle or LUT file."},
        {{{"paths", {missing}}}, "Mirvane can't find " + missing + "."},
        {{{"paths", {outside / "folder.mp4"}}}, "Mirvane can't find " + outside / "folder.mp4."},
        // A link named like a clip is judged by what it points at.
        {{{"paths", {outside / "link.mp4"}}}, outside / "link.mp4 is not a video, sound, picture, subtitle or LUT file."},
        // The program's own folder holds nothing for an assistant to import.
        {{{"paths", {world.state->data_dir + "/secret.mp4"}}}, "Mirvane can't find " + world.state->data_dir + "/secret.mp4."},
        {{{"paths", {outside / "secret-link.mp4"}}}, "Mirvane can't find " + outside / "secret-link.mp4."},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(prepare("media.import", c.params)), c.sentence) << c.params.dump();
    // The row with a good clip followed by the number 3 matters here: the clip must not be let in
    // when a later entry fails, so the list is accepted whole or not at all.
    EXPECT_TRUE(world.state->scope.read_set.empty()) << "a refused file never joins the scope";
}

TEST_F(CallPreparation, MediaImportLetsTheFilesIntoTheScopeAndPassesTheParamsOn) {
    test_support::write_text(outside / "Clip.MP4", "x");
    test_support::write_text(outside / "look.cube", "x");
    json given = {{"paths", {outside / "Clip.MP4", outside / "look.cube"}}, {"extra", 1}};
    // Shows that the clip can't be read beforehand, so the later success comes from the
    // preparation.
    EXPECT_FALSE(scope_check_read(world.state->scope, outside / "Clip.MP4").ok());
    // The unknown "extra" key must survive, because the params go on exactly as given. The clip's
    // upper-case extension is accepted as well.
    EXPECT_EQ(params(prepare("media.import", given)), given);
    EXPECT_TRUE(scope_check_read(world.state->scope, outside / "Clip.MP4").ok());
    EXPECT_TRUE(scope_check_read(world.state->scope, outside / "look.cube").ok());
}

TEST_F(CallPreparation, ExportStartRefusals) {
    test_support::write_text(outside / "taken.mp4", "x");
    // The link's target doesn't exist, so a check that follows links would call the name free. The
    // link itself has to count as taken.
    std::filesystem::create_symlink(outside / "nowhere.mp4", outside / "dangling.mp4");
    struct Case { json params; std::string sentence; };
    // Only a real true allows replacing, so "yes" is treated as no permission. The data folder is
    // refused although the World adds it to the scope as a root. In the last row the values of the
    // wrong type are passed over as if absent, so the call goes through.
    const Case cases[] = {
        {"text", "Give the export's settings as an object."},
        {json::array(), "Give the export's settings as an object."},
        {{{"output", "out.mp4"}}, "out.mp4 is not a full path."},
        {{{"output", outside / "out.txt"}}, "Export to a video, GIF or sound file name."},
        {{{"output", outside / "out"}}, "Export to a video, GIF or sound file name."},
        {{{"output", outside / "taken.mp4"}}, outside / "taken.mp4 already exists. Choose another name, or say to replace it."},
        {{{"output", outside / "taken.mp4"}, {"overwrite", "yes"}},
         outside / "taken.mp4 already exists. Choose another name, or say to replace it."},
        {{{"output", outside / "dangling.mp4"}}, outside / "dangling.mp4 already exists. Choose another name, or say to replace it."},
        {{{"output", outside / "missing/out.mp4"}}, "Mirvane can't write there."},
        {{{"output", world.state->data_dir + "/new.mp4"}}, "Mirvane can't write there."},
        {{{"container", "exe"}}, "Choose a container such as mp4, mov or gif."},
        {{{"container", 5}, {"name", 7}, {"output", 9}}, "(not refused)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(prepare("export.start", c.params)), c.sentence) << c.params.dump();
}

TEST_F(CallPreparation, ExportStartNamesTheOutputOrKeepsTheOneGiven) {
    test_support::write_text(outside / "taken.mp4", "x");
    const std::string exports = world.state->projects_dir + "/Exports/";
    struct Case { json params; json expected; };
    // Null params become an object with a generated output. The container is lowered for the
    // extension only, so "MOV" stays in the params while the name ends in ".mov". A blank name
    // leaves an empty stem, and the file name then starts with the space before the time. With an
    // output given, the container isn't checked, which is why "exe" passes there.
    const Case cases[] = {
        {nullptr, {{"output", exports + "Mirvane export 1700000000.mp4"}}},
        {{{"name", "Trip: day/1"}, {"container", "MOV"}},
         {{"name", "Trip: day/1"}, {"container", "MOV"}, {"output", exports + "Trip_ day_1 1700000000.mov"}}},
        {{{"name", "   "}}, {{"name", "   "}, {"output", exports + " 1700000000.mp4"}}},
        {{{"output", outside / "new.GIF"}, {"container", "exe"}}, {{"output", outside / "new.GIF"}, {"container", "exe"}}},
        {{{"output", outside / "taken.mp4"}, {"overwrite", true}}, {{"output", outside / "taken.mp4"}, {"overwrite", true}}},
        {{{"output", outside.path() + "//sub/../taken.mp4"}, {"overwrite", true}}, "(refused)"},
        {{{"output", outside.path() + "/./taken.mp4"}, {"overwrite", true}}, {{"output", outside / "taken.mp4"}, {"overwrite", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(params(prepare("export.start", c.params)), c.expected) << c.params.dump();
    // The table's prepare calls ran on this same World, so the file named in its fourth row is
    // writable by now.
    EXPECT_TRUE(scope_check_write(world.state->scope, outside / "new.GIF").ok()) << "the named output joins the write scope";
}

// The values would be wrong for an import, which shows that other methods are not looked into.
// "Export.start" is among them because method names are matched with their case.
TEST_F(CallPreparation, OtherMethodsPassUnchanged) {
    json given = {{"output", "relative"}, {"paths", 5}};
    EXPECT_EQ(params(prepare("project.open", given)), given);
    EXPECT_EQ(params(prepare("Export.start", given)), given);
}

TEST(ControlCalls, AreRefusedWhileAIAccessIsOffOrTheMethodIsBad) {
    World world;
    const json off = refusal("Turn on Settings > Connections > Let AI assistants use Mirvane.");
    EXPECT_EQ(world.call_now({{"method", "app.status"}}), off);
    // Coming through the relay makes no difference to the switch.
    EXPECT_EQ(world.call_now({{"method", "app.status"}}, true), off);
    world.command("control_set_enabled", {{"on", true}});
    for (json bad : {json{{"method", std::string(64, 'a')}}, json{{"method", ""}}, json{{"method", "a-b"}},
                     json{{"method", "a/b"}}, json::object(), json("app.status")})
        EXPECT_EQ(world.call_now(bad), refusal("Say which method to call.")) << bad.dump();
    // Covers every refused call above: neither the switch nor a bad name may let one reach the
    // page or leave it waiting.
    EXPECT_EQ(world.calls_sent(), 0u);
    EXPECT_EQ(world.pending(), 0u);
}

TEST(ControlCalls, WithoutAPageToSendToAreRefusedAtOnce) {
    World world;
    // Takes away the World's event callback, which stands for the page. The switch can still be
    // turned on without it.
    world.app.emit = nullptr;
    world.command("control_set_enabled", {{"on", true}});
    EXPECT_EQ(world.call_now({{"method", "app.status"}}), refusal("Mirvane's window is not ready yet."));
    // An entry left here would have nobody to answer it.
    EXPECT_EQ(world.pending(), 0u);
}

// A relayed call may not choose where it writes: its output and its permission to overwrite are
// dropped, and a generated name takes their place.
TEST(ControlCalls, ARelayedExportIsWrittenUnderAGeneratedNameInTheExportsFolder) {
    World world;
    test_support::TempFolder outside;
    test_support::write_text(outside / "taken.mp4", "x");
    world.command("control_set_enabled", {{"on", true}});
    // This call uses the real clock, so the time in the name can't be known ahead. It is held
    // between one reading taken before the call and one taken once the page has received it.
    const auto before = std::time(nullptr);
    auto call = world.start_call({{"method", "export.start"},
                                  {"params", {{"output", outside / "taken.mp4"}, {"overwrite", true}, {"preset", "p"}}}},
                                 true);
    json sent = world.call_sent(0);
    const auto after = std::time(nullptr);
    ASSERT_TRUE(sent.is_object());
    json params = sent["params"];
    // Three params went in; the preset is kept, the overwrite is gone, and the output is there
    // with a new value.
    EXPECT_EQ(params.size(), 2u) << params.dump();
    EXPECT_EQ(params["preset"], "p");
    const std::string exports = world.state->projects_dir + "/Exports/";
    std::string output = params["output"].get<std::string>();
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // output begins with the exports folder.
    ASSERT_EQ(output.rfind(exports, 0), 0u) << output;
    std::smatch m;
    std::string name = output.substr(exports.size());
    ASSERT_TRUE(std::regex_match(name, m, std::regex("Mirvane export ([0-9]+)\\.mp4"))) << output;
    EXPECT_GE(std::stoll(m[1]), before);
    EXPECT_LE(std::stoll(m[1]), after);
    EXPECT_EQ(test_support::read_text(outside / "taken.mp4"), "x");
    // The waiting call is found by its id, so the reply has to repeat the one that was sent.
    // Without a reply the finish below would give up after its time-out.
    world.command("control_reply", {{"id", sent["id"]}, {"answer", {{"ok", true}, {"result", nullptr}}}});
    EXPECT_EQ(World::finish(call), (json{{"ok", true}, {"result", nullptr}}));
}

TEST(ControlCalls, AMissingParamsReachesThePageAsNullAndTheAnswerComesBackUnchanged) {
    World world;
    world.command("control_set_enabled", {{"on", true}});
    auto call = world.start_call({{"method", "project.summary"}});
    json sent = world.call_sent(0);
    EXPECT_TRUE(sent["params"].is_null());
    // An answer the back end does not look into, whatever its shape.
    world.command("control_reply", {{"id", sent["id"]}, {"answer", {1, "two"}}});
    // The first reply has already settled this id, so a later one finds no waiting call and must
    // not change the result.
    world.command("control_reply", {{"id", sent["id"]}, {"answer", "a second answer is dropped"}});
    EXPECT_EQ(World::finish(call), (json{1, "two"}));
}

TEST(ControlCalls, TurningAIAccessOffAnswersEveryWaitingCall) {
    World world;
    std::vector<bool> seen;
    std::mutex seen_lock;
    // Registered before the first switch, so it sees both changes. The lock guards the list
    // because the callback may run on a different thread from the test.
    control_watch_switch(*world.control, [&](bool on) {
        std::lock_guard lock(seen_lock);
        seen.push_back(on);
    });
    world.command("control_set_enabled", {{"on", true}});
    std::vector<std::future<json>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(world.start_call({{"method", "project.save"}}));
    // Waits for the third call, counted from 0, so that all three are waiting when the switch goes
    // off. Otherwise a late one could be refused for a different reason.
    world.call_sent(2);
    EXPECT_EQ(world.pending(), 3u);
    EXPECT_EQ(world.command("control_set_enabled", {{"on", false}}), nullptr);
    for (auto& call : calls) EXPECT_EQ(World::finish(call), refusal("AI access was turned off in Mirvane."));
    EXPECT_EQ(world.pending(), 0u);
    EXPECT_FALSE(world.control->enabled.load());
    std::lock_guard lock(seen_lock);
    // Exactly two entries: one notice for each change of the switch, in order.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(ControlCalls, APreparationRefusalNeverReachesThePage) {
    World world;
    world.command("control_set_enabled", {{"on", true}});
    // Access is on and the method name is good, so the refusal can only come from the preparation,
    // and its sentence must reach the caller unchanged.
    EXPECT_EQ(world.call_now({{"method", "media.import"}, {"params", {{"paths", {"relative.mp4"}}}}}),
              refusal("relative.mp4 is not a full path."));
    EXPECT_EQ(world.calls_sent(), 0u);
    EXPECT_EQ(world.pending(), 0u);
}

TEST(ControlCommands, RefuseArgumentsOfTheWrongKind) {
    World world;
    struct Case { std::string command; json args; };
    // The rows pair a value of the wrong type with a missing key for both commands. A refusal of
    // arguments comes back as text, while a command that was carried out gives null, so is_string
    // tells them apart.
    for (const auto& c : {Case{"control_set_enabled", {{"on", "yes"}}}, Case{"control_set_enabled", json::object()},
                          Case{"control_reply", {{"id", 5}, {"answer", nullptr}}}, Case{"control_reply", {{"id", "x"}}}})
        EXPECT_TRUE(world.command(c.command, c.args).is_string()) << c.command << " " << c.args.dump();
    EXPECT_FALSE(world.control->enabled.load());
    // An id that nobody waits for is not an argument error: the command accepts it and does
    // nothing visible, as with a reply that comes too late.
    EXPECT_EQ(world.command("control_reply", {{"id", "nobody"}, {"answer", nullptr}}), nullptr);
}

}  // namespace
