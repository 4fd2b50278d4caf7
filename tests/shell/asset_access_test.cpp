/*
 * Checks which files on disk the shell hands out and how the path of an asset address becomes a
 * file path. The access tests fill a throwaway folder tree before asking AssetAccess about it,
 * because the answers depend on what exists and where links lead. The address tests touch no
 * files: one feeds the decoder fixed inputs, the other runs the encoder's output back through it.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/asset_access.hpp"

using namespace mirvane_lib::shell;
namespace fs = std::filesystem;

namespace {

struct Folders {
    fs::path root;
    fs::path data, cache, home;
    Folders() {
        // The process id keeps parallel runs apart and the test name keeps tests within one
        // process apart. current_test_info is null outside a running test, so make a Folders only
        // inside a test body.
        root = fs::temp_directory_path() / ("mirvane-asset-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        data = root / "share" / "com.quordevelopers.mirvane";
        cache = root / "cache" / "com.quordevelopers.mirvane";
        home = root / "home";
        // write does not check its stream, so a file whose folder is not made here would silently
        // be absent.
        for (const auto& d : {data, cache, home, data / "social", cache / "posters"}) fs::create_directories(d);
    }
    ~Folders() { fs::remove_all(root); }
    static void write(const fs::path& p) { std::ofstream(p) << "x"; }
};

}  // namespace

TEST(AssetAccess, ServesFilesBelowDataAndCacheButNeverCredentials) {
    Folders f;
    for (const auto& p : {f.cache / "posters" / "a.jpg", f.data / "settings.json", f.data / "relay.json",
                          f.data / "control.json", f.data / "account.json", f.data / "mirvane-account.json",
                          f.data / "social" / "accounts.json", f.home / "secret.txt", f.cache / "relay.json"})
        Folders::write(p);
    // Both links lie in the cache folder but lead to refused files, so a check on the spelling of
    // the path alone would serve them.
    fs::create_symlink(f.home / "secret.txt", f.cache / "link-out");
    fs::create_symlink(f.data / "relay.json", f.cache / "link-relay");
    AssetAccess access(f.data.string(), f.cache.string());

    struct Case { fs::path path; bool served; };
    const Case cases[] = {
        {f.cache / "posters" / "a.jpg", true},
        {f.data / "settings.json", true},
        {f.cache / "relay.json", true},  // only the data folder's credential files are kept back
        {f.data / "relay.json", false},
        {f.data / "control.json", false},
        {f.data / "account.json", false},
        {f.data / "mirvane-account.json", false},
        {f.data / "social" / "accounts.json", false},
        {f.home / "secret.txt", false},
        {f.cache / "link-out", false},
        {f.cache / "link-relay", false},
        {f.cache / "posters", false},
        {f.cache / "missing.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(access.check(c.path.string()).has_value(), c.served) << c.path;
}

TEST(AssetAccess, FilesAllowedByNameAreServedWherever) {
    Folders f;
    Folders::write(f.home / "clip.mp4");
    Folders::write(f.home / "other.mp4");
    AssetAccess access(f.data.string(), f.cache.string());
    EXPECT_FALSE(access.check((f.home / "clip.mp4").string()));
    // The expected answer is the canonical path too, so the test holds even where the temporary
    // folder is itself reached through a link.
    access.allow(fs::canonical(f.home / "clip.mp4").string());
    EXPECT_EQ(access.check((f.home / "clip.mp4").string()), fs::canonical(f.home / "clip.mp4").string());
    EXPECT_FALSE(access.check((f.home / "other.mp4").string()));
}

TEST(AssetAccess, AddressPathsDecodeToAbsolutePaths) {
    struct Case { const char* url_path; std::optional<std::string> path; };
    // Escapes must be decoded before parent steps are looked for: "/a/%2e%2e/etc/passwd" shows its
    // ".." only once decoded.
    const Case cases[] = {
        {"/home/a%20b/c.mp4", "/home/a b/c.mp4"},
        {"/home/%C3%A9t%C3%A9.wav", "/home/\xC3\xA9t\xC3\xA9.wav"},
        {"/plain/path.png", "/plain/path.png"},
        {"/a/%2e%2e/etc/passwd", std::nullopt},
        {"/a/../b", std::nullopt},
        {"relative/x", std::nullopt},
        {"", std::nullopt},
        {"/bad%2", std::nullopt},
        {"/bad%zz", std::nullopt},
        {"/nul%00byte", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_path_from_url_path(c.url_path), c.path) << c.url_path;
}

TEST(AssetAccess, AddressesRoundTripThroughTheDecoder) {
    for (std::string path : {"/home/a b/c#1?.mp4", "/x/100%.png", "/ünï/çødé.wav"}) {
        std::string url = asset_url_for(path);
        ASSERT_EQ(url.rfind("asset://localhost/", 0), 0u);
        // Only the scheme and host are cut off; the slash after them stays, since the decoder
        // refuses relative paths.
        EXPECT_EQ(asset_path_from_url_path(url.substr(std::string("asset://localhost").size())), path);
    }
}
