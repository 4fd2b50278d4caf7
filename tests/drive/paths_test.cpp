// Drive paths, project identifiers and listing prefixes: what is refused and how the rest is
// written into the service's addresses.
#include "drive/paths.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::drive;

// Folds both outcomes into one string so that accepted and refused paths can share a table. The
// exact error is checked here as well, so a row expecting "refused" also proves which refusal it
// was.
std::string address_or_refusal(std::string_view path) {
    auto r = drive_file_path(path);
    if (r.ok()) return *r;
    EXPECT_EQ(r.error(), AppError::invalid("That Drive path isn't allowed.")) << path;
    return "refused";
}

TEST(DrivePaths, AreEncodedSegmentBySegmentOrRefused) {
    const std::string files = "/api/apps/v1/drive/files/";
    struct Case {
        std::string path;
        std::string expected;
    };
    // Only whole segments of one or two dots are refused, so "..." and ".hidden" pass. The length
    // limit falls between 512 and 513 bytes. The NUL row gives its length of 3, because a plain
    // literal would end at the NUL and test the valid path "a". Literals such as "\x7F" "b" are
    // split because a hex escape would otherwise take the b as another digit.
    const std::vector<Case> cases = {
        {"projects/abc/project.mirvane", files + "projects/abc/project.mirvane"},
        {"media/My clip+1.mp4", files + "media/My%20clip%2B1.mp4"},
        {"\xC3\xBC.txt", files + "%C3%BC.txt"},
        {"a*b_c-d.e", files + "a*b_c-d.e"},
        {"50%/x?y#z", files + "50%25/x%3Fy%23z"},
        {"projects/.../x", files + "projects/.../x"},
        {".hidden", files + ".hidden"},
        {std::string(512, 'a'), files + std::string(512, 'a')},
        {"/projects/x", "refused"},
        {"projects//x", "refused"},
        {"projects/x/", "refused"},
        {"projects/./x", "refused"},
        {"projects/../x", "refused"},
        {"..", "refused"},
        {"projects\\x", "refused"},
        {"projects/a\tb", "refused"},
        {"projects/a\nb", "refused"},
        {"projects/a\x7F" "b", "refused"},
        {"projects/a\xC2\x85" "b", "refused"},  // U+0085, a C1 control
        {"projects/a\xC0\xAF" "b", "refused"},  // an overlong "/"
        {std::string("a\0b", 3), "refused"},
        {std::string(513, 'a'), "refused"},
        {"", "refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(address_or_refusal(c.path), c.expected) << c.path;
}

TEST(DrivePaths, TakeTheirLastSegmentAsTheDownloadName) {
    EXPECT_EQ(last_segment(parse_drive_path("projects/p1/media/abc.mp4").value()), "abc.mp4");
    EXPECT_EQ(last_segment(parse_drive_path("single").value()), "single");
}

TEST(ProjectIds, AcceptOnlyShortAsciiNames) {
    struct Case {
        std::string id;
        bool accepted;
    };
    // The last accepted length is 64 characters and 65 is refused.
    const std::vector<Case> cases = {
        {std::string(64, 'a'), true}, {"Ab-9_z", true},           {"", false},
        {std::string(65, 'a'), false}, {"a.b", false},            {"a b", false},
        {"\xC3\xBC", false},           {"../x", false},           {"a/b", false},
    };
    for (const auto& c : cases) {
        auto r = check_project_id(c.id);
        EXPECT_EQ(r.ok(), c.accepted) << c.id;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), AppError::bad_project());
        }
    }
}

// A query value is written differently from a path: a space becomes "+" and a slash "%2F", where a
// file address has "%20" and a plain slash. An empty prefix is valid and leaves the value empty.
TEST(DriveListing, EncodesThePrefixAsAQueryValueAndRefusesDotDot) {
    const std::string base = "/api/apps/v1/drive/files?prefix=";
    EXPECT_EQ(drive_list_path("projects/").value(), base + "projects%2F");
    EXPECT_EQ(drive_list_path("My Files/").value(), base + "My+Files%2F");
    EXPECT_EQ(drive_list_path("").value(), base);
    EXPECT_EQ(drive_list_path("a&b=c").value(), base + "a%26b%3Dc");
    // Here ".." is refused anywhere in the text, even inside "a..b", while a file path may hold
    // "..." as a segment.
    for (const char* bad : {"a..b", "..", "projects/../", "x/.."}) {
        auto r = drive_list_path(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), AppError::invalid("That Drive path isn't allowed."));
    }
}

}  // namespace
