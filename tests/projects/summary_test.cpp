/*
 * Checks what is read from a project document for display, which ids are accepted, and how names
 * are cleaned. The tests call the functions directly on text in memory, with no files or commands
 * involved.
 */
#include "harness.hpp"
#include "projects/open.hpp"
#include "projects/summary.hpp"

using namespace mirvane_test;
using namespace mirvane_lib::projects;

TEST(ProjectSummary, ReadsNameModifiedAndCloud) {
    struct Case { std::string text; std::string name; std::string modified; bool cloud; };
    // The last row shows that version 0 and an empty tracks array are enough for a readable
    // project. A member of the wrong type falls back to its default instead of failing the read.
    const Case cases[] = {
        {project_text("a"), "Untitled", "", false},
        {project_text("a", R"(,"name":"","cloud":{"enabled":"yes"})"), "", "", false},
        {project_text("a", R"(,"name":5,"modified":"m","cloud":true)"), "Untitled", "m", false},
        {project_text("a", R"(,"name":"N","cloud":{"enabled":true})"), "N", "", true},
        {R"({"id":"a","version":0,"tracks":[]})", "Untitled", "", false},
    };
    for (const auto& c : cases) {
        auto s = read_project_summary(c.text);
        // This stops the test at a failed read, since the lines below reach into the result.
        ASSERT_TRUE(s.ok()) << c.text;
        EXPECT_EQ(s->id, "a");
        EXPECT_EQ(s->name, c.name) << c.text;
        EXPECT_EQ(s->modified, c.modified) << c.text;
        EXPECT_EQ(s->cloud, c.cloud) << c.text;
    }
    EXPECT_TRUE(check_project_id(std::string(64, 'a')).ok());
    for (const char* bad : {"", "a b", "a.b", "é", "a/b"}) EXPECT_FALSE(check_project_id(bad).ok()) << bad;
}

TEST(CleanDefaultName, DropsForbiddenCharactersAndKeepsEighty) {
    EXPECT_EQ(clean_default_name("a/b\\c:d*e?f\"g<h>i|j"), "abcdefghij");
    EXPECT_EQ(clean_default_name(" .x. "), " .x. ");
    EXPECT_EQ(clean_default_name(""), "");
    EXPECT_EQ(clean_default_name(std::string(40, '/') + std::string(100, 'e')), std::string(80, 'e'));
    EXPECT_EQ(sanitize_project_name("\xC3\xA9t\xC3\xA9\xE2\x80\x83"), "\xC3\xA9t\xC3\xA9");  // em space trimmed
}
