/*
 * Runs the updater's check, download and install against a real local service that serves a
 * temporary releases folder. A test publishes a signed release into that folder, builds an
 * UpdaterConfig from the running service's address, then passes the result of check_for_update to
 * download_update and that result to install_update. The package and the installed program are
 * small shell scripts that print their version, so running the program afterwards shows which one
 * is in place. Refusal tests change one thing, such as the bytes, the address or the signed
 * version, and check that the program still answers 1.4.0. The last test spawns a real executable
 * that updates itself twice.
 */
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "service/service_harness.hpp"
#include "shell/signing_key.hpp"
#include "shell/updater.hpp"
#include "support/temp_folder.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::shell;
namespace fs = std::filesystem;

namespace {

// The two iterators select the range constructor, because they can't be read as a list of byte
// values.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Reads the raw bytes with no newline translation or whitespace skipping. A file that can't be
// opened gives an empty string, so callers that need the file must check for that.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A releases folder published with one package, a program "installed" in a folder of its own, and
// the real service serving the folder.
struct UpdaterWorld {
    // Declared first because `releases` is initialised from it; members are built in declaration
    // order.
    test_support::TempFolder folder;
    test_support::TestKey key;
    std::string releases = folder / "releases";
    // 21 bytes: a ten-byte first line and an eleven-byte second one. The signature always covers
    // this text, whatever text a test has the service send.
    std::string package_text = "#!/bin/sh\necho 1.4.1\n";

    UpdaterWorld() {
        fs::create_directories(releases);
        test_support::write_text(folder / "bin/mirvane", "#!/bin/sh\necho 1.4.0\n");
        ::chmod((folder / "bin/mirvane").c_str(), 0755);
    }

    // Writes release.json and the package with its signature; `package_text` is what was signed,
    // with the trusted comment a release carries: its version beside minisign's own fields.
    void publish(const std::string& version, const std::string& served_text) const {
        // The signed comment repeats the version exactly as the feed gives it, so for "v1.4.1"
        // both carry the leading v.
        publish(version, served_text, "timestamp:1\tfile:mirvane.AppImage\tversion:" + version);
    }
    // Each call overwrites the previous release under the same file names, so a test can publish
    // again while the service is running. A `served_text` that differs from `package_text` gives a
    // package its signature doesn't match; a `comment` naming another version gives a valid
    // signature that contradicts the feed.
    void publish(const std::string& version, const std::string& served_text, const std::string& comment) const {
        test_support::write_text(releases + "/release.json",
                                 nlohmann::json{{"version", version},
                                                {"notes", "Faster export."},
                                                {"date", "2026-12-01T00:00:00Z"},
                                                {"platforms", {{"linux-x86_64", "mirvane.AppImage"}}}}
                                     .dump());
        test_support::write_text(releases + "/mirvane.AppImage", served_text);
        test_support::write_text(releases + "/mirvane.AppImage.minisig",
                                 key.signature_file(bytes_of(package_text), true, comment));
    }

    // Needs a service that is already running, since the feed address includes its port. The
    // public key belongs to this world's own key, so a package signed by another world's key would
    // not verify.
    UpdaterConfig config(const service_test::RunningService& svc) const {
        return UpdaterConfig{.feed_url = svc.base() + "/api/releases/latest.json",
                             .public_key = key.public_key_config(),
                             .current_version = "1.4.0",
                             .platform = "linux-x86_64",
                             .cache_dir = folder / "cache",
                             .executable = folder / "bin/mirvane"};
    }

    // Counts the direct entries, folders included. A folder that doesn't exist counts as 0, so an
    // expected 0 holds both for an emptied folder and for one that was never made.
    std::size_t files_in(const std::string& dir) const {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    }
};

// Gives what the program wrote to standard output; its exit status is not looked at. The path goes
// to the shell as a command line, so it must hold no spaces or shell characters. An empty string
// also stands for a pipe that couldn't be opened.
std::string run_program(const std::string& path) {
    std::string out;
    FILE* p = ::popen(path.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
}

}  // namespace

TEST(UpdaterVersions, NewerIsDecidedByMajorMinorPatchThenRelease) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Parts compare as numbers: 1.10.0 beats 1.9.9 and 2.0.0 loses to 10.0.0, where comparing text
    // would say the opposite. A full release beats its own pre-release, but 1.5.0-beta.1 still
    // beats 1.4.0. A version that can't be read, on either side, is never an update: "1.4" lacks
    // its third number and "1.4.1-" has nothing after the dash. Text before the number, as in
    // "v1.4.1" or "mirvane-v2.0.0", is accepted.
    const Case cases[] = {
        {"v1.4.1", "1.4.0", true},        {"1.4.0", "1.4.0", false},       {"1.5.0-beta.1", "1.4.0", true},
        {"1.4.0-rc.1", "1.4.0", false},   {"1.4.0", "1.4.0-rc.1", true},   {"1.10.0", "1.9.9", true},
        {"2.0.0", "10.0.0", false},       {"1.4", "1.3.0", false},         {"nonsense", "1.4.0", false},
        {"1.4.1-", "1.4.0", false},       {"1.4.1", "garbage", false},     {"mirvane-v2.0.0", "1.4.0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(version_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdaterFeed, NoReleaseOrNoNewerReleaseAnswersNothing) {
    UpdaterWorld world;
    // Declared after the world, so it is destroyed first, before the folder it serves.
    service_test::RunningService svc({"--releases", world.releases});
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    // Nothing published yet: the feed answers 404.
    auto none = check_for_update(world.config(svc), {});
    ASSERT_TRUE(none.ok()) << none.error().text;
    // An ok result without a value means there is no update; a failed check would be an error
    // instead.
    EXPECT_FALSE(none.value());
    // The installed version itself, an older one, and a pre-release of the installed one.
    for (const char* version : {"1.4.0", "1.3.9", "1.4.0-rc.2"}) {
        world.publish(version, world.package_text);
        auto found = check_for_update(world.config(svc), {});
        ASSERT_TRUE(found.ok()) << version;
        EXPECT_FALSE(found.value()) << version;
    }
}

TEST(UpdaterFeed, ANewerReleaseIsDownloadedVerifiedAndInstalledOverTheExecutable) {
    UpdaterWorld world;
    service_test::RunningService svc({"--releases", world.releases});
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    // Published with a leading v, which the update found below no longer has.
    world.publish("v1.4.1", world.package_text);
    auto config = world.config(svc);

    auto found = check_for_update(config, {{"x-channel", "stable"}});
    ASSERT_TRUE(found.ok()) << found.error().text;
    ASSERT_TRUE(found.value());
    const Update& update = *found.value();
    EXPECT_EQ(update.version, "1.4.1");
    EXPECT_EQ(update.notes, "Faster export.");
    EXPECT_EQ(update.date, "2026-12-01T00:00:00Z");
    EXPECT_EQ(to_json(update)["currentVersion"], "1.4.0");

    // Both start at 0, so a callback that is never called fails the size checks below.
    std::uint64_t last_done = 0, last_total = 0;
    auto package = download_update(config, update, [&](std::uint64_t done, std::uint64_t total) {
        // Progress may repeat a value but must not go back; the last call has to report all 21
        // bytes.
        EXPECT_GE(done, last_done);
        last_done = done;
        last_total = total;
    });
    ASSERT_TRUE(package.ok()) << package.error().text;
    EXPECT_EQ(last_done, world.package_text.size());
    EXPECT_EQ(last_total, world.package_text.size());
    // Has to be read before the install, which removes the package from the cache.
    EXPECT_EQ(read_all(package->path), world.package_text);

    ASSERT_TRUE(install_update(config, *package).ok());
    EXPECT_EQ(run_program(config.executable), "1.4.1\n");
    struct stat st{};
    ASSERT_EQ(::stat(config.executable.c_str(), &st), 0);
    // The mask drops the file-type bits. The service sends only bytes, so the install has to make
    // the new file executable itself.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Nothing is left beside the program or in the cache: no old copy, no temporary, no package.
    EXPECT_EQ(world.files_in(world.folder / "bin"), 1u);
    EXPECT_EQ(world.files_in(world.folder / "cache/updates"), 0u);
}

TEST(UpdaterFeed, ATamperedPackageIsRefusedAndRemoved) {
    UpdaterWorld world;
    service_test::RunningService svc({"--releases", world.releases});
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    std::string tampered = world.package_text;
    // Index 12 is the h of "echo", which becomes an i. The length stays the same, so a size check
    // alone would not notice.
    tampered[12] ^= 1;  // one byte changed after signing
    world.publish("1.4.1", tampered);
    auto config = world.config(svc);

    auto found = check_for_update(config, {});
    // The check still succeeds: the feed and the signed comment agree on 1.4.1, and only the
    // download sees the package's bytes.
    ASSERT_TRUE(found.ok() && found.value());
    auto package = download_update(config, *found.value(), {});
    ASSERT_FALSE(package.ok());
    EXPECT_NE(package.error().text.find("signature"), std::string::npos) << package.error().text;
    EXPECT_EQ(world.files_in(world.folder / "cache/updates"), 0u);
    EXPECT_EQ(run_program(config.executable), "1.4.0\n");
}

TEST(UpdaterFeed, APackageChangedAfterItsCheckIsNotInstalled) {
    UpdaterWorld world;
    service_test::RunningService svc({"--releases", world.releases});
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    world.publish("1.4.1", world.package_text);
    auto config = world.config(svc);
    auto found = check_for_update(config, {});
    ASSERT_TRUE(found.ok() && found.value());
    auto package = download_update(config, *found.value(), {});
    ASSERT_TRUE(package.ok());

    // Replaces the file between the two steps, so the install must verify what is on disk now and
    // not rely on the download's result.
    test_support::write_text(package->path, "#!/bin/sh\necho evil\n");
    auto installed = install_update(config, *package);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(run_program(config.executable), "1.4.0\n");
    EXPECT_EQ(world.files_in(world.folder / "bin"), 1u);
}

TEST(UpdaterFeed, AFeedThatSendsThePackageToAnotherServerIsRefused) {
    UpdaterWorld world;
    // The service names its packages under this public address, which is not the feed's.
    service_test::RunningService svc({"--releases", world.releases, "--public-url", "https://elsewhere.example"});
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    world.publish("1.4.1", world.package_text);
    auto found = check_for_update(world.config(svc), {});
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().text.find("another server"), std::string::npos);

    // Read straight from a feed document: other hosts, ports and look-alike authorities alike.
    auto config = world.config(svc);
    std::string origin = svc.base();
    // In order: another host; the same host on another port; the origin turned into user
    // information before an @, which makes evil.example the host; the origin as the beginning of a
    // longer host name; and a path with no host. The third and fourth begin with the right origin,
    // so comparing prefixes would let them through.
    const std::string urls[] = {"https://elsewhere.example/p", "http://127.0.0.1:1/p", origin + "@evil.example/p",
                                origin + ".evil.example/p", "/api/releases/files/p"};
    for (const std::string& url : urls) {
        nlohmann::json feed = {{"version", "1.4.1"},
                               {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}};
        // Takes the parsed document directly, so no request is made for the feed.
        auto read = read_feed(config, feed);
        EXPECT_FALSE(read.ok()) << url;
    }
}

TEST(UpdaterFeed, OnlyAVersionTheReleaseKeySignedDecidesAndNeverAnOlderOrEqualOne) {
    UpdaterWorld world;
    service_test::RunningService svc({"--releases", world.releases});
    ASSERT_GT(svc.port(), 0) << svc.first_line();
    auto config = world.config(svc);
    struct Case {
        const char* feed_version;
        std::string comment;
        const char* why;  // part of the refusal
    };
    // Every signature here is valid and the package bytes are unchanged, so the version in the
    // signed comment alone decides. A repeated version is refused even though the first one
    // matches the feed, and a word such as "latest" counts as no version.
    const Case cases[] = {
        // A genuinely signed older package offered as a newer release.
        {"9.9.9", "timestamp:1\tfile:mirvane.AppImage\tversion:1.3.0", "signed as"},
        {"1.4.1", "timestamp:1\tfile:mirvane.AppImage\tversion:1.4.0", "signed as"},
        // Minisign's default comment, which names no version.
        {"1.4.1", "timestamp:1\tfile:mirvane.AppImage\thashed", "names no version"},
        {"1.4.1", "version:1.4.1 version:1.3.0", "more than one version"},
        {"1.4.1", "version:latest", "names no version"},
    };
    for (const auto& c : cases) {
        world.publish(c.feed_version, world.package_text, c.comment);
        auto found = check_for_update(config, {});
        ASSERT_FALSE(found.ok()) << c.comment;
        EXPECT_NE(found.error().text.find(c.why), std::string::npos) << c.comment << ": " << found.error().text;
    }

    // A trusted comment changed after signing, to a newer version, is not believed.
    world.publish("1.4.1", world.package_text);
    std::string sig = read_all(world.releases + "/mirvane.AppImage.minisig");
    auto at = sig.find("version:1.4.1");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "version:1.4.1". The comment is covered by the file's second signature,
    // so this edit breaks that signature while the package's own still matches.
    test_support::write_text(world.releases + "/mirvane.AppImage.minisig", sig.replace(at, 13, "version:1.4.2"));
    auto forged = check_for_update(config, {});
    ASSERT_FALSE(forged.ok());
    EXPECT_NE(forged.error().text.find("can't be trusted"), std::string::npos) << forged.error().text;

    // Records made by hand get the same answer from the download and the install, whatever version
    // they claim: a signed 1.3.0 or 1.4.0 package never replaces 1.4.0.
    for (const char* signed_as : {"1.3.0", "1.4.0"}) {
        // Each signed version is tried under its own name and as 9.9.9, so neither an honest nor
        // an inflated claim gets through.
        for (const char* claimed : {signed_as, "9.9.9"}) {
            // The address serves the very bytes this signature covers, so the signed version is
            // the reason left to refuse.
            Update update{.version = claimed,
                          .current_version = "1.4.0",
                          .url = svc.base() + "/api/releases/files/mirvane.AppImage",
                          .signature = world.key.sign(bytes_of(world.package_text), true,
                                                      std::string("timestamp:1\tversion:") + signed_as)};
            EXPECT_FALSE(download_update(config, update, {}).ok()) << signed_as << " as " << claimed;
            std::string path = world.folder / "cache/by-hand.bin";
            test_support::write_text(path, world.package_text);
            // Built without a download, so the install can't count on an earlier check having been
            // made.
            auto installed = install_update(config, VerifiedPackage{.update = update, .path = path});
            ASSERT_FALSE(installed.ok()) << signed_as << " as " << claimed;
        }
    }
    EXPECT_EQ(run_program(config.executable), "1.4.0\n");
    EXPECT_EQ(world.files_in(world.folder / "bin"), 1u);
}

TEST(UpdaterRestart, TheRestartRunsTheInstalledVersionWhichCanInstallTheNextUpdate) {
    // A stand-in program that reports the version of the image it runs and installs and restarts
    // with the updater's own code: 1.4.0 is installed, installs 1.5.0 and restarts; the restarted
    // process installs 1.6.0 from there and restarts again.
    test_support::TempFolder folder;
    test_support::TestKey key;
    std::string probe = read_all(std::string(MIRVANE_BIN_DIR) + "/updater_restart_probe");
    // read_all gives an empty string for a missing file, so a probe that wasn't built stops the
    // test here.
    ASSERT_FALSE(probe.empty());
    // The marker goes after the end of the executable image, where it doesn't stop the program
    // from loading. The same version always gives the same bytes, so the result can be signed here
    // and compared with the installed file later.
    auto build = [&](const std::string& version) { return probe + "\nprobe-version:" + version + "\n"; };
    std::string program = folder / "app/mirvane";
    test_support::write_text(program, build("1.4.0"));
    ::chmod(program.c_str(), 0755);
    // The probe's arguments: its own path, the report file and the public key, then a version,
    // package path and signature for each update.
    std::vector<std::string> args = {program, folder / "report.txt", key.public_key_config()};
    for (const char* version : {"1.5.0", "1.6.0"}) {
        std::string package = folder / (std::string("cache/") + version + ".bin");
        test_support::write_text(package, build(version));
        args.push_back(version);
        args.push_back(package);
        args.push_back(key.sign(bytes_of(build(version)), true, std::string("timestamp:1\tversion:") + version));
    }

    // Points into the strings of `args`, so it is built only once that list is complete; adding to
    // the list later could move them. The closing null marks the end for posix_spawn.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Waits for the process first spawned; the reports of all three versions must be written by
    // the time it ends.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::string report = read_all(folder / "report.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    // One line per run, each with the same path: every restart ran the file at the installed
    // place, not a renamed old copy.
    EXPECT_EQ(report, "1.4.0 " + program + "\n1.5.0 " + program + "\n1.6.0 " + program + "\n");
    EXPECT_EQ(read_all(program), build("1.6.0"));
    // Nothing of the replaced files is left beside the program.
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "app")) ++beside;
    EXPECT_EQ(beside, 1u);
}
