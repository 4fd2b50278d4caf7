#include "media/confine.hpp"

#include <functional>
#include <set>

#include "media/runner.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

namespace {

// Pretends, for the life of the object, that the kernel offers another Landlock ABI.
class AbiOverride {
public:
    explicit AbiOverride(int abi) { set_landlock_abi_for_tests(abi); }
    ~AbiOverride() { set_landlock_abi_for_tests(std::nullopt); }
};

// The real kernel's ABI, then the oldest ones a supported system may have: Debian 12's own
// kernel (2, no truncation right) and the first (1, no renames across folders either).
std::vector<int> abis_to_try() {
    std::vector<int> out{landlock_abi()};
    for (int abi : {2, 1})
        if (abi < out.front()) out.push_back(abi);
    return out;
}

int frame_count(const std::string& path) {
    std::string out = sh_output(bin_dir() + "/ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null");
    return out.empty() ? 0 : std::atoi(out.c_str());
}

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// The folders of one export: its work folder, the folder the partial output lives in, and a
// folder outside both that holds what a hostile job would like to read or write.
struct Paths {
    std::string work, outside, partial;
};

class Confined : public ::testing::Test {
protected:
    void SetUp() override {
        if (landlock_abi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    }
    TempDir work, out, outside;
    Runtime runtime{2};
    Paths paths() const { return {.work = work.path(), .outside = outside.path(), .partial = out / "clip.mp4.part"}; }

    // ffmpeg with `job` and the partial output last, confined as an export's child when asked.
    Result<std::string> ffmpeg(std::vector<std::string> job, bool confined) {
        auto command = sidecar_command("ffmpeg");
        EXPECT_TRUE(command.ok());
        std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y"};
        args.insert(args.end(), job.begin(), job.end());
        args.push_back(paths().partial);
        command->args = std::move(args);
        if (confined) command->confinement = ffmpeg_confinement({}, {paths().partial, work.path()});
        return run(runtime, run_command(std::move(command).value()));
    }
};

TEST_F(Confined, AnExportWritesItsPartialOutputWhateverTheKernelsAbi) {
    for (int abi : abis_to_try()) {
        AbiOverride pretend(abi);
        fs::remove(paths().partial);
        auto r = ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=2", "-progress", "pipe:1", "-c:v", "libx264",
                         "-preset", "ultrafast", "-movflags", "+faststart", "-f", "mp4"},
                        true);
        ASSERT_TRUE(r.ok()) << "ABI " << abi << ": " << error_message(r.error());
        EXPECT_NE(r->find("progress=end"), std::string::npos) << "ABI " << abi;
        EXPECT_EQ(frame_count(paths().partial), 50) << "ABI " << abi;
    }
}

TEST_F(Confined, JobsThatReachOutsideTheirFoldersAreStoppedByTheKernel) {
    make_silent_video(outside / "secret.mp4");
    write_file(outside / "control.json", "{\"token\": \"do not show\"}\n");
    // A Photoshop curves file: version 4, one curve of two points.
    write_file(outside / "curves.acv", std::string("\x00\x04\x00\x01\x00\x02\x00\x00\x00\x00\x00\xff\x00\xff", 14));
    ffmpeg_make("-f lavfi -i color=c=red:s=16x16:d=0.04 -vf palettegen -frames:v 1 '" + (work / "palette.png") + "'");
    // A side file with an innocent name whose text is a playlist pointing outside.
    write_file(work / "x.cube", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n" + (outside / "secret.mp4") +
                                    "\n#EXT-X-ENDLIST\n");
    const std::set<std::string> outside_before = entries(outside.path());
    const std::string lavfi = "testsrc=s=160x90:r=25:d=1";

    struct Bypass {
        std::string name;
        std::vector<std::string> job;
        // Whether the run wrote or read outside, from its outcome and what it left behind.
        std::function<bool(const Result<std::string>& run)> reached_outside;
    };
    const Bypass bypasses[] = {
        {"a curves plot written outside",
         {"-f", "lavfi", "-i", lavfi, "-vf", "curves=plot=" + (outside / "plot.txt"), "-f", "mp4"},
         [&](const auto&) { return fs::exists(outside / "plot.txt"); }},
        {"a palette debug dump written outside",
         {"-f", "lavfi", "-i", lavfi, "-i", work / "palette.png", "-lavfi",
          "[0:v][1:v]paletteuse=debug_kdtree=" + (outside / "kdtree.dot"), "-f", "mp4"},
         [&](const auto&) { return fs::exists(outside / "kdtree.dot"); }},
        {"a curves file outside named by position",
         {"-f", "lavfi", "-i", lavfi, "-vf", "curves=none::::::" + (outside / "curves.acv"), "-f", "mp4"},
         [&](const auto& run) { return run.ok(); }},
        {"a playlist named like a LUT that points at media outside",
         {"-i", work / "x.cube", "-c", "copy", "-f", "mp4"},
         [&](const auto& run) { return run.ok() && frame_count(paths().partial) > 0; }},
        // This ffmpeg does not take a .json file for ANSI art by itself, but it does open it to
        // look: a failure other than the refusal means the file was read.
        {"a text file outside opened as ANSI art",
         {"-c:v", "ansi", "-i", outside / "control.json", "-f", "mp4"},
         [&](const auto& run) { return run.ok() || run.error().text.find("Permission denied") == std::string::npos; }},
        {"a text file outside read as ANSI art",
         {"-f", "tty", "-c:v", "ansi", "-i", outside / "control.json", "-f", "mp4"},
         [&](const auto& run) { return run.ok() && frame_count(paths().partial) > 0; }},
    };
    for (const auto& b : bypasses) {
        // Unconfined, each job really does reach outside; this is what the kernel has to stop.
        auto free_run = ffmpeg(b.job, false);
        EXPECT_TRUE(b.reached_outside(free_run)) << b.name << " (unconfined)";
        for (const auto& e : entries(outside.path()))
            if (!outside_before.count(e)) fs::remove(outside / e);

        for (int abi : abis_to_try()) {
            AbiOverride pretend(abi);
            fs::remove(paths().partial);
            auto r = ffmpeg(b.job, true);
            EXPECT_FALSE(b.reached_outside(r)) << b.name << ", ABI " << abi;
            // ffmpeg itself ran: a refusal shows as its own failure, not as a failed start.
            if (!r.ok()) {
                EXPECT_EQ(r.error().kind, ErrorKind::ffmpeg) << b.name << ", ABI " << abi;
            }
            EXPECT_EQ(entries(outside.path()), outside_before) << b.name << ", ABI " << abi;
        }
    }
}

TEST_F(Confined, AFailedStartIsReportedAsSuchNotAsAnExit) {
    write_file(work / "not-a-program", "plain text");
    ::chmod((work / "not-a-program").c_str(), 0644);
    // The kernel opens a script's interpreter, and the confinement does not let it run a shell.
    write_script(work / "script", "exit 0");
    struct Case {
        std::string program;
        AppError error;
    };
    const Case cases[] = {
        {work / "missing", AppError::not_found()},
        {work / "not-a-program", AppError::io("permission denied")},
        {work / "script", AppError::io("permission denied")},
    };
    const std::size_t live_before = live_children();
    for (const auto& c : cases) {
        ChildCommand command{.program = c.program, .args = {}, .confinement = ffmpeg_confinement({}, {})};
        auto r = run(runtime, run_command(command));
        ASSERT_FALSE(r.ok()) << c.program;
        EXPECT_EQ(r.error(), c.error) << c.program;
        EXPECT_EQ(live_children(), live_before) << c.program;
    }
}

TEST_F(Confined, ADroppedChildIsKilledAndReaped) {
    auto command = sidecar_command("ffmpeg");
    ASSERT_TRUE(command.ok());
    // Endless: a test pattern without a duration, thrown away as it is made.
    command->args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc", "-f", "null", "-"};
    command->confinement = ffmpeg_confinement({}, {});
    const std::size_t live_before = live_children();
    pid_t pid = run(runtime, [&]() -> asio::awaitable<pid_t> {
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::spawn(ex, command.value());
        EXPECT_TRUE(child.ok());
        if (!child.ok()) co_return -1;
        co_return child.value()->pid();
    }());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
    EXPECT_TRUE(eventually([&] { return live_children() == live_before; }));
}

TEST_F(Confined, AChildGetsTheNullDeviceAsInputItsOwnGroupAndNoOtherDescriptor) {
    // A shell stand-in, allowed to run the system's programs and read /proc.
    write_script(work / "ffmpeg", "readlink /proc/$$/fd/0; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; "
                                  "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ && echo leader");
    SidecarFolder seam(work.path());
    auto command = sidecar_command("ffmpeg");
    ASSERT_TRUE(command.ok());
    Confinement confinement = ffmpeg_confinement({"/proc"}, {});
    confinement.execute.push_back("/usr/bin");
    confinement.execute.push_back("/bin");
    command->confinement = confinement;
    auto r = run(runtime, run_command(command.value()));
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    EXPECT_EQ(r.value(), "/dev/null\n0 1 2 3 \nleader\n");
}

TEST(ConfineRules, WriteTargetsAreMadeBeforehandAndNeverFollowALink) {
    if (landlock_abi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "linked-folder");
    write_file(dir / "target", "");
    fs::create_symlink(dir / "target", dir / "linked-file");
    struct Case {
        std::string name;
        Confinement confinement;
        bool ok;
    };
    const Case cases[] = {
        {"a missing file to write", {.write_files = {dir / "new.part"}}, true},
        {"a missing folder to write", {.write_folders = {dir / "frames/partial"}}, true},
        {"a missing file to read", {.read = {dir / "absent"}}, true},
        {"a link as the file to write", {.write_files = {dir / "linked-file"}}, false},
        {"a link as the folder to write", {.write_folders = {dir / "linked-folder"}}, false},
        {"a folder as the file to write", {.write_files = {dir / "real"}}, false},
    };
    for (const auto& c : cases) {
        auto r = build_ruleset(c.confinement, landlock_abi());
        EXPECT_EQ(r.ok(), c.ok) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "new.part"));
    EXPECT_EQ(fs::file_size(dir / "new.part"), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "frames/partial"));
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(ConfineLog, WithoutLandlockChildrenRunAsBeforeAndTheLogSaysSoOnce) {
    TempDir dir, outside;
    write_script(dir / "ffmpeg", "echo ran >> '" + (outside / "trace") + "'");
    SidecarFolder seam(dir.path());
    AbiOverride none(0);
    Runtime runtime{2};
    auto command = sidecar_command("ffmpeg");
    ASSERT_TRUE(command.ok());
    command->confinement = ffmpeg_confinement({}, {});
    ::testing::internal::CaptureStderr();
    auto first = run(runtime, run_command(command.value()));
    auto second = run(runtime, run_command(command.value()));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.ok());
    EXPECT_TRUE(second.ok());
    EXPECT_EQ(read_file(outside / "trace"), "ran\nran\n");
    const std::string line = "Mirvane: this kernel offers no Landlock, so ffmpeg runs without file confinement\n";
    EXPECT_EQ(log, line);
}

}  // namespace
