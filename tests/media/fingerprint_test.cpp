/*
 * Checks the fingerprint that identifies a file by its content. A shell pipeline computes the same
 * digest independently, for sizes below, on and above the borders of the two ranges read. Further
 * tests fix what the digest ignores, and which errors come from a folder, a missing file and a
 * file cut short after it was opened.
 */
#include "media/fingerprint.hpp"

#include "media/regular_file.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

namespace {

// The same digest made by a shell pipeline: the size as 8 little-endian bytes, the first MiB, the
// last MiB.
std::string pipeline_digest(const std::string& path, std::uint64_t size) {
    std::string le;
    for (int i = 0; i < 8; ++i) {
        char b[8];
        // A size of 1572864 is 0x180000 and gives \000\000\030 and five more \000. Octal is used
        // because a POSIX printf need not know \x escapes.
        std::snprintf(b, sizeof b, "\\%03o", static_cast<unsigned>((size >> (8 * i)) & 0xFF));
        le += b;
    }
    // For a file under one MiB, head and tail both give the whole of it, so "abc" is hashed twice.
    // At one and a half MiB the two ranges share the middle half MiB.
    std::string line = "(printf '" + le + "'; head -c 1048576 '" + path + "'; tail -c 1048576 '" + path +
                       "') | sha256sum | cut -c1-64";
    std::string out = sh_output(line);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

TEST(Fingerprint, MatchesTheShellPipeline) {
    TempDir dir;
    struct Case { const char* name; std::string bytes; };
    std::string ramp;
    // The bytes vary along the file, so a range read from the wrong place changes the digest,
    // which files of one repeated byte cannot show.
    for (int i = 0; i < 1572864; ++i) ramp += static_cast<char>(i * 7 + i / 251);
    const Case cases[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"one-mib", std::string(1048576, '\0')},
        {"two-mib", std::string(2097152, 'z')},
        {"three-mib", std::string(3145728, '\0')},
        {"one-and-a-half-mib", ramp},
    };
    for (const auto& c : cases) {
        std::string path = dir / c.name;
        write_file(path, c.bytes);
        auto fp = file_fingerprint(path);
        ASSERT_TRUE(fp.ok()) << c.name;
        EXPECT_EQ(fp->size, c.bytes.size()) << c.name;
        EXPECT_EQ(fp->hex, pipeline_digest(path, c.bytes.size())) << c.name;
        EXPECT_EQ(fp->hex.size(), 64u);
    }
    EXPECT_EQ(file_fingerprint(dir / "empty")->hex,
              "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");  // SHA-256 of 8 zero bytes
}

TEST(Fingerprint, FollowsContentNotPath) {
    TempDir dir;
    std::string middle(3145728, 'a');
    write_file(dir / "a", middle);
    write_file(dir / "b", middle);
    EXPECT_EQ(file_fingerprint(dir / "a")->hex, file_fingerprint(dir / "b")->hex);
    // Bytes in the middle of a large file do not count; one more byte does.
    middle[1500000] = 'b';
    // Byte 1500000 lies between the end of the first MiB at 1048576 and the start of the last at
    // 2097152.
    write_file(dir / "c", middle);
    EXPECT_EQ(file_fingerprint(dir / "a")->hex, file_fingerprint(dir / "c")->hex);
    // The added byte changes the hashed size and also the end of the last range.
    write_file(dir / "d", middle + "x");
    EXPECT_NE(file_fingerprint(dir / "a")->hex, file_fingerprint(dir / "d")->hex);
}

TEST(Fingerprint, FoldersAndMissingFilesAreErrors) {
    TempDir dir;
    auto missing = file_fingerprint(dir / "nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), AppError::not_found());
    EXPECT_EQ(file_fingerprint(dir.path()).error(), AppError::io("is a directory"));
}

TEST(Fingerprint, AFileThatShrinksWhileReadEndsTooEarly) {
    TempDir dir;
    // Cut before the first read, and between the two reads' ranges.
    for (std::uintmax_t cut : {0ull, 1048576ull + 5, 2097152ull}) {
        write_file(dir / "shrinks", std::string(3145728, 'q'));
        auto file = open_regular(dir / "shrinks");
        ASSERT_TRUE(file.ok());
        // The file is cut after it was opened at 3 MiB, so fewer bytes are left than expected. A
        // cut to 0 starves the first read; the other two leave the first MiB whole but nothing of
        // the last, which begins at 2097152.
        fs::resize_file(dir / "shrinks", cut);
        auto fp = fingerprint_of(file.value());
        ASSERT_FALSE(fp.ok()) << cut;
        EXPECT_EQ(fp.error(), AppError::io("unexpected end of file")) << cut;
    }
}
