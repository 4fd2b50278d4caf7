/*
 * Checks the way from raw sound samples to a cached waveform. PeakFolder takes float samples as
 * bytes, in pieces of any size, and gives one peak for each window; peaks_json and parse_peaks
 * carry the peaks to and from text. The waveform command joins these steps and keeps its answer in
 * a file named after the media's fingerprint and the density. The Peaks tests need no media, while
 * the Waveforms tests share two generated files.
 */
#include "media/waveform.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

namespace {

// Copies the floats' own memory, four bytes each, which is the form feed takes.
std::vector<std::uint8_t> samples(const std::vector<float>& values) {
    std::vector<std::uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

}  // namespace

TEST(Peaks, LevelsAreClampedRoundedAndNaNIsSilence) {
    // Peaks drop the sign, stop at 1 and keep three decimals: -2 gives 1, and 0.0005 rounds up to
    // 0.001. Infinity is not clamped but counts as silence, like NaN.
    struct Case { float sample; float peak; };
    const Case cases[] = {
        {1.5f, 1.0f}, {-2.0f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f}, {0.12345f, 0.123f}, {0.0005f, 0.001f}, {-0.5f, 0.5f}, {0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        PeakFolder folder(8000);  // a window of one sample
        auto bytes = samples({c.sample});
        folder.feed(bytes);
        auto peaks = folder.finish();
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_EQ(peaks[0], c.peak) << c.sample;
    }
}

TEST(Peaks, WindowsFollowTheDensityAndPiecesMaySplitSamples) {
    struct Case { std::uint32_t density; std::size_t samples; std::size_t peaks; };
    // A window is 8000 divided by the density, rounded down. Density 3 gives 2666 samples; thirty
    // windows use 79980 of the 80000, and the 20 left over still make a peak, the 31st. Ten
    // samples at density 200 don't fill one window of 40 but give one peak.
    for (auto c : {Case{100, 80000, 1000}, Case{3, 80000, 31}, Case{200, 10, 1}, Case{1, 8000, 1}}) {
        PeakFolder folder(c.density);
        auto bytes = samples(std::vector<float>(c.samples, 0.25f));
        // Feed in odd-sized pieces so that samples straddle them.
        for (std::size_t i = 0; i < bytes.size(); i += 4097)
            folder.feed(std::span<const std::uint8_t>(bytes.data() + i, std::min<std::size_t>(4097, bytes.size() - i)));
        auto peaks = folder.finish();
        EXPECT_EQ(peaks.size(), c.peaks) << c.density;
        EXPECT_EQ(peaks.back(), 0.25f);
    }
}

TEST(Peaks, CompactShortestJson) {
    EXPECT_EQ(peaks_json({0.0f, 0.051f, 0.5f, 1.0f}), "[0.0,0.051,0.5,1.0]");
    EXPECT_EQ(peaks_json({}), "[]");
    // Widening 0.051f directly would give a double slightly off 0.051; this one must be exactly
    // the double that the short decimal names.
    EXPECT_EQ(peak_as_double(0.051f), 0.051);
    EXPECT_EQ(parse_peaks(" [ 0.5 , 1 ] "), (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(parse_peaks("[]"), std::vector<double>{});
    // Text that isn't wholly a list of numbers gives nullopt, which callers can tell from a valid
    // empty list.
    EXPECT_EQ(parse_peaks("[0.5,\"a\"]"), std::nullopt);
    EXPECT_EQ(parse_peaks("[0.5] trailing"), std::nullopt);
    // Densities are held between 1 and 200.
    EXPECT_EQ(waveform_density(0), 1u);
    EXPECT_EQ(waveform_density(500), 200u);
}

// The media files are made once for the suite and shared through a static pointer, while each test
// has its own Runtime.
class Waveforms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        make_wav(*dir / "tone.wav", 2, 8000);
        make_silent_video(*dir / "mute.mp4");
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    Runtime runtime{2};
};
TempDir* Waveforms::dir = nullptr;

TEST_F(Waveforms, DecodedOnceThenReadFromTheCache) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "tone.wav", root / "tone.wav");
    auto r = run(runtime, waveform(runtime, *state, root / "tone.wav", 500));
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    EXPECT_EQ(r->size(), 400u);  // 2 s at 200 peaks a second
    // The 500 asked for was cut to 200, and the file name carries the density after the cut. The
    // later calls ask for 200 and so meet the same entry.
    std::string cache = state->cache_dir + "/waveforms/" + file_fingerprint_hex(root / "tone.wav") + "-200.json";
    std::string text = read_file(cache);
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The answer and the file say the same numbers, in their short form.
    nlohmann::ordered_json answer = r.value();
    EXPECT_EQ(answer.dump(), nlohmann::json::parse(text).dump());

    // With an empty folder in the sidecars' place nothing can be decoded, so the second answer has
    // to come from the cache.
    TempDir none;
    SidecarFolder seam(none.path());
    auto again = run(runtime, waveform(runtime, *state, root / "tone.wav", 200));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), r.value());
    // An empty list is a valid entry, so it is returned as it stands and not decoded again.
    write_file(cache, "[]");
    EXPECT_TRUE(run(runtime, waveform(runtime, *state, root / "tone.wav", 200))->empty());
}

TEST_F(Waveforms, AnUnreadableCacheFileIsReplaced) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "tone.wav", root / "tone.wav");
    // Density 0 is raised to 1, hence the ending -1, and two seconds of sound then give two peaks.
    std::string cache = state->cache_dir + "/waveforms/" + file_fingerprint_hex(root / "tone.wav") + "-1.json";
    fs::create_directories(state->cache_dir + "/waveforms");
    write_file(cache, "not peaks");
    auto r = run(runtime, waveform(runtime, *state, root / "tone.wav", 0));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 2u);
    EXPECT_TRUE(parse_peaks(read_file(cache)));
}

// A file with no sound must give an error, not an empty list of peaks.
TEST_F(Waveforms, AVideoWithoutSoundFails) {
    auto state = state_in(dir->path());
    auto r = run(runtime, waveform(runtime, *state, *dir / "mute.mp4", 10));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::ffmpeg("couldn't read the sound"));
}
