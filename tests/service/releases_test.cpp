/*
 * Runs the service against a temporary releases folder and checks over HTTP what the update feed
 * and the file route give out. The folder's files are written before the service starts, and the
 * expected addresses are built from the port it reports.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "service/service_harness.hpp"

using namespace service_test;

TEST(Releases, TheFeedNamesEachPackageWithItsSignatureAndServesOnlyFilesOfTheFolder) {
    test_support::TempFolder folder;
    std::string releases = folder / "releases";
    std::filesystem::create_directories(releases);
    test_support::write_text(releases + "/release.json",
                             R"({"version":"1.4.1","notes":"n","date":"d","platforms":{"linux-x86_64":"m.AppImage","linux-aarch64":"missing.AppImage"}})");
    test_support::write_text(releases + "/m.AppImage", "package bytes");
    test_support::write_text(releases + "/m.AppImage.minisig", "untrusted comment: x\n");
    test_support::write_text(releases + "/.hidden", "secret");
    // Sits one level above the releases folder, so "../outside" resolved from that folder would
    // reach it.
    test_support::write_text(folder / "outside", "secret");
    RunningService svc({"--releases", releases});
    // The port stays 0 unless the service printed its expected ready line, so the failure message
    // shows what it printed instead.
    ASSERT_GT(svc.port(), 0) << svc.first_line();

    auto feed = json_of(svc.client().Get("/api/releases/latest.json"));
    EXPECT_EQ(feed["version"], "1.4.1");
    EXPECT_EQ(feed["pub_date"], "d");
    EXPECT_EQ(feed["platforms"]["linux-x86_64"]["url"], svc.base() + "/api/releases/files/m.AppImage");
    // The signature file's text travels in base64 ("untrusted comment: x\n").
    EXPECT_EQ(feed["platforms"]["linux-x86_64"]["signature"], "dW50cnVzdGVkIGNvbW1lbnQ6IHgK");
    EXPECT_FALSE(feed["platforms"].contains("linux-aarch64"));  // its package is missing

    auto package = svc.client().Get("/api/releases/files/m.AppImage");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->status, 200);
    EXPECT_EQ(package->body, "package bytes");
    // The harness's client sends paths without encoding them again, so the service receives these
    // escapes as written: "..%2Foutside" and "%2E%2E%2Foutside" both decode to "../outside".
    for (const char* path : {"/api/releases/files/.hidden", "/api/releases/files/..%2Foutside",
                             "/api/releases/files/%2E%2E%2Foutside", "/api/releases/files/nothing"}) {
        auto r = svc.client().Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
    }
}

TEST(Releases, WithoutAReleaseTheFeedAnswers404) {
    test_support::TempFolder folder;
    // First run without the --releases option, then with a folder in which no release.json was
    // written; both must answer 404.
    for (bool with_folder : {false, true}) {
        std::vector<std::string> extra;
        if (with_folder) extra = {"--releases", folder.path()};
        RunningService svc(extra);
        ASSERT_GT(svc.port(), 0) << svc.first_line();
        auto r = svc.client().Get("/api/releases/latest.json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << with_folder;
    }
}
