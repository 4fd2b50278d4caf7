/*
 * Tests which paths a scope lets the program read and write. A path first has to pass a check on
 * its text alone, then it is resolved on disk and compared with the allowed roots and the single
 * files allowed so far. The fixture builds a real folder tree with links crossing the root's
 * border in both directions, and the tests compare short error codes. Read checks judge the final
 * target of a path, while write checks judge the resolved folder plus the name as given.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/scope.hpp"
#include "support/temp_folder.hpp"

using namespace mirvane_lib;
using test_support::TempFolder;
using test_support::write_text;

namespace {

struct PathCase {
    std::string text;
    bool accepted;
};

TEST(ParseCheckedPath, AcceptsOnlyShortAbsoluteTextsWithoutParentSteps) {
    // The explicit length 4 keeps the zero byte inside the text; without it the string would end
    // at "/a". Two dots are refused only as a whole component, so "/a/..b" passes and "/a/.." does
    // not. The length limit counts the leading slash: 1 + 4095 = 4096 bytes is the longest
    // accepted text.
    const PathCase cases[] = {
        {"", false},
        {"relative/file.mp4", false},
        {"./file.mp4", false},
        {std::string("/a\0b", 4), false},
        {"/a/../b", false},
        {"/..", false},
        {"/a/..", false},
        {"/a/./b//", true},
        {"/a/..b", true},
        {"/a/b..", true},
        {"/", true},
        {"/" + std::string(4095, 'x'), true},   // 4096 bytes
        {"/" + std::string(4096, 'x'), false},  // 4097 bytes
    };
    for (const auto& c : cases) {
        auto parsed = parse_checked_path(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << "text of " << c.text.size() << " bytes: " << c.text.substr(0, 40);
        if (parsed) {
            // Parsing only judges: "/a/./b//" keeps its dot step and double slash.
            EXPECT_EQ(*parsed, c.text) << "the text comes back unchanged";
        }
    }
}

// A scope whose one root is <tmp>/data, with neighbours around it.
struct Fixture {
    // Declared first because data is built from it, and destroyed last, after the scope.
    TempFolder tmp;
    Scope scope;
    std::string data = tmp / "data";
    Fixture() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(tmp / "outside");
        // The name begins with "data", so a plain string prefix test would wrongly take it for
        // part of the root.
        std::filesystem::create_directories(tmp / "data-old");
        write_text(data + "/inside.mp4", "x");
        write_text(tmp / "outside/clip.mp4", "x");
        write_text(tmp / "outside/clip2.mp4", "x");
        write_text(tmp / "data-old/file.mp4", "x");
        // The first argument is the target: link-in lies outside and points in, link-out lies
        // inside and points out.
        std::filesystem::create_symlink(data + "/inside.mp4", tmp / "outside/link-in.mp4");
        std::filesystem::create_symlink(tmp / "outside/clip.mp4", data + "/link-out.mp4");
        scope_add_root(scope, data);
    }
};

// Reduces a result to one word, so that success and the different failures fit in the same table
// column.
std::string code_of(const Result<std::string>& r) { return r.ok() ? "ok" : std::string(error_code(r.error())); }

TEST(ScopeChecks, RefuseMalformedTextsBeforeTouchingTheFileSystem) {
    Fixture f;
    // The fourth text would lead to an existing file inside the root if it were resolved, so its
    // refusal has to come from the ".." in the text.
    for (const std::string& text : {std::string(), std::string("data/inside.mp4"), std::string("/a\0b", 4),
                                    f.data + "/../data/inside.mp4", "/" + std::string(4096, 'x')}) {
        EXPECT_EQ(code_of(scope_check_read(f.scope, text)), "path_not_allowed") << text.substr(0, 60);
        EXPECT_EQ(code_of(scope_check_write(f.scope, text)), "path_not_allowed") << text.substr(0, 60);
    }
}

TEST(ScopeChecks, ReadCheckFollowsLinksAndJudgesTheTarget) {
    Fixture f;
    struct Case {
        std::string path;
        std::string expect;
        std::string canonical;  // when allowed
    } cases[] = {
        {f.data + "/inside.mp4", "ok", f.data + "/inside.mp4"},
        {f.data, "ok", f.data},  // a folder under a root passes the read check
        {f.tmp / "outside/link-in.mp4", "ok", f.data + "/inside.mp4"},
        {f.data + "/link-out.mp4", "path_not_allowed", ""},
        {f.tmp / "data-old/file.mp4", "path_not_allowed", ""},  // starts like the root, is not under it
        {f.tmp / "outside/clip.mp4", "path_not_allowed", ""},
        {f.data + "/missing.mp4", "not_found", ""},
        {f.data + "/inside.mp4/below", "path_not_allowed", ""},  // resolution fails other than missing
    };
    for (const auto& c : cases) {
        auto r = scope_check_read(f.scope, c.path);
        EXPECT_EQ(code_of(r), c.expect) << c.path;
        if (r.ok()) {
            // The value is the resolved path, not the one asked for: outside/link-in.mp4 comes
            // back as data/inside.mp4.
            EXPECT_EQ(r.value(), c.canonical) << c.path;
        }
    }
}

TEST(ScopeChecks, LinkPointingOutPassesOnceItsTargetIsAllowed) {
    Fixture f;
    // The permission is given to the target, and the link then passes because it resolves to that
    // same file.
    ASSERT_TRUE(scope_allow_read(f.scope, f.tmp / "outside/clip.mp4").ok());
    auto r = scope_check_read(f.scope, f.data + "/link-out.mp4");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), f.tmp / "outside/clip.mp4");
}

TEST(ScopeChecks, AllowingOneFileLeavesItsNeighboursAndFolderRefused) {
    Fixture f;
    // The "./" step disappears in the returned path, and the check below with the plain spelling
    // still matches.
    auto allowed = scope_allow_read(f.scope, f.tmp / "outside/./clip.mp4");
    ASSERT_TRUE(allowed.ok());
    EXPECT_EQ(allowed.value(), f.tmp / "outside/clip.mp4");
    EXPECT_EQ(code_of(scope_check_read(f.scope, f.tmp / "outside/clip.mp4")), "ok");
    EXPECT_EQ(code_of(scope_check_read(f.scope, f.tmp / "outside/clip2.mp4")), "path_not_allowed");
    EXPECT_EQ(code_of(scope_check_read(f.scope, f.tmp / "outside")), "path_not_allowed");
    // Allowed for reading only: still not writable.
    EXPECT_EQ(code_of(scope_check_write(f.scope, f.tmp / "outside/clip.mp4")), "path_not_allowed");
}

TEST(ScopeAllow, OnlyRegularFilesEnterTheReadSet) {
    Fixture f;
    // A folder gets the same answer as a missing file, although it exists.
    EXPECT_EQ(code_of(scope_allow_read(f.scope, f.tmp / "outside")), "not_found");
    EXPECT_EQ(code_of(scope_allow_read(f.scope, f.tmp / "outside/none.mp4")), "not_found");
    std::string seen;
    // The hook has to run before scope_allow_read returns, since seen is read right after the
    // call.
    f.scope.on_allow_read = [&seen](const std::string& p) { seen = p; };
    ASSERT_TRUE(scope_allow_read(f.scope, f.tmp / "outside/link-in.mp4").ok());
    EXPECT_EQ(seen, f.data + "/inside.mp4") << "the asset protocol hears of the canonical file";
}

TEST(ScopeChecks, WriteCheckJudgesTheResolvedFolderAndTheUnchangedName) {
    Fixture f;
    // A linked folder outside the root whose real location is the root itself, so a new file
    // written through it counts as inside.
    std::filesystem::create_symlink(f.data, f.tmp / "outside/data-link");
    struct Case {
        std::string path;
        std::string expect;
        std::string resolved;
    } cases[] = {
        {f.data + "/new.mp4", "ok", f.data + "/new.mp4"},
        {f.tmp / "outside/data-link/new.mp4", "ok", f.data + "/new.mp4"},
        {f.data + "/missing-folder/new.mp4", "path_not_allowed", ""},
        {f.tmp / "outside/new.mp4", "path_not_allowed", ""},
        {f.tmp / "data-old/new.mp4", "path_not_allowed", ""},
        {"/", "path_not_allowed", ""},
        // The last name is never resolved: a link inside the root pointing out is judged by its name.
        {f.data + "/link-out.mp4", "ok", f.data + "/link-out.mp4"},
    };
    // The folder part must resolve, so a missing folder is path_not_allowed here, unlike the
    // not_found of a read check on a missing file. "/" has no last name to judge and is refused
    // too.
    for (const auto& c : cases) {
        auto r = scope_check_write(f.scope, c.path);
        EXPECT_EQ(code_of(r), c.expect) << c.path;
        if (r.ok()) {
            EXPECT_EQ(r.value(), c.resolved) << c.path;
        }
    }
}

TEST(ScopeAllow, FileAllowedForWritingCanBeReadBack) {
    Fixture f;
    // The file need not exist yet, only its folder, as the no-folder case below shows.
    auto target = scope_allow_write(f.scope, f.tmp / "outside/export.mp4");
    ASSERT_TRUE(target.ok());
    EXPECT_EQ(code_of(scope_check_write(f.scope, f.tmp / "outside/export.mp4")), "ok");
    // Until the file is written a read finds nothing; afterwards the one write permission is
    // enough, with no separate call to allow reading.
    EXPECT_EQ(code_of(scope_check_read(f.scope, f.tmp / "outside/export.mp4")), "not_found");
    write_text(f.tmp / "outside/export.mp4", "done");
    EXPECT_EQ(code_of(scope_check_read(f.scope, f.tmp / "outside/export.mp4")), "ok");
    EXPECT_EQ(code_of(scope_allow_write(f.scope, f.tmp / "no-folder/x.mp4")), "not_found");
    EXPECT_EQ(code_of(scope_allow_write(f.scope, "/")), "path_not_allowed");
}

TEST(UnderAllowedRoot, MatchesWholeComponentsOnly) {
    // Nothing here creates /x/cache: the comparison works on the path text. The root itself counts
    // as under the root, its parent does not.
    Scope scope;
    scope_add_root(scope, "/x/cache");
    const std::pair<std::string, bool> cases[] = {
        {"/x/cache", true}, {"/x/cache/a/b", true}, {"/x/cache-old/y", false}, {"/x/cacheold", false},
        {"/x", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(under_allowed_root(scope, path), expected) << path;
}

}  // namespace
