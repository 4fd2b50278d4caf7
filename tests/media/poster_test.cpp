/*
 * Checks how poster pictures are named, scaled, made and cached. Pure tests cover the path, the
 * ffmpeg arguments and the concurrency figures. The Posters fixture then drives poster_frame on
 * small generated files, with a new root and cache folder in each test, so that one test's posters
 * cannot answer another's request. Replacing the folder in which programs are looked up lets the
 * tests prove a cache hit, force the software fallback and count simultaneous runs.
 */
#include "media/poster.hpp"

#include <algorithm>

#include "media/import.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

namespace {

// Asks ffprobe for the height of the first picture stream as a bare number, then strips the line
// ending so that it compares directly with a text such as "180". The path goes to the shell in
// single quotes, so it must not contain one itself.
std::string picture_height(const std::string& path) {
    std::string out = sh_output(bin_dir() + "/ffprobe -v error -select_streams v:0 -show_entries stream=height -of csv=p=0 '" +
                                path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A missing folder gives an empty list instead of an exception, because the iterator gets an error
// code. The names are sorted since directory order is unspecified.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The requested height is held between 48 and 720, and file name and filter must agree on the
// result: 0 gives 48 in both and 5000 gives 720. Inside the filter, min with ih keeps small
// pictures from being enlarged, and -2 picks an even width that keeps the proportions.
TEST(PosterNames, HeightsAreClampedInNamesAndScaling) {
    struct Case { std::uint32_t requested; const char* suffix; const char* scale; };
    const Case cases[] = {
        {0, "-48.jpg", "scale=-2:'min(48,ih)':flags=bilinear,format=yuvj420p"},
        {48, "-48.jpg", "scale=-2:'min(48,ih)':flags=bilinear,format=yuvj420p"},
        {180, "-180.jpg", "scale=-2:'min(180,ih)':flags=bilinear,format=yuvj420p"},
        {720, "-720.jpg", "scale=-2:'min(720,ih)':flags=bilinear,format=yuvj420p"},
        {5000, "-720.jpg", "scale=-2:'min(720,ih)':flags=bilinear,format=yuvj420p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(poster_path("/c", "abc", c.requested), std::string("/c/posters/abc") + c.suffix);
        auto args = poster_args("/in.mp4", "/out.part.jpg", "image", c.requested, 0);
        auto vf = std::find(args.begin(), args.end(), "-vf");
        // Stops the test before the next line reads the element after a missing "-vf".
        ASSERT_NE(vf, args.end());
        EXPECT_EQ(*(vf + 1), c.scale);
    }
}

// The last argument is the picture's pixel count. 3686400 (2560 x 1440) asks for hardware
// decoding, 2073600 (1920 x 1080) does not. Both skip to key frames, as one picture is enough.
TEST(PosterArgs, HardwareDecodingOnlyForLargeVideos) {
    using V = std::vector<std::string>;
    EXPECT_EQ(poster_args("/in", "/p", "video", 180, 3686400),
              (V{"-hide_banner", "-v", "error", "-y", "-threads", "2", "-hwaccel", "auto", "-skip_frame", "nokey", "-i",
                 "/in", "-map", "0:V:0", "-frames:v", "1", "-an", "-vf",
                 "scale=-2:'min(180,ih)':flags=bilinear,format=yuvj420p", "-q:v", "5", "-f", "image2", "/p"}));
    auto hd = poster_args("/in", "/p", "video", 180, 2073600);
    EXPECT_EQ(std::count(hd.begin(), hd.end(), "-hwaccel"), 0);
    EXPECT_EQ(std::count(hd.begin(), hd.end(), "-skip_frame"), 1);
    // Sound is mapped with 0:v:0, which in ffmpeg also matches attached cover art; the 0:V:0 used
    // for videos leaves such pictures out.
    auto sound = poster_args("/in", "/p", "audio", 180, 0);
    EXPECT_EQ(std::count(sound.begin(), sound.end(), "0:v:0"), 1);
    EXPECT_EQ(std::count(sound.begin(), sound.end(), "-skip_frame"), 0);
}

// Half the threads are rounded up and held between 2 and 6: 9 threads give 5, 1 gives 1 and is
// raised to 2, and 64 give 32 and are cut to 6.
TEST(PosterConcurrency, FollowsHalfTheThreads) {
    struct Case { unsigned threads, permits; };
    for (auto c : {Case{1, 2}, Case{4, 2}, Case{8, 4}, Case{9, 5}, Case{12, 6}, Case{64, 6}})
        EXPECT_EQ(poster_concurrency(c.threads), c.permits) << c.threads;
    // Imports follow the full thread count instead, held between 2 and 8.
    for (auto c : {Case{1, 2}, Case{4, 4}, Case{8, 8}, Case{64, 8}}) EXPECT_EQ(import_concurrency(c.threads), c.permits);
}

class Posters : public ::testing::Test {
protected:
    // The source heights matter to the tests: the clip is 240 lines high, less than the largest
    // poster height.
    static void SetUpTestSuite() {
        dir = new TempDir;
        make_video(*dir / "clip.mp4", 1, "320x240");
        make_mp3(*dir / "plain.mp3");
        make_mp3_with_cover(*dir / "cover.mp3", dir->path());
        make_png(*dir / "small.png", "64x40");
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    Runtime runtime{2};
};
TempDir* Posters::dir = nullptr;

TEST_F(Posters, MadeScaledCachedAndNeverLeftPartial) {
    TempDir root;
    auto state = state_in(root.path());
    std::string clip = root / "clip.mp4";
    fs::copy_file(*dir / "clip.mp4", clip);
    struct Case { std::uint32_t height; const char* suffix; const char* picture_height; };
    // The last case separates name from content: 5000 is clamped to 720 in the file name, but the
    // picture keeps the clip's 240 lines because it is not enlarged.
    for (auto c : {Case{0, "-48.jpg", "48"}, Case{180, "-180.jpg", "180"}, Case{5000, "-720.jpg", "240"}}) {
        auto r = run(runtime, poster_frame(runtime, *state, clip, "video", c.height, 76800));
        ASSERT_TRUE(r.ok()) << error_message(r.error());
        // Success and the presence of a poster are separate answers: the result can be fine and
        // still hold no path.
        ASSERT_TRUE(r.value());
        EXPECT_TRUE(r.value()->ends_with(c.suffix)) << *r.value();
        EXPECT_EQ(picture_height(*r.value()), c.picture_height);
    }
    auto names = folder_names(state->cache_dir + "/posters");
    // One finished file for each height. A name containing ".part." would be an output that was
    // not renamed or removed.
    EXPECT_EQ(names.size(), 3u);
    for (const auto& n : names) EXPECT_EQ(n.find(".part."), std::string::npos) << n;

    // A copy elsewhere finds the same poster, without ffmpeg.
    std::string copy = root / "copy.mp4";
    fs::copy_file(clip, copy);
    // With no programs to be found, a poster can come only from the cache. The copy has another
    // path and the request another pixel count, so neither may be part of the cache key.
    TempDir no_programs;
    SidecarFolder seam(no_programs.path());
    auto again = run(runtime, poster_frame(runtime, *state, copy, "video", 180, 0));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value()->ends_with("-180.jpg"));
}

TEST_F(Posters, SoundFilesGiveTheirCoverOrNothing) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "plain.mp3", root / "plain.mp3");
    fs::copy_file(*dir / "cover.mp3", root / "cover.mp3");
    // A sound file without a cover is not a failure: the call succeeds with an empty optional.
    auto none = run(runtime, poster_frame(runtime, *state, root / "plain.mp3", "audio", 180, 0));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());
    auto cover = run(runtime, poster_frame(runtime, *state, root / "cover.mp3", "audio", 180, 0));
    ASSERT_TRUE(cover.ok());
    ASSERT_TRUE(cover.value());
    // The cover is 32 lines high and stays so, although 180 were asked for.
    EXPECT_EQ(picture_height(*cover.value()), "32");
    for (const auto& n : folder_names(state->cache_dir + "/posters")) EXPECT_EQ(n.find(".part."), std::string::npos);
}

TEST_F(Posters, RefusalsAndFailures) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "small.png", root / "small.png");
    write_file(root / "junk.mp4", "junk");
    // Kinds are matched with their exact case, so "Video" is refused while "video" is accepted
    // elsewhere.
    auto kind = run(runtime, poster_frame(runtime, *state, root / "small.png", "Video", 180, 0));
    EXPECT_EQ(kind.error(), AppError::invalid("Unknown kind."));
    auto outside = run(runtime, poster_frame(runtime, *state, "/etc/hostname", "image", 180, 0));
    EXPECT_EQ(outside.error(), AppError::path_not_allowed());
    // A picture asked for as sound is still selected with 0:v:0 and gives a poster.
    auto as_sound = run(runtime, poster_frame(runtime, *state, root / "small.png", "audio", 180, 0));
    ASSERT_TRUE(as_sound.ok());
    EXPECT_TRUE(as_sound.value());
    // The junk file lies in the permitted folder and has a known kind, so the failure has to come
    // from ffmpeg itself.
    auto broken = run(runtime, poster_frame(runtime, *state, root / "junk.mp4", "video", 180, 0));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind, ErrorKind::ffmpeg);
    for (const auto& n : folder_names(state->cache_dir + "/posters")) EXPECT_EQ(n.find(".part."), std::string::npos);
}

TEST_F(Posters, FailedHardwareDecodingFallsBackToSoftware) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    TempDir stand_ins;
    // An ffmpeg that refuses "-hwaccel" and otherwise runs the real one.
    write_script(stand_ins / "ffmpeg", "for a in \"$@\"; do [ \"$a\" = -hwaccel ] && { echo 'no device' >&2; exit 1; }; done\nexec '" +
                                           bin_dir() + "/ffmpeg' \"$@\"");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    // The pixel count is the caller's figure, not read from the file. 3840 x 2160 is 8294400,
    // enough to ask for hardware decoding of this small clip. The first run is refused by the
    // script, and a poster can come only from a second run without -hwaccel.
    auto r = run(runtime, poster_frame(runtime, *state, root / "clip.mp4", "video", 120, 3840 * 2160));
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    EXPECT_TRUE(r.value());
}

TEST_F(Posters, NoMoreRunsAtOnceThanThePosterSemaphoreAllows) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "small.png", root / "small.png");
    const unsigned permits = poster_concurrency();
    TempDir stand_ins;
    write_counting_stand_in(stand_ins.path(), "ffmpeg", permits);
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    // Requests of different fingerprints all miss the cache and all want a run at once.
    auto made = run(runtime, [&]() -> asio::awaitable<int> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<Spawned<Result<std::optional<std::string>>>> requests;
        // Twice as many requests as permits, so that half of them have to wait if all permits are
        // in use.
        for (unsigned i = 0; i < 2 * permits; ++i) {
            // Calls make_poster directly with invented hashes. One source picture then serves for
            // all requests, while h0, h1 and so on lead to separate cache entries.
            PosterRequest request{.input = root / "small.png",
                                  .kind = "image",
                                  .hash = "h" + std::to_string(i),
                                  .height = 48,
                                  .pixels = 0,
                                  .cache_dir = state->cache_dir};
            requests.push_back(spawn_task(asio::make_strand(ex), make_poster(std::move(request))));
        }
        int posters = 0;
        for (auto& r : requests) {
            auto answer = co_await r.get();
            // Three layers are checked in turn: the task delivered an answer, the answer is not an
            // error, and it holds a poster path.
            if (answer && answer->ok() && answer->value()) ++posters;
        }
        co_return posters;
    }(), std::chrono::seconds(240));
    EXPECT_EQ(made, static_cast<int>(2 * permits));
    auto counts = noted_counts(stand_ins.path(), "ffmpeg");
    // 2 x permits runs leave two notes each. A run that was repeated or answered from the cache
    // would change this number.
    EXPECT_EQ(counts.size(), 4 * permits);
    // The highest count must equal the limit, which also proves that requests did overlap.
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), static_cast<int>(permits));
}
