#include "media/filmstrip.hpp"

#include <set>

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(FilmstripShape, CountsHeightsAndNames) {
    struct Case { std::uint32_t count, height, n, h; };
    // Both values are clamped: a count of 0 becomes 1 and 500 becomes 120, a height of 10 becomes
    // 24 and 1000 becomes 360. Values in between pass unchanged.
    for (auto c : {Case{0, 10, 1, 24}, Case{500, 1000, 120, 360}, Case{10, 90, 10, 90}}) {
        EXPECT_EQ(strip_count(c.count), c.n);
        EXPECT_EQ(strip_height(c.height), c.h);
    }
    // The height comes before the count here and in the folder's name, while filmstrip() takes the
    // count first.
    EXPECT_EQ(strip_folder("/c", "F", 90, 10), "/c/filmstrips/F-90-10");
    // The names must match what ffmpeg writes for "%03d.jpg" with a start number of 0, so 120
    // frames end at 119.
    auto frames = strip_frame_paths("/s", 120);
    EXPECT_EQ(frames.front(), "/s/000.jpg");
    EXPECT_EQ(frames[9], "/s/009.jpg");
    EXPECT_EQ(frames.back(), "/s/119.jpg");
    // ProRes codes each picture by itself, so any frame can be decoded without its neighbours;
    // H.264 usually needs earlier ones.
    EXPECT_TRUE(is_per_frame_codec("prores"));
    EXPECT_FALSE(is_per_frame_codec("h264"));
}

TEST(FilmstripArgs, OnePassAndPerFrameForms) {
    using V = std::vector<std::string>;
    // Ten frames over 4 seconds make a rate of 10 / 4 = 2.5. Only keyframes are decoded, and a
    // width of -2 keeps the aspect ratio with an even number.
    EXPECT_EQ(one_pass_args("/in.mp4", "/s", 10, 90, 4),
              (V{"-v", "error", "-y", "-hwaccel", "auto", "-skip_frame", "nokey", "-i", "/in.mp4", "-an", "-vf",
                 "fps=2.500000:start_time=0:round=down,scale=-2:90:flags=fast_bilinear", "-frames:v", "10", "-q:v",
                 "5", "-start_number", "0", "/s/%03d.jpg"}));
    // The time is rounded to milliseconds, and -ss stands before -i so that ffmpeg seeks in the
    // input instead of decoding up to that moment.
    EXPECT_EQ(frame_args("/in", "/s/003.jpg", 12.34567, 90),
              (V{"-v", "error", "-y", "-ss", "12.346", "-i", "/in", "-frames:v", "1", "-vf",
                 "scale=-2:90:flags=bilinear", "-q:v", "5", "/s/003.jpg"}));
    // The very start needs no seek, so the option is left out altogether.
    auto at_zero = frame_args("/in", "/s/000.jpg", 0, 90);
    EXPECT_EQ(std::count(at_zero.begin(), at_zero.end(), "-ss"), 0);
}

class Filmstrips : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        make_video(*dir / "clip.mp4", 2);
        make_png(*dir / "still.png");
        make_wav(*dir / "tone.wav");
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    Runtime runtime{2};
};
TempDir* Filmstrips::dir = nullptr;

TEST_F(Filmstrips, AFolderHoldsEveryFrameAndIsReused) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    auto r = run(runtime, filmstrip(runtime, *state, root / "clip.mp4", 10, 90));
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    ASSERT_EQ(r->size(), 10u);
    std::string hash = file_fingerprint_hex(root / "clip.mp4");
    // Spelled out by hand, so that a change of the cache's layout shows up even if strip_folder
    // changes with it.
    std::string folder = state->cache_dir + "/filmstrips/" + hash + "-90-10";
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(r->at(i), strip_frame_paths(folder, 10)[i]);
        EXPECT_TRUE(fs::is_regular_file(r->at(i)));
    }
    // Exactly ten entries: no temporary file may stay behind among the frames.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 10);
    // The second request needs neither ffprobe nor ffmpeg.
    TempDir none;
    SidecarFolder seam(none.path());
    auto again = run(runtime, filmstrip(runtime, *state, root / "clip.mp4", 10, 90));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), r.value());
}

TEST_F(Filmstrips, PicturesGiveIdenticalFramesAndSoundGivesNoneButNoFolder) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "still.png", root / "still.png");
    fs::copy_file(*dir / "tone.wav", root / "tone.wav");
    auto still = run(runtime, filmstrip(runtime, *state, root / "still.png", 3, 24));
    ASSERT_TRUE(still.ok()) << error_message(still.error());
    // A still has only one moment to show, so its first and last frames agree byte for byte.
    EXPECT_EQ(read_file(still->at(0)), read_file(still->at(2)));
    auto sound = run(runtime, filmstrip(runtime, *state, root / "tone.wav", 4, 48));
    ASSERT_FALSE(sound.ok());
    EXPECT_EQ(sound.error().kind, ErrorKind::ffmpeg);
    // Finished folders are reused, so one left behind by a failure could pass for a finished
    // strip.
    EXPECT_FALSE(fs::exists(state->cache_dir + "/filmstrips/" + file_fingerprint_hex(root / "tone.wav") + "-48-4"));
}

TEST_F(Filmstrips, AShortOnePassIsFilledFromItsLastFrame) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    TempDir stand_ins;
    // An ffmpeg whose one pass writes only frames 000 to 008; per-frame runs would fail.
    write_script(stand_ins / "ffmpeg", "for last; do :; done\ncase \"$last\" in *%03d.jpg) ;; *) exit 1;; esac\n"
                                       "d=$(dirname \"$last\"); for i in 0 1 2 3 4 5 6 7 8; do echo frame$i > \"$d/00$i.jpg\"; done");
    // The override holds for both programs, so the real ffprobe has to be reachable from the same
    // folder.
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    auto r = run(runtime, filmstrip(runtime, *state, root / "clip.mp4", 10, 90));
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    // Frame 009 was never written and takes the content of 008. The nine written frames all
    // differ, so none of them looks like a repeated keyframe.
    EXPECT_EQ(read_file(r->at(9)), "frame8\n");
}

// A clip with a keyframe every four seconds, strip frames every two: the keyframe-only pass can
// only repeat the keyframe before, so each frame it repeated is taken again by an exact seek.
TEST_F(Filmstrips, ClipsWithFewKeyframesStillShowEveryMoment) {
    TempDir root;
    auto state = state_in(root.path());
    // At 25 frames a second, 100 frames between keyframes put them at 0, 4 and 8 seconds. With
    // scene cuts switched off no others appear, so keyframes alone could give at most three
    // different pictures for the five places.
    ffmpeg_make("-f lavfi -i testsrc=s=160x90:r=25:d=10 -c:v libx264 -preset ultrafast -g 100 -keyint_min 100 "
                "-sc_threshold 0 -pix_fmt yuv420p '" + root / "sparse.mp4" + "'");
    auto r = run(runtime, filmstrip(runtime, *state, root / "sparse.mp4", 5, 90));
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    ASSERT_EQ(r->size(), 5u);
    // Compares by content: a repeated picture would collapse into one element and leave fewer than
    // five.
    std::set<std::string> distinct;
    for (const auto& frame : *r) distinct.insert(read_file(frame));
    EXPECT_EQ(distinct.size(), 5u);
}
