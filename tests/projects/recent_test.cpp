/*
 * Checks the list of recently used projects, from parsing and formatting its text to updating the
 * stored file and serving it through commands. An update puts its entry first, drops older entries
 * with the same path or id, and cuts the list to thirty. Listing leaves out projects whose file is
 * gone, but their entries stay stored until they are forgotten by path.
 */
#include "harness.hpp"
#include "projects/recent.hpp"

using namespace mirvane_test;
using mirvane_lib::projects::RecentProject;

namespace {

// Only the path and id vary, since those are the two members by which an update finds the entries
// it replaces.
RecentProject entry(std::string path, std::string id) {
    return RecentProject{.path = std::move(path), .id = std::move(id), .name = "N", .modified = "", .thumb = std::nullopt, .cloud = false};
}

}  // namespace

TEST(RecentProjects, DamagedFilesReadAsEmpty) {
    // One bad part empties the whole list: the last row begins with a sound entry and still reads
    // as empty because of the 5 after it. A repeated key, a null cloud and an array with too few
    // or too many members count as damage too.
    const char* cases[] = {
        "{}",
        R"([{"path":"/a","id":"a","name":"A","modified":""})",
        R"([{"path":"/a","id":"a","name":"A"}])",
        R"([{"path":"/a","id":"a","name":"A","modified":"","cloud":null}])",
        R"([{"path":"/a","id":"a","name":"A","modified":"","thumb":3}])",
        R"([{"path":"/a","id":"a","id":"b","name":"A","modified":""}])",
        R"([["/a","a","A","",null,false,"seventh"]])",
        R"([["/a","a","A"]])",
        R"([{"path":"/a","id":"a","name":"A","modified":""}] x)",
        R"([{"path":"/a","id":"a","name":"A","modified":""}, 5])",
    };
    for (const char* text : cases) EXPECT_TRUE(projects::parse_recent_projects(text).empty()) << text;
}

TEST(RecentProjects, ReadsObjectsAndArraysAndWritesThemBackPretty) {
    // An entry may also be an array in the order path, id, name, modified, thumb, cloud. A null
    // thumb reads as absent, and unknown members are skipped even when they repeat a key inside.
    auto list = projects::parse_recent_projects(
        R"(  [{"path":"/a","id":"a","name":"A","modified":"m","thumb":null,"extra":{"x":1,"x":2}},
              ["/b","b","B","",  "/t.jpg", true]])");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].thumb.has_value());
    EXPECT_FALSE(list[0].cloud);
    EXPECT_EQ(list[1].thumb, "/t.jpg");
    EXPECT_TRUE(list[1].cloud);
    // An absent thumb is left out rather than written as null, while cloud is written even when
    // false.
    EXPECT_EQ(projects::format_recent_projects(list),
              "[\n"
              "  {\n"
              "    \"path\": \"/a\",\n"
              "    \"id\": \"a\",\n"
              "    \"name\": \"A\",\n"
              "    \"modified\": \"m\",\n"
              "    \"cloud\": false\n"
              "  },\n"
              "  {\n"
              "    \"path\": \"/b\",\n"
              "    \"id\": \"b\",\n"
              "    \"name\": \"B\",\n"
              "    \"modified\": \"\",\n"
              "    \"thumb\": \"/t.jpg\",\n"
              "    \"cloud\": true\n"
              "  }\n"
              "]");
    EXPECT_EQ(projects::format_recent_projects({}), "[]");
}

TEST(RecentProjects, UpdatesReplaceTheSamePathOrIdAndKeepThirty) {
    TempDir dir;
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(projects::update_recent_projects(dir.path, entry("/p" + std::to_string(i), "id" + std::to_string(i))).ok());
    auto list = projects::read_recent_projects(dir.path);
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().id, "id30");
    EXPECT_EQ(list.back().id, "id1");  // id0 was pushed out

    // A copy saved under a new path with the same id replaces the old entry, and the other way.
    ASSERT_TRUE(projects::update_recent_projects(dir.path, entry("/copy", "id5")).ok());
    // id5 was still among the thirty, so its old entry at /p5 gives way to /copy and the count
    // stays the same.
    list = projects::read_recent_projects(dir.path);
    EXPECT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().path, "/copy");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& e) { return e.id == "id5"; }), 1);
    ASSERT_TRUE(projects::update_recent_projects(dir.path, entry("/copy", "other")).ok());
    list = projects::read_recent_projects(dir.path);
    EXPECT_EQ(list.front().id, "other");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& e) { return e.path == "/copy"; }), 1);
}

TEST(RecentProjects, ListsOnlyFilesThatStillExistAndForgetsByExactPath) {
    World w;
    std::string kept = w.projects_dir + "/kept.mirvane", gone = w.projects_dir + "/gone.mirvane";
    ASSERT_EQ(failure(w.call("save_project", {{"path", gone}, {"json", project_text("g")}})), "ok");
    ASSERT_EQ(failure(w.call("save_project", {{"path", kept}, {"json", project_text("k")}})), "ok");
    fs::remove(gone);
    auto listed = ok(w.call("recent_projects"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], kept);
    // The stored list still holds both entries: the missing file was only left out of the answer
    // above.
    EXPECT_EQ(projects::read_recent_projects(w.data_dir).size(), 2u);

    // An unknown path changes nothing. This answer counts the entry whose file is gone, so
    // forget_recent does not filter by existing files as recent_projects does.
    EXPECT_EQ(ok(w.call("forget_recent", {{"path", "/not/listed"}})).size(), 2u);
    auto after = ok(w.call("forget_recent", {{"path", gone}}));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["id"], "k");
    EXPECT_EQ(projects::read_recent_projects(w.data_dir).size(), 1u);
}
