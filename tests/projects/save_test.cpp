/*
 * Checks saving a project through the command interface, together with the effects a save has
 * beyond its own file. A save checks the path and the document first, then writes the bytes as
 * given, keeps a copy under versions/ in a folder named by the project id, and puts the project at
 * the front of the recent list. A refused save must leave none of these behind. The tests read the
 * folders directly to see this, and ask project_versions for the kept copies.
 */
#include <thread>

#include "harness.hpp"
#include "projects/recent.hpp"

using namespace mirvane_test;

namespace {

// Directory iteration has no fixed order, so the names are sorted to make indexing into the result
// dependable.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t count_with_extension(const std::string& folder, const std::string& ext) {
    std::size_t n = 0;
    // The name must be longer than the extension, so a file called just ".mirvane" is not counted.
    for (const auto& name : files_in(folder))
        if (name.size() > ext.size() && name.ends_with(ext)) ++n;
    return n;
}

}  // namespace

TEST(SaveProject, AnswersTheSummaryWritesTheBytesUnchangedAndListsItFirst) {
    World w;
    std::string name200;
    // Even places get "x" and odd ones "é", which makes 200 characters in 300 bytes. The summary
    // keeps 120 characters, or 60 pairs of 3 bytes, hence the 180 bytes expected below.
    for (int i = 0; i < 200; ++i) name200 += i % 2 ? "é" : "x";  // two-byte characters count once
    // Odd spacing and key order: the file must hold exactly these bytes, not a re-serialised form.
    std::string text = "{ \"tracks\" : [ ],\n\"version\":0, \"id\":\"film-1\", \"name\":\"" + name200 +
                       "\", \"modified\":\"2026-12-13T10:00:00Z\", \"cloud\":{\"enabled\":true}}";
    std::string path = w.projects_dir + "/Film.mirvane";
    // Another project is saved first, so that finding film-1 at the front shows that a new save
    // goes before older entries.
    ASSERT_EQ(failure(w.call("save_project", {{"path", w.projects_dir + "/Other.mirvane"}, {"json", project_text("other")}})), "ok");
    auto answer = ok(w.call("save_project", {{"path", path}, {"json", text}}));

    nlohmann::ordered_json expected = {
        {"path", path}, {"id", "film-1"}, {"name", name200.substr(0, 180)},  // 60 × (1 + 2 bytes)
        {"modified", "2026-12-13T10:00:00Z"}, {"cloud", true}};
    EXPECT_EQ(answer, expected);
    // The file keeps the full 200-character name: the cut applies to the summary and the recent
    // list, not to the document.
    EXPECT_EQ(read_bytes(path), text);
    auto recent = projects::read_recent_projects(w.data_dir);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].id, "film-1");
    EXPECT_EQ(recent[0].name, name200.substr(0, 180));
    EXPECT_EQ(recent[1].id, "other");
    EXPECT_EQ(count_with_extension(w.data_dir + "/versions/film-1", ".mirvane"), 1u);
    EXPECT_EQ(read_bytes(w.data_dir + "/versions/film-1/" + files_in(w.data_dir + "/versions/film-1")[0]), text);
}

TEST(SaveProject, KeepsOneVersionPerSaveAndTwentyAtMost) {
    World w;
    std::string folder = w.data_dir + "/versions/p";
    fs::create_directories(folder);
    write_bytes(folder + "/notes.txt", "keep me");
    // This file shares its stem with the oldest version written below, so it survives only if
    // pruning looks at the extension as well as the number.
    write_bytes(folder + "/1000000000000.json", "keep me too");
    std::string path = w.projects_dir + "/p.mirvane";

    ASSERT_EQ(failure(w.call("save_project", {{"path", path}, {"json", project_text("p", R"(,"n":1)")}})), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a new millisecond, so a new name
    ASSERT_EQ(failure(w.call("save_project", {{"path", path}, {"json", project_text("p", R"(,"n":2)")}})), "ok");
    EXPECT_EQ(count_with_extension(folder, ".mirvane"), 2u);

    // Older versions from an earlier day: with the two above, 21 would be kept without pruning.
    for (int i = 0; i < 19; ++i) write_bytes(folder + "/10000000000" + (i < 10 ? "0" : "") + std::to_string(i) + ".mirvane", "old");
    // This save brings the versions to 19 + 2 + 1 = 22, so the two oldest, ending in 0 and 1, must
    // go.
    ASSERT_EQ(failure(w.call("save_project", {{"path", path}, {"json", project_text("p", R"(,"n":3)")}})), "ok");
    auto names = files_in(folder);
    EXPECT_EQ(count_with_extension(folder, ".mirvane"), 20u);
    EXPECT_FALSE(fs::exists(folder + "/1000000000000.mirvane"));
    EXPECT_FALSE(fs::exists(folder + "/1000000000001.mirvane"));
    EXPECT_TRUE(fs::exists(folder + "/1000000000002.mirvane"));
    EXPECT_EQ(read_bytes(folder + "/notes.txt"), "keep me");
    EXPECT_EQ(read_bytes(folder + "/1000000000000.json"), "keep me too");

    auto versions = ok(w.call("project_versions", {{"projectId", "p"}}));
    ASSERT_EQ(versions.size(), 20u);
    // Versions are answered newest first: index 0 is the save just made and index 19 the oldest
    // one kept.
    EXPECT_EQ(read_bytes(versions[0].get<std::string>()), project_text("p", R"(,"n":3)"));
    EXPECT_EQ(versions[19].get<std::string>(), folder + "/1000000000002.mirvane");
}

TEST(SaveProject, RefusedDocumentsAndPathsWriteNothing) {
    World w;
    std::string path = w.projects_dir + "/x.mirvane";
    struct Case { std::string path; std::string json; std::string failure; };
    // The id may have at most 64 characters and no space, the version must be a whole number of
    // zero or more (1.0 is refused), and tracks must be present. The last three rows hold a sound
    // document, so only their path can be the reason for the refusal.
    const Case cases[] = {
        {path, R"({"id":")" + std::string(65, 'a') + R"(","version":1,"tracks":[]})", "bad_project: That isn't a Mirvane project."},
        {path, R"({"id":"a b","version":1,"tracks":[]})", "bad_project: That isn't a Mirvane project."},
        {path, R"({"version":1,"tracks":[]})", "bad_project: That isn't a Mirvane project."},
        {path, R"({"id":"a","version":1.0,"tracks":[]})", "bad_project: That isn't a Mirvane project."},
        {path, R"({"id":"a","version":-1,"tracks":[]})", "bad_project: That isn't a Mirvane project."},
        {path, R"({"id":"a","version":1})", "bad_project: That isn't a Mirvane project."},
        {path, R"([1,2])", "bad_project: That isn't a Mirvane project."},
        {path, "not json", "bad_project: That isn't a Mirvane project."},
        {w.root.path + "/outside.mirvane", project_text("a"), "path_not_allowed: Mirvane can't open that file."},
        {"relative.mirvane", project_text("a"), "path_not_allowed: Mirvane can't open that file."},
        {w.projects_dir + "/../outside.mirvane", project_text("a"), "path_not_allowed: Mirvane can't open that file."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(w.call("save_project", {{"path", c.path}, {"json", c.json}})), c.failure) << c.json;
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(w.root.path + "/outside.mirvane"));
    // Not even the folder or the list file may appear, so every check has to come before the first
    // write.
    EXPECT_FALSE(fs::exists(w.data_dir + "/versions"));
    EXPECT_FALSE(fs::exists(w.data_dir + "/recent.json"));
}

TEST(SaveProject, RefusesAProjectTooBigToOpenAgainBeforeWritingAnything) {
    World w;
    std::string path = w.projects_dir + "/big.mirvane";
    std::string head = project_text("big");
    // Dropping the last character, the closing brace, reopens the object so that another member
    // can be added.
    head.pop_back();
    std::string text = head + R"(,"pad":")";
    // The 2 leaves room for the closing quote and brace, so the text ends at 209,715,201 bytes,
    // one more than 200 MiB.
    text.append(209'715'201 - text.size() - 2, 'x');
    text += "\"}";
    ASSERT_EQ(text.size(), 209'715'201u);
    EXPECT_EQ(failure(w.call("save_project", {{"path", path}, {"json", text}})), "invalid: That project is too big to save.");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(w.data_dir + "/versions"));
}

TEST(ProjectVersions, AnswersEmptyForUnsavedProjectsAndRefusesBadIds) {
    World w;
    EXPECT_EQ(ok(w.call("project_versions", {{"projectId", "never-saved"}})), nlohmann::ordered_json::array());
    // The id becomes a folder name under versions/, so a slash or a dot in it is refused rather
    // than looked up.
    EXPECT_EQ(failure(w.call("project_versions", {{"projectId", "a/b"}})), "bad_project: That isn't a Mirvane project.");
    EXPECT_EQ(failure(w.call("project_versions", {{"projectId", "a.b"}})), "bad_project: That isn't a Mirvane project.");
}
