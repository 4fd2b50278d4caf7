/*
 * Checks the making of smaller video copies for editing, from the choice of encoder to the files
 * left in the cache. After the pure argument tests, the Proxies fixture runs make_proxy with hooks
 * that record progress and ready events. Scripted ffmpeg programs make runs fail, linger or write
 * half a file, while the real ffprobe is linked beside them because lookup covers one folder. The
 * recurring rule is that the proxy folder ends with finished copies, and that partial files go
 * unless another run still holds them.
 */
#include "media/proxy.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <mutex>

#include <asio/experimental/awaitable_operators.hpp>

#include "media/spawned.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

// The order of preference decides, not the order of the list: h264_nvenc wins although libx264
// stands before it. mpeg4 is also the answer to an empty list.
TEST(ProxyEncoder, PrefersHardwareH264ThenSoftwareThenMpeg4) {
    using V = std::vector<std::string>;
    struct Case { V available; const char* chosen; };
    const Case cases[] = {
        {{"libx264", "h264_nvenc"}, "h264_nvenc"},
        {{"aac", "libx264"}, "libx264"},
        {{"libopenh264"}, "libopenh264"},
        {{"aac", "mpeg4"}, "mpeg4"},
        {{}, "mpeg4"},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_proxy_encoder(c.available), c.chosen);
}

TEST(ProxyArgs, QualityByEncoder) {
    using V = std::vector<std::string>;
    // Cuts out the arguments between the encoder's name and "-g", which are the quality settings.
    // Both marks have to be in the list for the range to be valid.
    auto quality = [](const std::string& encoder) {
        auto a = proxy_args("/in", "/out", encoder);
        auto from = std::find(a.begin(), a.end(), encoder) + 1;
        auto to = std::find(a.begin(), a.end(), "-g");
        return V(from, to);
    };
    EXPECT_EQ(quality("mpeg4"), (V{"-q:v", "4"}));
    EXPECT_EQ(quality("libx264"), (V{"-preset", "veryfast", "-crf", "23", "-tune", "fastdecode"}));
    EXPECT_EQ(quality("h264_nvenc"), (V{"-b:v", "6M"}));
    // The question mark in 0:a:0? makes the sound optional, so silent videos can be converted too.
    // -g 15 sets a key frame at least every 15 frames, +faststart moves the index to the front of
    // the file, and -progress pipe:1 sends the progress lines to standard output.
    EXPECT_EQ(proxy_args("/in", "/out", "mpeg4"),
              (V{"-hide_banner", "-v", "error", "-y", "-i", "/in", "-map", "0:v:0", "-map", "0:a:0?", "-vf",
                 "scale=-2:'min(720,ih)',format=yuv420p", "-c:v", "mpeg4", "-q:v", "4", "-g", "15", "-c:a", "aac",
                 "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "/out"}));
}

namespace {

// Collects what the hooks report. The hooks keep a pointer to this object, so it has to outlive
// the runs that use them.
struct Progress {
    std::mutex lock;
    std::vector<double> fractions;
    std::vector<std::vector<std::string>> members;
    // Without a list for the ready names, the ready hook is left unset.
    ProxyHooks hooks(std::vector<std::string>* ready = nullptr) {
        ProxyHooks h;
        h.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            if (name != "proxy-progress") return;
            // Events can arrive on a thread of the runtime, so both lists are changed under the
            // lock and stay the same length.
            std::lock_guard guard(lock);
            fractions.push_back(payload["fraction"].get<double>());
            members.push_back(member_names(payload));
        };
        if (ready) h.ready = [ready](const std::string& name) { ready->push_back(name); };
        return h;
    }
};

}  // namespace

class Proxies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        make_video(*dir / "clip.mp4", 2, "320x240");
        make_silent_video(*dir / "mute.mp4");
        make_wav(*dir / "tone.wav");
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    Runtime runtime{2};
};
TempDir* Proxies::dir = nullptr;

TEST_F(Proxies, MadeOnceWithProgressAndReused) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    Progress progress;
    std::vector<std::string> ready;
    // Two seconds of real video are converted here, so the progress comes from an actual ffmpeg
    // run.
    auto r = run(runtime, make_proxy(runtime, *state, progress.hooks(&ready), "a_1", root / "clip.mp4"));
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    // The name is made from the file's fingerprint and does not contain the asset id.
    EXPECT_EQ(r.value(), state->cache_dir + "/proxies/" + file_fingerprint_hex(root / "clip.mp4") + ".mp4");
    EXPECT_TRUE(fs::is_regular_file(r.value()));
    // Exactly one entry: the finished copy, with no partial file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(state->cache_dir + "/proxies"), fs::directory_iterator()), 1);
    ASSERT_FALSE(progress.fractions.empty());
    EXPECT_EQ(progress.fractions.back(), 1.0);
    // Reports must be at least a hundredth apart, which keeps a long conversion from flooding the
    // listener. The 1e-9 allows for rounding in the sum.
    for (std::size_t i = 1; i < progress.fractions.size(); ++i)
        EXPECT_GE(progress.fractions[i], progress.fractions[i - 1] + 0.01 - 1e-9);
    EXPECT_EQ(ready, (std::vector<std::string>{"clip.mp4"}));
    for (const auto& names : progress.members) EXPECT_EQ(names, (std::vector<std::string>{"assetId", "fraction"}));

    // The copy is 240 lines high (never enlarged), and the second request runs no ffmpeg.
    std::string height = sh_output(bin_dir() + "/ffprobe -v error -select_streams v:0 -show_entries stream=height -of csv=p=0 '" +
                                   r.value() + "'");
    EXPECT_EQ(height, "240\n");
    TempDir stand_ins;
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    // Any conversion would now fail, so a successful answer must come from the existing copy. The
    // request uses another asset id to show that the copy belongs to the file's content.
    write_script(stand_ins / "ffmpeg", "exit 1");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    auto again = run(runtime, make_proxy(runtime, *state, progress.hooks(), "a_2", root / "clip.mp4"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), r.value());
}

TEST_F(Proxies, OnlyVideosAndFailuresLeaveNothing) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "tone.wav", root / "tone.wav");
    fs::copy_file(*dir / "mute.mp4", root / "mute.mp4");
    Progress progress;
    // The kind is checked with the real programs still in place, so this refusal is not caused by
    // a failing ffmpeg.
    auto sound = run(runtime, make_proxy(runtime, *state, progress.hooks(), "a", root / "tone.wav"));
    EXPECT_EQ(sound.error(), AppError::invalid("Only videos need an optimised copy."));
    TempDir stand_ins;
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    // The question about encoders is answered with an empty list, which leads to mpeg4. For a
    // conversion, the empty loop leaves the last argument, the output path, in "last"; the script
    // writes there and then fails, and its line on standard error becomes the error message.
    write_script(stand_ins / "ffmpeg", "case \"$*\" in *-encoders*) exit 0;; esac\nfor last; do :; done\n"
                                       "echo partial > \"$last\"; echo 'Conversion failed!' >&2; exit 1");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    auto failed = run(runtime, make_proxy(runtime, *state, progress.hooks(), "b", root / "mute.mp4"));
    EXPECT_EQ(failed.error(), AppError::ffmpeg("Conversion failed!"));
    // The folder exists but is empty, so the partial output of the failed run was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(state->cache_dir + "/proxies"), fs::directory_iterator()), 0);
}

TEST_F(Proxies, ANewerRequestSupersedesTheRunningOneWithoutTouchingItsWork) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "clip.mp4", root / "clip.mp4");
    TempDir stand_ins;
    // Questions about encoders and calls that mention lavfi go straight to the real ffmpeg. Among
    // the conversions, mkdir succeeds just once, so the first one lingers for up to 60 seconds and
    // later ones do real work. The folder it makes also serves as the signal awaited below.
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    // The first run lingers; the second one runs the real ffmpeg.
    write_script(stand_ins / "ffmpeg", "case \"$*\" in *-encoders*|*lavfi*) exec '" + bin_dir() + "/ffmpeg' \"$@\";; esac\n"
                                       "if mkdir '" + (stand_ins / "first") + "' 2>/dev/null; then echo progress=continue; exec sleep 60; fi\n"
                                       "exec '" + bin_dir() + "/ffmpeg' \"$@\"");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    Progress progress;
    auto results = run(runtime, [&]() -> asio::awaitable<std::pair<Result<std::string>, Result<std::string>>> {
        auto ex = co_await asio::this_coro::executor;
        // Spawned on its own strand, so it goes on while this coroutine waits and later starts the
        // second request.
        auto first = spawn_task(asio::make_strand(ex), make_proxy(runtime, *state, progress.hooks(), "a_1", root / "clip.mp4"));
        // Let the first run reach its child before the second registers.
        while (!fs::exists(stand_ins / "first")) {
            asio::steady_timer t(ex, std::chrono::milliseconds(20));
            co_await t.async_wait(asio::use_awaitable);
        }
        // The same asset id is what makes this request replace the first. It works on the same
        // file, so both runs aim at the same finished name.
        auto second = co_await make_proxy(runtime, *state, progress.hooks(), "a_1", root / "clip.mp4");
        auto first_result = co_await first.get();
        // If the first task delivered nothing, an unlikely error takes its place and the check for
        // cancellation fails clearly.
        co_return std::pair{first_result.value_or(Result<std::string>(AppError::io("lost"))), std::move(second)};
    }(), std::chrono::seconds(120));
    EXPECT_EQ(results.first.error(), AppError::cancelled());
    ASSERT_TRUE(results.second.ok()) << error_message(results.second.error());
    EXPECT_TRUE(fs::is_regular_file(results.second.value()));
    // The cancelled run took its own partial file with it and left the newer run's copy alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(state->cache_dir + "/proxies"), fs::directory_iterator()), 1);
}

namespace {

// Accepts a folder that does not exist yet and then returns an empty list. Sorting makes the
// result comparable with a fixed list.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(Proxies, PartialFilesLeftByEndedRunsGoWhenTheNextRunStarts) {
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "mute.mp4", root / "mute.mp4");
    const std::string hash = file_fingerprint_hex(root / "mute.mp4");
    const std::string folder = state->cache_dir + "/proxies";
    // Made by hand because no proxy has been requested yet in this new cache.
    fs::create_directories(folder);
    // Two left by runs whose process ended, one of a run still going (it holds its lock), and one
    // of another file.
    const std::string live = hash + "-0123456789abcdef0123456789abcdef.part.mp4";
    // The first two belong to this source and are unlocked, one with a run id in its name and one
    // without. The third will be locked, and the last starts with another hash.
    for (const std::string& name : {hash + "-fedcba9876543210fedcba9876543210.part.mp4", hash + ".part.mp4", live,
                                    std::string(64, 'e') + "-00000000000000000000000000000000.part.mp4"})
        write_file(folder + "/" + name, "partial");
    int held = ::open((folder + "/" + live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock belongs to this open file, so code that opens the file anew cannot take it, even
    // within the same process. The descriptor must stay open until the run has ended, as closing
    // it gives up the lock.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    TempDir stand_ins;
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    // The conversion fails at once without writing, so what remains in the folder shows the
    // cleaning alone.
    write_script(stand_ins / "ffmpeg", "case \"$*\" in *-encoders*) exit 0;; esac\nexit 1");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    Progress progress;
    auto failed = run(runtime, make_proxy(runtime, *state, progress.hooks(), "a", root / "mute.mp4"));
    EXPECT_EQ(failed.error().kind, ErrorKind::ffmpeg);
    ::close(held);
    // The locked file and the one with the other hash survive. The latter is unlocked, so cleaning
    // must be limited to names that carry the requested file's hash.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{live, std::string(64, 'e') + "-00000000000000000000000000000000.part.mp4"}));
}

TEST_F(Proxies, ADroppedRunLeavesNoPartialFileAndNoChild) {
    using namespace asio::experimental::awaitable_operators;
    TempDir root;
    auto state = state_in(root.path());
    fs::copy_file(*dir / "mute.mp4", root / "mute.mp4");
    TempDir stand_ins;
    fs::create_symlink(bin_dir() + "/ffprobe", stand_ins / "ffprobe");
    // Writes into its partial file, then lingers.
    write_script(stand_ins / "ffmpeg", "case \"$*\" in *-encoders*) exit 0;; esac\nfor last; do :; done\n"
                                       "echo partial > \"$last\"; echo progress=continue; exec sleep 60");
    SidecarFolder seam(stand_ins.path());
    Unconfined unconfined;
    const std::string folder = state->cache_dir + "/proxies";
    // An empty partial file does not count, because the test is about a child that has already
    // written. Before the folder exists, the list of names is simply empty.
    auto partial_written = [&] {
        for (const auto& name : names_in(folder))
            if (name.ends_with(".part.mp4") && fs::file_size(folder + "/" + name) > 0) return true;
        return false;
    };
    Progress progress;
    // The command is dropped as soon as its child has written into the partial file.
    auto dropped = run(runtime, [&]() -> asio::awaitable<bool> {
        auto ex = co_await asio::this_coro::executor;
        // Looks every 20 milliseconds and returns once the child has written, which ends the race
        // below.
        auto watch = [&]() -> asio::awaitable<void> {
            while (!partial_written()) {
                asio::steady_timer t(ex, std::chrono::milliseconds(20));
                co_await t.async_wait(asio::use_awaitable);
            }
        };
        // The operator cancels the side that has not finished. The child sleeps for 60 seconds, so
        // the watcher wins, make_proxy is cancelled in mid-run, and index 1 confirms it.
        auto raced = co_await (make_proxy(runtime, *state, progress.hooks(), "a", root / "mute.mp4") || watch());
        co_return raced.index() == 1;
    }(), std::chrono::seconds(120));
    EXPECT_TRUE(dropped);
    // The end of a killed child may be noticed a little later, so the count is polled instead of
    // read once.
    EXPECT_TRUE(eventually([] { return live_children() == 0; }));
    // Empty means that cancellation removed the partial file as well, just as an ordinary failure
    // does.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}
