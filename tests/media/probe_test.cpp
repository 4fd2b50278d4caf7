/*
 * Checks how ffprobe's answers become media descriptions. The first tests cover the small parsers
 * for frame rates and numbers, then hand-built JSON reports go through describe_report to pin down
 * which kind, stream and values are chosen, and to_json is compared as text. The ProbeFiles
 * fixture finally sends real files through probe_media, where a failing file gets an error in its
 * own entry while a list that is too long is refused as a whole.
 */
#include "media/probe.hpp"

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;
using json = nlohmann::json;

// Both parts are kept as written, so 30000/1001 is not turned into a decimal. A rate of exactly
// 1000 is accepted and 5000 is not. Zero on either side, a minus sign or a missing part gives no
// rate. 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
TEST(FrameRate, ReadsUnreducedFractionsUpToAThousand) {
    struct Case { std::optional<std::string> text; std::optional<FrameRate> rate; };
    const Case cases[] = {
        {"30000/1001", FrameRate{30000, 1001}},
        {"+25/1", FrameRate{25, 1}},
        {"1000/1", FrameRate{1000, 1}},
        {"5000/1", std::nullopt},
        {"0/0", std::nullopt},
        {"25/0", std::nullopt},
        {"-25/1", std::nullopt},
        {"25", std::nullopt},
        {"/1", std::nullopt},
        {"4294967296/1", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_frame_rate(c.text), c.rate) << c.text.value_or("(none)");
}

TEST(FiniteNumber, TakesNumbersAndNumericTexts) {
    // A null pointer stands for a member that the report does not have.
    EXPECT_EQ(finite_number(nullptr), std::nullopt);
    json v = 1.5;
    EXPECT_EQ(finite_number(&v), 1.5);
    v = "12.25";
    EXPECT_EQ(finite_number(&v), 12.25);
    v = "N/A";
    EXPECT_EQ(finite_number(&v), std::nullopt);
    // "nan" is a text that number parsers commonly accept, so it has to be refused for not being
    // finite.
    v = "nan";
    EXPECT_EQ(finite_number(&v), std::nullopt);
    // A JSON bool must not pass as 1.
    v = true;
    EXPECT_EQ(finite_number(&v), std::nullopt);
}

namespace {

// A plain video stream whose values differ on purpose: 25 against 50 for the two rates, and a
// duration unlike the container's, so a test can tell which source was used. Members in extra
// replace those of the same name as a whole.
json video_stream(json extra = json::object()) {
    json s = {{"codec_type", "video"}, {"codec_name", "h264"}, {"width", 1920}, {"height", 1080},
              {"avg_frame_rate", "25/1"}, {"r_frame_rate", "50/1"}, {"duration", "9.5"}};
    s.update(extra);
    return s;
}
json audio_stream() { return {{"codec_type", "audio"}, {"codec_name", "aac"}, {"channels", 2}}; }
json report(json streams, json format) { return {{"streams", streams}, {"format", format}}; }

}  // namespace

// Each case changes little in a report, so that a failure points to one rule. The fields below
// state the expected outcome.
TEST(Describe, ChoosesKindStreamsAndMembers) {
    struct Case {
        const char* what;
        json report;
        // Cover art does not make a video: a sound stream with an attached picture stays "audio".
        // A picture stream counts as "image" for the formats png_pipe and image2, for nb_frames of
        // 1, or for a silent mjpeg lasting 0.04 seconds. An animated gif of 2 seconds is a video.
        std::string kind;
        // Taken from the container and rounded to thousandths, so 12.3456 gives 12.346. If the
        // container says "N/A", the stream's 9.5 is used. Images report 0 even when the file names
        // a duration, and so does sound without one.
        double duration;
        // Empty for sound, also when a cover has a size, and for a width that is negative or given
        // as text.
        std::optional<std::uint32_t> width;
        // The average rate comes first. At 0/0 it gives way to r_frame_rate, here 50/1; if neither
        // is readable the field stays empty, but the file is still a video. Images have no rate.
        std::optional<FrameRate> fps;
        // The display matrix counts the other way round, so its -90 becomes 90, while a rotate tag
        // of 270 is taken as it is. A full turn of 360 and an angle of 45 both leave the field
        // empty.
        std::optional<int> rotation;
        // Sound can also decide the kind: the short mjpeg that is an image when silent becomes a
        // video of 0.04 seconds once it has a sound stream.
        bool has_audio;
        // The picture stream's codec for videos and images, the sound stream's for audio. The mp3
        // case therefore expects aac, not the png of its cover.
        std::optional<std::string> codec;
    };
    // Four decimals, so that the rounding to three shows in the cases that use this container.
    const json mp4 = {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}, {"duration", "12.3456"}};
    const Case cases[] = {
        {"video with sound", report({video_stream(), audio_stream()}, mp4), "video", 12.346, 1920u,
         FrameRate{25, 1}, std::nullopt, true, "h264"},
        {"mp3 with cover art", report({audio_stream(), video_stream({{"codec_name", "png"}, {"disposition", {{"attached_pic", 1}}}})},
                                      {{"format_name", "mp3"}, {"duration", "3"}}),
         "audio", 3, std::nullopt, std::nullopt, std::nullopt, true, "aac"},
        {"png picture", report({video_stream({{"codec_name", "png"}})}, {{"format_name", "png_pipe"}, {"duration", "0.04"}}),
         "image", 0, 1920u, std::nullopt, std::nullopt, false, "png"},
        {"image2 picture", report({video_stream({{"codec_name", "mjpeg"}})}, {{"format_name", "image2"}}), "image", 0,
         1920u, std::nullopt, std::nullopt, false, "mjpeg"},
        {"animated gif", report({video_stream({{"codec_name", "gif"}})}, {{"format_name", "gif"}, {"duration", "2"}}),
         "video", 2, 1920u, FrameRate{25, 1}, std::nullopt, false, "gif"},
        {"one-frame mjpeg", report({video_stream({{"codec_name", "mjpeg"}, {"duration", "0.04"}})}, {{"format_name", "avi"}, {"duration", "0.04"}}),
         "image", 0, 1920u, std::nullopt, std::nullopt, false, "mjpeg"},
        {"one-frame mjpeg with sound", report({video_stream({{"codec_name", "mjpeg"}}), audio_stream()}, {{"format_name", "avi"}, {"duration", "0.04"}}),
         "video", 0.04, 1920u, FrameRate{25, 1}, std::nullopt, true, "mjpeg"},
        {"nb_frames of one", report({video_stream({{"codec_name", "png"}, {"nb_frames", "1"}})}, {{"format_name", "mov"}, {"duration", "5"}}),
         "image", 0, 1920u, std::nullopt, std::nullopt, false, "png"},
        {"0/0 average rate", report({video_stream({{"avg_frame_rate", "0/0"}})}, mp4), "video", 12.346, 1920u,
         FrameRate{50, 1}, std::nullopt, false, "h264"},
        {"no readable rate", report({video_stream({{"avg_frame_rate", "5000/1"}, {"r_frame_rate", "0/0"}})}, mp4),
         "video", 12.346, 1920u, std::nullopt, std::nullopt, false, "h264"},
        {"side data rotation", report({video_stream({{"side_data_list", {{{"side_data_type", "Display Matrix"}, {"rotation", -90}}}}})}, mp4),
         "video", 12.346, 1920u, FrameRate{25, 1}, 90, false, "h264"},
        {"rotate tag", report({video_stream({{"tags", {{"rotate", "270"}}}})}, mp4), "video", 12.346, 1920u,
         FrameRate{25, 1}, 270, false, "h264"},
        {"rotate tag of 360", report({video_stream({{"tags", {{"rotate", "360"}}}})}, mp4), "video", 12.346, 1920u,
         FrameRate{25, 1}, std::nullopt, false, "h264"},
        {"rotate tag of 45", report({video_stream({{"tags", {{"rotate", "45"}}}})}, mp4), "video", 12.346, 1920u,
         FrameRate{25, 1}, std::nullopt, false, "h264"},
        {"format duration not a number", report({video_stream()}, {{"format_name", "matroska"}, {"duration", "N/A"}}),
         "video", 9.5, 1920u, FrameRate{25, 1}, std::nullopt, false, "h264"},
        {"sound without duration", report({audio_stream()}, {{"format_name", "wav"}}), "audio", 0, std::nullopt,
         std::nullopt, std::nullopt, true, "aac"},
        {"negative width", report({video_stream({{"width", -5}})}, mp4), "video", 12.346, std::nullopt,
         FrameRate{25, 1}, std::nullopt, false, "h264"},
        {"text width", report({video_stream({{"width", "1920"}})}, mp4), "video", 12.346, std::nullopt,
         FrameRate{25, 1}, std::nullopt, false, "h264"},
    };
    // The label is printed with each check, as the line number alone would not tell which case
    // failed.
    for (const auto& c : cases) {
        auto r = describe_report(c.report);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(r->kind, c.kind) << c.what;
        EXPECT_DOUBLE_EQ(r->duration, c.duration) << c.what;
        EXPECT_EQ(r->width, c.width) << c.what;
        EXPECT_EQ(r->fps, c.fps) << c.what;
        EXPECT_EQ(r->rotation, c.rotation) << c.what;
        EXPECT_EQ(r->has_audio, c.has_audio) << c.what;
        EXPECT_EQ(r->codec, c.codec) << c.what;
    }
}

// An empty stream list, a report without any members and a lone cover picture all end in the same
// error. The second case also shows that missing members are tolerated while reading.
TEST(Describe, NoPictureAndNoSoundIsNotMedia) {
    EXPECT_EQ(describe_report(report(json::array(), {{"format_name", "tty"}})).error(), AppError::not_media());
    EXPECT_EQ(describe_report(json::object()).error(), AppError::not_media());
    json only_cover = report({video_stream({{"disposition", {{"attached_pic", 1}}}})}, {{"format_name", "mp3"}});
    EXPECT_EQ(describe_report(only_cover).error(), AppError::not_media());
}

// The dumped text is compared rather than parsed JSON, because parsing would hide the member
// order. Width, height, frame rate and rotation are unset here and must be left out, not written
// as null.
TEST(Describe, JsonMembersInOrderWithoutEmptyOptionals) {
    MediaInfo info{.path = "/a/b.wav", .name = "b.wav", .kind = "audio", .hash = "h", .size = 3, .duration = 1.5,
                   .has_audio = true, .audio_channels = 2u, .codec = "pcm_s16le"};
    EXPECT_EQ(to_json(info).dump(),
              R"({"path":"/a/b.wav","name":"b.wav","kind":"audio","hash":"h","size":3,"duration":1.5,)"
              R"("hasAudio":true,"audioChannels":2,"codec":"pcm_s16le"})");
    // A failed entry carries the path and the error, and no "ok" member.
    MediaOutcome failed{.ok = std::nullopt, .path = "rel", .error = AppError::not_found()};
    EXPECT_EQ(to_json(failed).dump(), R"({"path":"rel","error":{"code":"not_found","message":"That file is missing."}})");
}

class ProbeFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        make_video(*dir / "clip.mp4");
        make_wav(*dir / "tone.wav");
        make_png(*dir / "still.png");
        make_mp3_with_cover(*dir / "cover.mp3", dir->path());
        write_file(*dir / "text.txt", "not media at all\n");
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    Runtime runtime{2};
};
TempDir* ProbeFiles::dir = nullptr;

TEST_F(ProbeFiles, DescribesRealFiles) {
    auto state = state_in(dir->path());
    // Results are checked by index, so the order of this list is tied to the expectations below:
    // four readable files, then one missing, one that is not media and one outside the permitted
    // folder.
    std::vector<std::string> paths = {*dir / "clip.mp4", *dir / "tone.wav", *dir / "still.png", *dir / "cover.mp3",
                                      *dir / "missing.mov", *dir / "text.txt", "/etc/hostname"};
    auto r = run(runtime, probe_media(runtime, *state, paths));
    // The call as a whole succeeds although three of the files fail.
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    ASSERT_EQ(r->size(), paths.size());
    const auto& out = r.value();
    // Guards the dereferences that follow; an empty entry would otherwise be read.
    ASSERT_TRUE(out[0].ok);
    EXPECT_EQ(out[0].ok->kind, "video");
    EXPECT_EQ(out[0].ok->path, *dir / "clip.mp4");
    EXPECT_EQ(out[0].ok->name, "clip.mp4");
    EXPECT_EQ(out[0].ok->width, 160u);
    EXPECT_EQ(out[0].ok->height, 90u);
    EXPECT_EQ(out[0].ok->fps, (FrameRate{25, 1}));
    EXPECT_TRUE(out[0].ok->has_audio);
    EXPECT_EQ(out[0].ok->codec, "h264");
    // The encoded length may differ slightly from the requested second, hence the tolerance.
    EXPECT_NEAR(out[0].ok->duration, 1.0, 0.1);
    EXPECT_EQ(out[0].ok->size, fs::file_size(*dir / "clip.mp4"));
    // The hash is the fingerprint that the proxy cache also uses for its file names.
    EXPECT_EQ(out[0].ok->hash, file_fingerprint_hex(*dir / "clip.mp4"));

    ASSERT_TRUE(out[1].ok);
    EXPECT_EQ(out[1].ok->kind, "audio");
    EXPECT_EQ(out[1].ok->audio_channels, 1u);
    EXPECT_EQ(out[1].ok->width, std::nullopt);

    ASSERT_TRUE(out[2].ok);
    EXPECT_EQ(out[2].ok->kind, "image");
    EXPECT_EQ(out[2].ok->duration, 0);
    EXPECT_EQ(out[2].ok->fps, std::nullopt);
    EXPECT_EQ(out[2].ok->width, 64u);

    ASSERT_TRUE(out[3].ok);
    EXPECT_EQ(out[3].ok->kind, "audio");
    // The file's own sound codec, although it also contains a cover picture, whose width is left
    // out as well.
    EXPECT_EQ(out[3].ok->codec, "mp3");
    EXPECT_EQ(out[3].ok->width, std::nullopt);

    EXPECT_FALSE(out[4].ok);
    // Failed entries keep the requested path, so a caller can tell which file the error belongs
    // to.
    EXPECT_EQ(out[4].path, *dir / "missing.mov");
    EXPECT_EQ(out[4].error, AppError::not_found());
    EXPECT_EQ(out[5].error, AppError::not_media());
    EXPECT_EQ(out[6].error, AppError::path_not_allowed());
}

TEST_F(ProbeFiles, ListLimitsAndMissingProgram) {
    auto state = state_in(dir->path());
    EXPECT_TRUE(run(runtime, probe_media(runtime, *state, {}))->empty());
    // One more than the 500 paths that the last test gets accepted. The same file repeated is
    // enough, since the length of the list is what counts.
    std::vector<std::string> many(501, *dir / "tone.wav");
    auto refused = run(runtime, probe_media(runtime, *state, many));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), AppError::invalid("That's too many files at once."));
    TempDir empty;
    SidecarFolder seam(empty.path());
    auto r = run(runtime, probe_media(runtime, *state, {*dir / "tone.wav"}));
    // A missing ffprobe is reported in the file's entry, not as a failure of the whole call.
    EXPECT_EQ(r->at(0).error, AppError::ffmpeg_missing());
}

TEST_F(ProbeFiles, FiveHundredPathsAreProbedWithoutRunningOutOfDescriptors) {
    auto state = state_in(dir->path());
    TempDir stand_ins;
    // The smallest report that still counts as media: one sound stream and an empty format.
    // Leaving out the real ffprobe keeps 500 runs quick.
    write_script(stand_ins / "ffprobe", R"(printf '{"streams":[{"codec_type":"audio"}],"format":{}}')");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    std::vector<std::string> many(500, *dir / "tone.wav");
    // A longer time limit than the default, since a process is started for each path.
    auto r = run(runtime, probe_media(runtime, *state, many), std::chrono::seconds(120));
    ASSERT_TRUE(r.ok());
    for (const auto& o : r.value()) ASSERT_TRUE(o.ok) << error_message(o.error);
}
