/*
 * Checks the reading of .cube files: which names pass, which sizes, and how text that is not valid
 * UTF-8 comes back. A table pairs each path with the text or the error expected from read_lut.
 */
#include "media/lut.hpp"

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(LutName, OnlyCubeExtensionsInAnyCase) {
    struct Case { const char* path; bool cube; };
    // Only the last part of the path counts, so a folder named a.cube does not help, and ".cube"
    // alone is a hidden file's name without an extension.
    for (auto c : {Case{"/a/look.cube", true}, Case{"/a/LOOK.CUBE", true}, Case{"/a/look.cube.txt", false},
                   Case{"/a/.cube", false}, Case{"/a.cube/look", false}, Case{"/a/look.cub", false}})
        EXPECT_EQ(is_cube_name(c.path), c.cube) << c.path;
}

TEST(ReadLut, ChecksNameSizeAndText) {
    TempDir root;
    auto state = state_in(root.path());
    Runtime runtime{2};
    write_file(root / "LOOK.CUBE", "TITLE \"x\"\nLUT_3D_SIZE 2\n");
    write_file(root / "look.txt", "x");
    write_file(root / "empty.cube", "");
    // The byte FF never occurs in UTF-8. It comes back as the replacement character, EF BF BD, and
    // the file is still read.
    write_file(root / "broken.cube", "a\xFFz");
    // The link's own name would pass; the refusal expected below shows that the name of its target
    // is what counts.
    fs::create_symlink(root / "look.txt", root / "link.cube");
    write_file(root / "max.cube", std::string(kMaxLutBytes, 'a'));
    write_file(root / "big.cube", std::string(kMaxLutBytes + 1, 'a'));
    struct Case { std::string path; Result<std::string> answer; };
    const Case cases[] = {
        {root / "LOOK.CUBE", std::string("TITLE \"x\"\nLUT_3D_SIZE 2\n")},
        {root / "look.txt", AppError::invalid("That isn't a .cube LUT.")},
        {root / "link.cube", AppError::invalid("That isn't a .cube LUT.")},
        {root / "empty.cube", std::string()},
        {root / "broken.cube", std::string("a\xEF\xBF\xBDz")},
        {root / "big.cube", AppError::invalid("That LUT is too big.")},
        {root / "gone.cube", AppError::not_found()},
        {"/etc/hostname", AppError::path_not_allowed()},
    };
    for (const auto& c : cases) {
        auto r = run(runtime, read_lut(runtime, *state, c.path));
        ASSERT_EQ(r.ok(), c.answer.ok()) << c.path;
        if (r.ok())
            EXPECT_EQ(r.value(), c.answer.value()) << c.path;
        else
            EXPECT_EQ(r.error(), c.answer.error()) << c.path;
    }
    // The limit itself is still allowed; big.cube, one byte longer, is refused.
    auto max = run(runtime, read_lut(runtime, *state, root / "max.cube"));
    ASSERT_TRUE(max.ok());
    EXPECT_EQ(max->size(), kMaxLutBytes);
}
