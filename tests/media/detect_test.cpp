/*
 * Checks how ffmpeg's printed listings become encoder and filter names, and how hardware encoders
 * are sifted by a short test encode. The parser tests work on fixed text. The later ones run the
 * detection coroutines on a Runtime, against the real programs or against a folder put in their
 * place by SidecarFolder. An AppState keeps the list it once found, so each test that needs a
 * fresh detection makes its own state.
 */
#include "media/detect.hpp"

#include "media/spawned.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(EncoderListing, NamesAfterTheSeparatorOnly) {
    // Read as an entry, the legend line " V..... = Video" would give an encoder named "=", so
    // nothing before the dashes may count. After them a line needs a known kind letter, six flag
    // characters and a name; the X line, the five-flag line and the bare last line each lack one
    // of these.
    const std::string listing =
        "Encoders:\n"
        " V..... = Video\n"
        " A..... = Audio\n"
        " S..... = Subtitle\n"
        " .F.... = Frame-level multithreading\n"
        " ------\n"
        " V....D libx264              libx264 H.264 / AVC (codec h264)\n"
        " X..... weird                not a kind\n"
        " V.... short                 five flags\n"
        " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
        " A....D aac                  AAC (Advanced Audio Coding)\n"
        " S..... srt                  SubRip subtitle\n"
        " V.....\n";
    EXPECT_EQ(parse_encoder_listing(listing), (std::vector<std::string>{"libx264", "h264_nvenc", "aac", "srt"}));
}

TEST(FilterListing, FoundWithOrWithoutASeparator) {
    // ffmpeg 5.1 prints its legend and then the list, with no separator line.
    const std::string without =
        "Filters:\n"
        "  T.. = Timeline support\n"
        "  .S. = Slice threading\n"
        "  ..C = Command support\n"
        "  A = Audio input/output\n"
        "  | = Source or sink filter\n"
        " ... abench            A->A       Benchmark part of a filtergraph.\n"
        " T.C acompressor       A->A       Audio compressor.\n"
        " TSC xfade             VV->V      Cross fade one video with another video.\n"
        " TSCA bogus            A->A       Four flags.\n"
        " TX. bogus2            A->A       Unknown flag.\n";
    // Without dashes the legend must be told from the entries by its shape alone: "T.. = Timeline
    // support" also starts with three valid flags. TSCA has one flag too many, and TX. has a
    // letter that its column does not know.
    const std::vector<std::string> names = {"abench", "acompressor", "xfade"};
    EXPECT_EQ(parse_filter_listing(without), names);
    std::string with = without;
    // The searched text begins with the entry's leading space, so the dashes land on a line of
    // their own between legend and list.
    with.insert(with.find(" ... abench"), " ------\n");
    EXPECT_EQ(parse_filter_listing(with), names);
}

TEST(EncoderTest, ArgumentsForPlainAndVaapiEncoders) {
    using V = std::vector<std::string>;
    // One frame of generated black goes to the null muxer, so the trial needs no input file and
    // leaves no output.
    EXPECT_EQ(test_encoder_args("h264_nvenc"),
              (V{"-hide_banner", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=30:d=0.1",
                 "-frames:v", "1", "-c:v", "h264_nvenc", "-f", "null", "-"}));
    // A VAAPI encoder takes frames that lie in the device's memory: the device is opened first,
    // and the filter converts to nv12 and uploads.
    EXPECT_EQ(test_encoder_args("h264_vaapi"),
              (V{"-hide_banner", "-v", "error", "-vaapi_device", "/dev/dri/renderD128", "-f", "lavfi", "-i",
                 "color=c=black:s=256x256:r=30:d=0.1", "-frames:v", "1", "-vf", "format=nv12,hwupload", "-c:v",
                 "h264_vaapi", "-f", "null", "-"}));
    EXPECT_TRUE(is_hardware_candidate("av1_qsv"));
    EXPECT_FALSE(is_hardware_candidate("h264_v4l2m2m"));
}

TEST(Detection, RealFfmpegListsItsEncodersAndFilters) {
    Runtime runtime{2};
    AppState state;
    // Hardware candidates may each cost a test encode after the listing, so the limit is above the
    // 60 seconds run() gives by default.
    auto encoders = run(runtime, available_encoders(state), std::chrono::seconds(90));
    EXPECT_NE(std::find(encoders.begin(), encoders.end(), "libx264"), encoders.end());
    EXPECT_NE(std::find(encoders.begin(), encoders.end(), "aac"), encoders.end());
    // Without a graphics device these fail their test encode.
    EXPECT_EQ(std::find(encoders.begin(), encoders.end(), "h264_vaapi"), encoders.end());
    auto filters = run(runtime, available_filters(state));
    for (const char* f : {"xfade", "geq", "lut3d", "loudnorm", "zscale", "abench"})
        EXPECT_NE(std::find(filters.begin(), filters.end(), f), filters.end()) << f;
    // A "=" here would mean that a legend line was taken for a filter.
    EXPECT_EQ(std::find(filters.begin(), filters.end(), "="), filters.end());
}

TEST(Detection, AHangingTestEncodeIsGivenUpAndTheListIsKept) {
    Runtime runtime{2};
    TempDir stand_ins;
    // Lists one software and two hardware encoders, hangs on the nvenc trial and fails every other
    // one. The exec keeps the shell's process id, so the id written to "hung" is that of the
    // sleep.
    write_script(stand_ins / "ffmpeg",
                 "case \"$*\" in\n"
                 "*-encoders*) printf ' V..... = Video\\n ------\\n V....D libx264 x\\n V....D h264_nvenc n\\n V....D h264_qsv q\\n';;\n"
                 "*h264_nvenc*) echo $$ > '" + (stand_ins / "hung") + "'; exec sleep 60;;\n"
                 "*) exit 1;;\nesac");
    SidecarFolder seam(stand_ins.path());
    EXPECT_FALSE(run(runtime, test_encoder("h264_nvenc", 0.5)));
    // On a busy machine the encode can be given up before the stand-in's shell wrote its id; that
    // child was ended before it said anything, and there is nothing more to look for.
    const std::string said = read_file(stand_ins / "hung");
    // The newline is written after the digits, so finding it means that stoi gets a whole number.
    if (said.find('\n') != std::string::npos) {
        pid_t hung = std::stoi(said);
        // Signal 0 still reaches a child that has ended but was not waited for, so this holds only
        // once the child is reaped as well.
        EXPECT_TRUE(eventually([&] { return !process_alive(hung); }));
    }

    // The whole detection: the listing runs once, both callers get the same list.
    AppState state;
    // The first caller runs on a strand of its own while this coroutine makes the second call, so
    // the two can overlap. If the first task gives no value, "none" makes that visible. The lambda
    // and its captures last because run() blocks inside the same full expression.
    auto both = run(runtime, [&]() -> asio::awaitable<std::pair<std::vector<std::string>, std::vector<std::string>>> {
        auto ex = co_await asio::this_coro::executor;
        auto first = spawn_task(asio::make_strand(ex), available_encoders(state));
        auto second = co_await available_encoders(state);
        auto got = co_await first.get();
        co_return std::pair{got.value_or(std::vector<std::string>{"none"}), second};
    }(), std::chrono::seconds(60));
    // The nvenc trial hangs and is given up, the qsv trial exits with 1, and libx264 stays.
    EXPECT_EQ(both.first, (std::vector<std::string>{"libx264"}));
    EXPECT_EQ(both.second, both.first);
}

TEST(Detection, MissingFfmpegGivesEmptyListsForTheRun) {
    Runtime runtime{2};
    AppState state;
    {
        TempDir none;
        SidecarFolder seam(none.path());
        EXPECT_TRUE(run(runtime, available_filters(state)).empty());
    }
    // The real ffmpeg can be found again by now, yet the empty list stands: the failed detection
    // was kept in the state.
    EXPECT_TRUE(run(runtime, available_filters(state)).empty());
}
