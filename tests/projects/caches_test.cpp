#include <cstdio>

#include "harness.hpp"

using namespace mirvane_test;

namespace {

nlohmann::ordered_json sizes(std::uint64_t thumbs, std::uint64_t waves, std::uint64_t proxies, std::uint64_t previews,
                             std::uint64_t exports) {
    return {{"thumbnails", thumbs}, {"waveforms", waves}, {"proxies", proxies}, {"previews", previews},
            {"exports", exports}, {"total", thumbs + waves + proxies + previews + exports}};
}

// What find(1) sums over the regular files under a folder, links not followed.
std::uint64_t find_sum(const std::string& folder) {
    std::string command = "find '" + folder + "' -type f -printf '%s\\n' 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return 0;
    std::uint64_t sum = 0;
    unsigned long long n = 0;
    while (std::fscanf(p, "%llu", &n) == 1) sum += n;
    ::pclose(p);
    return sum;
}

}  // namespace

TEST(CacheSizes, NoFoldersGiveZerosAndNothingIsCreated) {
    World w;
    EXPECT_EQ(ok(w.call("cache_sizes")), sizes(0, 0, 0, 0, 0));
    EXPECT_EQ(ok(w.call("clear_cache")), sizes(0, 0, 0, 0, 0));
    EXPECT_TRUE(fs::is_empty(w.cache_dir));
}

TEST(CacheSizes, SumsWhatFindSumsPerCategory) {
    World w;
    std::string c = w.cache_dir;
    write_bytes(c + "/library-thumbs/a.jpg", std::string(1000, 'a'));
    write_bytes(c + "/thumbs/sub/deeper/b.jpg", std::string(500, 'b'));
    write_bytes(c + "/photos/x", std::string(7, 'x'));
    write_bytes(c + "/waveforms/w.bin", std::string(333, 'w'));
    write_bytes(c + "/proxies/p.mp4", std::string(4096, 'p'));
    write_bytes(c + "/stock-previews/s.mp4", std::string(12, 's'));
    write_bytes(c + "/export-tmp/job/graph-1.txt", std::string(99, 'e'));
    write_bytes(c + "/export-tmp/empty", "");
    write_bytes(c + "/posters/not-counted.jpg", std::string(50, 'n'));
    write_bytes(w.root.path + "/outside/large.bin", std::string(100'000, 'l'));
    fs::create_symlink(w.root.path + "/outside/large.bin", c + "/proxies/link.bin");
    fs::create_symlink(w.root.path + "/outside", c + "/waveforms/linked-folder");

    auto measured = ok(w.call("cache_sizes"));
    std::uint64_t thumbs = find_sum(c + "/thumbs") + find_sum(c + "/library-thumbs") + find_sum(c + "/photos");
    EXPECT_EQ(thumbs, 1507u);
    EXPECT_EQ(measured, sizes(thumbs, find_sum(c + "/waveforms"), find_sum(c + "/proxies"),
                              find_sum(c + "/stock-previews"), find_sum(c + "/export-tmp")));
    EXPECT_EQ(measured["proxies"], 4096u);
}

TEST(ClearCache, EmptiesTheTableFoldersAndNeverTouchesWhatLinksPointTo) {
    World w;
    std::string c = w.cache_dir;
    std::string outside = w.root.path + "/outside";
    write_bytes(outside + "/large.bin", std::string(1000, 'l'));
    write_bytes(outside + "/sub/kept.txt", "kept");
    write_bytes(c + "/proxies/p.mp4", "p");
    fs::create_symlink(outside + "/large.bin", c + "/proxies/link.bin");
    fs::create_symlink(outside, c + "/proxies/folder-link");
    fs::create_symlink(outside, c + "/thumbs");  // the category folder itself is a link
    write_bytes(c + "/waveforms/deep/a/b/c.bin", "w");
    write_bytes(c + "/posters/poster.jpg", "keep");
    write_bytes(c + "/library.sqlite", "db");

    EXPECT_EQ(ok(w.call("clear_cache")), sizes(0, 0, 0, 0, 0));
    EXPECT_EQ(read_bytes(outside + "/large.bin"), std::string(1000, 'l'));
    EXPECT_EQ(read_bytes(outside + "/sub/kept.txt"), "kept");
    for (const char* folder : {"/proxies", "/thumbs", "/waveforms"}) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(c + folder))) << folder;
        EXPECT_TRUE(fs::is_empty(c + folder)) << folder;
    }
    EXPECT_FALSE(fs::exists(c + "/stock-previews"));
    EXPECT_EQ(read_bytes(c + "/posters/poster.jpg"), "keep");
    EXPECT_EQ(read_bytes(c + "/library.sqlite"), "db");
}
