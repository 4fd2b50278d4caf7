// System fonts: the list made from the font database's faces, the one scan per run shared by
// callers that arrive together, and the real list compared with fc-list on this machine.
#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "fonts/harness.hpp"
#include "fonts/system.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::fonts;

// Tests the list of system font families from three sides: built from hand-made faces, scanned
// from this machine, and asked for through system_fonts and the fonts_system command. family_list
// filters and sorts faces, while scan_system_fonts gives the real list, which is held against the
// output of fc-list. The system_fonts tests pass in their own scan function and count its runs,
// with a ListCell that carries the result from one call to the next.
TEST(SystemFontList, ListsEachPrimaryFamilyOnceSortedWithoutRegardToCase) {
    std::vector<SystemFace> faces = {
        {"/f/zeta.ttf", {"Zeta"}},
        {"/f/arial.ttf", {"arial"}},
        {"/f/Arial-Bold.TTF", {"Arial", "Arial Bold"}},
        {"/f/arial-italic.ttf", {"arial"}},
        {"/f/hidden.ttf", {".LastResort"}},
        {"/f/none.otf", {}},
        {"/f/empty.otc", {""}},
        {"/f/Sans.ttc", {"Älteste", "Secondary"}},
        {"/f/bitmap.pcf.gz", {"Fixed"}},
        {"/f/Type1.pfb", {"Nimbus"}},
        {"/f/mixed.Ttf", {"Mixed Case Extension"}},
        {"/f/Beta.OTF", {"beta"}},
        {"/f/alpha.otf", {"Alpha"}},
    };
    // A face counts by its first name, so Arial Bold and Secondary are missing, and two arial
    // faces give one entry. Names that differ in case stay apart. Fixed, Nimbus and Mixed Case
    // Extension drop out through their file extensions: .ttf and .TTF pass, .Ttf does not. Älteste
    // follows Zeta, so its Ä is not sorted as an A.
    EXPECT_EQ(family_list(faces),
              (std::vector<std::string>{"Alpha", "arial", "Arial", "beta", "Zeta", "Älteste"}));
}

std::vector<std::string> fc_list_families() {
    std::set<std::string> names;
    FILE* out = ::popen("fc-list : family file 2>/dev/null", "r");
    if (out == nullptr) return {};
    char line[4096];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        // "<file>: <family>,<other names>"; the scan reads only TrueType and OpenType files.
        std::string text(line);
        auto colon = text.find(": ");
        if (colon == std::string::npos) continue;
        std::string file = text.substr(0, colon);
        std::string family = text.substr(colon + 2);
        // Cuts at the first comma, or at the newline that fgets keeps, so "Zeta,Zeta Bold" gives
        // Zeta.
        family = family.substr(0, family.find_first_of(",\n"));
        auto dot = file.rfind('.');
        std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
        if (ext != "ttf" && ext != "otf" && ext != "ttc" && ext != "otc" && ext != "TTF" && ext != "OTF" &&
            ext != "TTC" && ext != "OTC")
            continue;
        if (!family.empty() && family.front() != '.') names.insert(family);
    }
    ::pclose(out);
    return {names.begin(), names.end()};
}

TEST(SystemFontList, HoldsTheFamiliesFcListReportsOnThisMachine) {
    auto ours = scan_system_fonts();
    auto theirs = fc_list_families();
    // An empty list would also come from a failed popen, and comparing against it would prove
    // nothing.
    ASSERT_FALSE(theirs.empty()) << "fc-list found no fonts";
    std::set<std::string> ours_set(ours.begin(), ours.end());
    EXPECT_EQ(ours_set.size(), ours.size()) << "a family is listed twice";
    // Passing our list through a set puts both sides in the same byte order; its own order ignores
    // case.
    EXPECT_EQ(std::vector<std::string>(ours_set.begin(), ours_set.end()), theirs);
}

TEST(SystemFontList, IsScannedOnceForCallersThatArriveTogether) {
    Runtime runtime{2, 2, 2};
    mirvane_lib::ListCell cell;
    std::atomic<int> scans{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::function<std::vector<std::string>()> scan = [&scans, gate] {
        ++scans;
        // Holds the scan until release is set, so it can't finish while the callers are still
        // being started.
        gate.wait();
        return std::vector<std::string>{"Only"};
    };
    std::vector<std::future<std::vector<std::string>>> answers;
    for (int i = 0; i < 3; ++i)
        answers.push_back(asio::co_spawn(runtime.executor(), system_fonts(runtime, cell, scan), asio::use_future));
    release.set_value();
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(answer.get(), std::vector<std::string>{"Only"});
    }
    EXPECT_EQ(scans.load(), 1);
    // Afterwards the list comes from memory.
    auto later = asio::co_spawn(runtime.executor(), system_fonts(runtime, cell, scan), asio::use_future);
    ASSERT_EQ(later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(later.get(), std::vector<std::string>{"Only"});
    // The gate stays open after the release, so a second scan would not block here but would raise
    // the count to 2.
    EXPECT_EQ(scans.load(), 1);
    runtime.stop();
}

TEST(SystemFontList, KeepsTheEmptyListWhenTheScanFails) {
    Runtime runtime{2, 2, 2};
    mirvane_lib::ListCell cell;
    int scans = 0;
    std::function<std::vector<std::string>()> failing = [&scans]() -> std::vector<std::string> {
        ++scans;
        throw std::runtime_error("no database");
    };
    for (int i = 0; i < 2; ++i) {
        auto answer = asio::co_spawn(runtime.executor(), system_fonts(runtime, cell, failing), asio::use_future);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(answer.get().empty());
    }
    // The failure is remembered too: the second call gets the empty list without another try.
    EXPECT_EQ(scans, 1);
    runtime.stop();
}

TEST(SystemFontList, IsWhatTheCommandAnswers) {
    font_tests::World w;
    auto answer = w.call("fonts_system");
    ASSERT_TRUE(answer.is_array()) << answer;
    EXPECT_EQ(answer.get<std::vector<std::string>>(), scan_system_fonts());
}

}  // namespace
