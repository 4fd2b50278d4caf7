/*
 * Checks the table of web files built into the program: lookup by exact path, decompression, and
 * agreement between the Node generator and the C++ hash. The earlier tests use the data linked
 * into this binary, while the last runs the generator on a made folder and reads the C++ it writes
 * as text, without compiling it.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/embedded_table.hpp"

using namespace mirvane_lib::shell;
namespace fs = std::filesystem;

TEST(EmbeddedTable, EveryBuiltFileIsFoundByItsExactPathAndDecompresses) {
    ASSERT_GT(kEmbeddedFiles.count, 0u);
    for (std::size_t i = 0; i < kEmbeddedFiles.count; ++i) {
        const EmbeddedFile& f = kEmbeddedFiles.files[i];
        // Comparing addresses, not just paths, also catches two entries with the same path, as the
        // lookup can return only one of them.
        EXPECT_EQ(find_file(kEmbeddedFiles, f.path), &f) << f.path;
        auto bytes = decompress(f);
        ASSERT_TRUE(bytes.has_value()) << f.path;
        EXPECT_EQ(bytes->size(), f.raw_size);
    }
    auto index = find_file(kEmbeddedFiles, "/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_NE(decompress(*index)->find("id=\"root\""), std::string::npos);
}

TEST(EmbeddedTable, NearMissesAreNotFound) {
    for (const char* path : {"/INDEX.HTML", "index.html", "/index.html/", "/index.htm", "", "/", "/index.html\n"})
        EXPECT_EQ(find_file(kEmbeddedFiles, path), nullptr) << path;
}

TEST(EmbeddedTable, DamagedBytesAreRefused) {
    const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
    EmbeddedFile f{"/x", junk, sizeof junk, 10};
    EXPECT_FALSE(decompress(f).has_value());
}

TEST(EmbeddedTable, TheRuntimeScriptDefinesTheGlobal) {
    EXPECT_NE(std::string(kPageRuntimeScript).find("__MIRVANE__"), std::string::npos);
}

// The generator and the lookup must agree on the hash and the placement for a table of the real
// size: make one from 700 files and check every path lands on its own slot.
TEST(EmbeddedTable, GeneratorPlacesManyPathsWhereTheLookupFindsThem) {
    fs::path dir = fs::temp_directory_path() / ("mirvane-embed-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "assets");
    fs::create_directories(dir / "stickers" / "twemoji");
    { std::ofstream(dir / "index.html") << "<div id=\"root\"></div>"; }
    for (int i = 0; i < 700; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%x.svg", 0x1f600 + i);
        std::ofstream(dir / "stickers" / "twemoji" / name) << "<svg/>" << i;
    }
    { std::ofstream(dir / "assets" / "index-it_FW3Wk.js") << "export {}"; }
    // The script and the output sit beside the folder, not in it, so they do not add to the files
    // being embedded.
    fs::path runtime = dir.string() + "-runtime.js";
    fs::path out = dir.string() + "-out.cpp";
    { std::ofstream(runtime) << "//"; }
    std::string cmd = "node '" MIRVANE_SOURCE_DIR "/tools/embed-web.mjs' '" + dir.string() + "' '" +
                      runtime.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    std::string src = text.str();

    std::vector<std::string> slots;
    // Captures the path that opens each table entry. Matches come in source order, so an index in
    // slots is the entry's slot number.
    std::regex slot_re(R"re(\{"(/[^"]*)", reinterpret_cast)re");
    for (auto it = std::sregex_iterator(src.begin(), src.end(), slot_re); it != std::sregex_iterator(); ++it)
        slots.push_back((*it)[1]);
    // 700 stickers plus index.html and the one script.
    ASSERT_EQ(slots.size(), 702u);
    std::smatch seeds_match;
    ASSERT_TRUE(std::regex_search(src, seeds_match, std::regex(R"(kSeeds\[\] = \{([0-9, ]*)\})")));
    std::vector<std::uint32_t> seeds;
    std::stringstream list(seeds_match[1].str());
    for (std::string item; std::getline(list, item, ',');) seeds.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    // The seed count is a divisor below, so it must not be zero.
    ASSERT_FALSE(seeds.empty());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Placement takes two hashes: the first, with seed 0, picks a seed, and the second, with
        // that seed, gives the slot. The path listed at index 5 must therefore hash to 5 modulo
        // 702. A generator that hashed or ordered entries differently would fail here.
        std::uint32_t seed = seeds[path_hash(slots[i], 0) % seeds.size()];
        EXPECT_EQ(path_hash(slots[i], seed) % slots.size(), i) << slots[i];
    }
    fs::remove_all(dir);
    fs::remove(runtime);
    fs::remove(out);
}
