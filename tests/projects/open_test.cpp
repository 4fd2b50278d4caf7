/*
 * Opens project files and the recovery copy through the command table, and checks what each call
 * leaves behind: the paths the scope allows, the recent list and the files on disk. The scope
 * lasts as long as its World, so a test that shows a call granting access uses files outside the
 * data, cache and projects folders, which are allowed from the start. Media named by a document
 * becomes readable only through opening it, and entries that can't be used are reported by id
 * instead of failing the call.
 */
#include "harness.hpp"
#include "projects/recent.hpp"

using namespace mirvane_test;

TEST(OpenProject, RefusesFilesOverTwoHundredMebibytesAndOpensOneAtTheLimit) {
    World w;
    std::string head = project_text("big");
    // Trailing white space keeps the document valid whatever its length.
    std::string at_limit = head;
    // 200 × 1024 × 1024 = 209,715,200 bytes, the largest size accepted; the single space added
    // below goes over it.
    at_limit.resize(209'715'200, ' ');
    write_bytes(w.projects_dir + "/limit.mirvane", at_limit);
    at_limit += ' ';
    write_bytes(w.projects_dir + "/over.mirvane", at_limit);
    // Swapping with an empty temporary releases the 200 MiB buffer at once, where clear() may keep
    // it, before the opened document needs memory of its own.
    std::string().swap(at_limit);

    EXPECT_EQ(failure(w.call("open_project", {{"path", w.projects_dir + "/over.mirvane"}})),
              "bad_project: That isn't a Mirvane project.");
    auto opened = ok(w.call("open_project", {{"path", w.projects_dir + "/limit.mirvane"}}));
    // Read by reference to avoid another copy of the text. The full length shows that the padding
    // comes back too, not a trimmed document.
    EXPECT_EQ(opened["json"].get_ref<const std::string&>().size(), 209'715'200u);
}

TEST(OpenProject, RefusesWhatIsNotAProject) {
    World w;
    struct Case { const char* name; std::string bytes; std::string failure; };
    // The lone 0xE9 byte is not valid UTF-8; it is joined on separately because a raw string would
    // keep the escape as plain characters. "[]" and "{}" are valid JSON and still refused, so
    // parsing alone is not enough.
    const Case cases[] = {
        {"latin1.mirvane", R"({"id":"a","version":1,"tracks":[],"name":"caf)" + std::string("\xE9") + "\"}", "bad_project: That isn't a Mirvane project."},
        {"array.mirvane", "[]", "bad_project: That isn't a Mirvane project."},
        {"object.mirvane", "{}", "bad_project: That isn't a Mirvane project."},
        {"empty.mirvane", "", "bad_project: That isn't a Mirvane project."},
    };
    for (const auto& c : cases) {
        write_bytes(w.projects_dir + "/" + c.name, c.bytes);
        EXPECT_EQ(failure(w.call("open_project", {{"path", w.projects_dir + "/" + c.name}})), c.failure) << c.name;
    }
    // Inside an allowed folder a missing file is reported as missing.
    EXPECT_EQ(failure(w.call("open_project", {{"path", w.projects_dir + "/gone.mirvane"}})), "not_found: That file is missing.");
    // A valid project, so only its place outside the allowed folders can be the reason for the
    // refusal.
    write_bytes(w.root.path + "/elsewhere.mirvane", project_text("e"));
    EXPECT_EQ(failure(w.call("open_project", {{"path", w.root.path + "/elsewhere.mirvane"}})),
              "path_not_allowed: Mirvane can't open that file.");
    // None of the failed opens may create the recent list.
    EXPECT_FALSE(fs::exists(w.data_dir + "/recent.json"));
}

TEST(OpenProject, ListsMissingMediaAndMakesThePresentOnesReadable) {
    World w;
    std::string media = w.root.path + "/media";
    write_bytes(media + "/one.mp4", "1");
    write_bytes(media + "/two.mp4", "2");
    write_bytes(media + "/three.mp4", "3");
    write_bytes(w.cache_dir + "/proxies/one.mp4", "p");
    write_bytes(media + "/outside-proxy.mp4", "o");
    // The first three have absolute paths and differ in their proxies: one in the cache folder,
    // none, and one outside it. The others can't be resolved to a usable path, each for its own
    // reason.
    nlohmann::json assets = nlohmann::json::array({
        {{"id", "a1"}, {"path", media + "/one.mp4"}, {"proxyPath", w.cache_dir + "/proxies/one.mp4"}},
        {{"id", "a2"}, {"path", media + "/two.mp4"}},
        {{"id", "a3"}, {"path", media + "/three.mp4"}, {"proxyPath", media + "/outside-proxy.mp4"}},
        {{"id", "a4"}, {"path", "media/one.mp4"}},                    // relative
        {{"id", "a5"}, {"path", media + "/../media/one.mp4"}},        // ".." component
        {{"id", "a6"}},                                               // no path
        "not an object",
    });
    std::string text = project_text("p1", ",\"assets\":" + assets.dump());
    std::string path = w.projects_dir + "/p1.mirvane";
    write_bytes(path, text);
    // Removed before opening, so a2 has a well-formed path and is missing only because the file is
    // gone.
    fs::remove(media + "/two.mp4");

    auto opened = ok(w.call("open_project", {{"path", path}}));
    EXPECT_EQ(opened["path"], path);
    // The text comes back exactly as stored, not parsed and written out again.
    EXPECT_EQ(opened["json"], text);
    // Ids follow the order of the assets. a5 is listed although its path leads to an existing
    // file, since a ".." component is refused outright, and the entry that is not an object has no
    // id and appears as an empty string. a3 is not listed: its media is there, and a proxy that
    // can't be used does not make it missing.
    EXPECT_EQ(opened["missing"], nlohmann::json::array({"a2", "a4", "a5", "a6", ""}));

    const Scope& scope = w.state->scope;
    EXPECT_TRUE(scope_check_read(scope, media + "/one.mp4").ok());
    EXPECT_TRUE(scope_check_read(scope, media + "/three.mp4").ok());
    // A project file must not gain read access to arbitrary files by calling them proxies; this
    // one exists but lies outside the cache folder.
    EXPECT_FALSE(scope_check_read(scope, media + "/outside-proxy.mp4").ok());
    // The opened file can be saved back in place, and it heads the recent list.
    auto recent = projects::read_recent_projects(w.data_dir);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].path, path);
}

TEST(OpenProject, AnOpenedFileOutsideTheRootsCanBeSavedBack) {
    World w;
    std::string path = w.root.path + "/elsewhere.mirvane";
    write_bytes(path, project_text("e"));
    ASSERT_TRUE(scope_allow_read(w.state->scope, path).ok());  // as the open dialog does
    ASSERT_EQ(failure(w.call("open_project", {{"path", path}})), "ok");
    // Only reading was allowed beforehand, so the save depends on the open having granted writing.
    // The added member makes the new text differ from the old, which proves that the file was
    // replaced.
    EXPECT_EQ(failure(w.call("save_project", {{"path", path}, {"json", project_text("e", R"(,"n":1)")}})), "ok");
    EXPECT_EQ(read_bytes(path), project_text("e", R"(,"n":1)"));
}

TEST(NewProjectPath, SanitisesTheNameAndFindsAFreeOne) {
    World w;
    fs::remove_all(w.projects_dir);  // made again on demand
    struct Case { std::string name; std::string expected; };
    // Slashes and colons become hyphens. Dots and spaces are trimmed from the ends, and a name
    // with nothing left becomes "Untitled". In the fourth case the tab and newline turn into
    // hyphens first, so trimming stops at them and the inner dots stay. The limit of 80 characters
    // leaves out the extension.
    const Case cases[] = {
        {"a/b:c", "a-b-c.mirvane"},
        {"...", "Untitled.mirvane"},
        {"   ", "Untitled.mirvane"},
        {" \t.Trip.\n ", "-.Trip.-.mirvane"},  // controls become hyphens before the trim
        {std::string(100, 'n'), std::string(80, 'n') + ".mirvane"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(w.call("new_project_path", {{"name", c.name}})), w.projects_dir + "/" + c.expected) << c.name;

    write_bytes(w.projects_dir + "/Holiday.mirvane", "");
    write_bytes(w.projects_dir + "/Holiday 2.mirvane", "");
    std::string proposed = ok(w.call("new_project_path", {{"name", "Holiday"}}));
    // Numbering starts at 2: "Holiday" and "Holiday 2" are taken, which gives "Holiday 3".
    EXPECT_EQ(proposed, w.projects_dir + "/Holiday 3.mirvane");
    // The path is only proposed, with writing allowed, and no file is made to hold the name.
    EXPECT_FALSE(fs::exists(proposed));
    EXPECT_TRUE(scope_check_write(w.state->scope, proposed).ok());
}

// The recovery copy is the program's own file: its media, imported after the last save or in a
// project never saved, become readable as an opened project's do, and the gone ones are listed.
TEST(OpenRecoveryCopy, MakesTheCopysMediaReadableAndListsTheGoneOnes) {
    World w;
    std::string media = w.root.path + "/media";
    write_bytes(media + "/kept.mp4", "1");
    write_bytes(media + "/gone.mp4", "2");
    nlohmann::json assets = nlohmann::json::array({
        {{"id", "a1"}, {"path", media + "/kept.mp4"}},
        {{"id", "a2"}, {"path", media + "/gone.mp4"}},
    });
    fs::remove(media + "/gone.mp4");
    // The copy wraps the project document as a string inside its own JSON, and savedAt is what the
    // caller must repeat to name this copy.
    nlohmann::json copy = {{"path", nullptr}, {"name", "Untitled"}, {"savedAt", 1700000000000.0},
                           {"json", project_text("p1", ",\"assets\":" + assets.dump())}};
    write_bytes(w.data_dir + "/kv/recovery.json", copy.dump());
    // Not readable beforehand, so the access checked at the end can only come from opening the
    // copy.
    ASSERT_FALSE(scope_check_read(w.state->scope, media + "/kept.mp4").ok());

    // A copy other than the one offered (a later run wrote a new one) is not opened.
    EXPECT_EQ(failure(w.call("open_recovery_copy", {{"savedAt", 1.0}})), "invalid: That copy can't be opened.");
    // A call refused for the wrong savedAt must not have granted access to the media on its way.
    EXPECT_FALSE(scope_check_read(w.state->scope, media + "/kept.mp4").ok());
    auto opened = ok(w.call("open_recovery_copy", {{"savedAt", 1700000000000.0}}));
    EXPECT_EQ(opened["missing"], nlohmann::json::array({"a2"}));
    EXPECT_TRUE(scope_check_read(w.state->scope, media + "/kept.mp4").ok());

    // An empty file, text that is not JSON, and a sound wrapper around a broken document. The last
    // one carries the matching savedAt of 5.0, so it gets past that comparison and must fail on
    // its inner text.
    for (const auto& bad : {std::string(""), std::string("not json"), nlohmann::json{{"savedAt", 5.0}, {"json", "{"}}.dump()}) {
        write_bytes(w.data_dir + "/kv/recovery.json", bad);
        EXPECT_EQ(failure(w.call("open_recovery_copy", {{"savedAt", 5.0}})), "invalid: That copy can't be opened.") << bad;
    }
}
