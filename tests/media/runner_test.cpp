#include "media/runner.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(FailureText, IsTheLastNonEmptyStderrLine) {
    struct Case { std::string stderr_bytes; std::string reason; };
    const std::string long_line(250, 'x');
    // 210 two-byte characters make 420 bytes, and the expected text keeps 200 of them, 400 bytes:
    // the limit counts characters, so no character is cut in half.
    std::string multibyte;
    for (int i = 0; i < 210; ++i) multibyte += "\xC3\xA9";  // é
    std::string cut_multibyte;
    for (int i = 0; i < 200; ++i) cut_multibyte += "\xC3\xA9";
    // A line of white space counts as empty, and the chosen line is trimmed. In the last case the
    // byte FF is not valid UTF-8 and becomes the replacement character, EF BF BD.
    const Case cases[] = {
        {"", "it gave no reason"},
        {"\n\n  \r\n\t\n", "it gave no reason"},
        {"first\nsecond line\n", "second line"},
        {"ok\r\nbad input: no such codec\r\n\r\n\r\n", "bad input: no such codec"},
        {"  padded reason  \n", "padded reason"},
        {long_line, std::string(200, 'x')},
        {multibyte, cut_multibyte},
        {"broken \xFF byte\n", "broken \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(sidecar_failure_message(c.stderr_bytes), c.reason) << c.stderr_bytes;
}

TEST(Sidecar, IsFoundBesideTheExecutableOnly) {
    TempDir dir;
    {
        SidecarFolder seam(dir.path());
        auto missing = sidecar_command("ffprobe");
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), AppError::ffmpeg_missing());
        // A folder in the program's place counts as missing too.
        fs::create_directory(dir / "ffmpeg");
        EXPECT_EQ(sidecar_command("ffmpeg").error(), AppError::ffmpeg_missing());
    }
    // The seam ended with the block above, so this lookup goes back to the real folder.
    auto real = sidecar_command("ffmpeg");
    ASSERT_TRUE(real.ok());
    // canonical resolves symbolic links, so the expected path still matches when the build folder
    // is reached through one.
    EXPECT_EQ(real->program, fs::canonical(bin_dir()).string() + "/ffmpeg");
}

// Each test gets its own folder and Runtime. The Runtime is declared last and so is destroyed
// first, while the folder it may have run programs from still exists.
class StandIns : public ::testing::Test {
protected:
    TempDir dir;
    Runtime runtime{2};
    // Writes the script, then blocks until the run is over, so the seam outlives the lookup and
    // the whole run. A second call in one test overwrites the first script.
    Result<std::string> run_stand_in(const std::string& body, std::vector<std::string> args = {}) {
        write_script(dir / "ffmpeg", body);
        SidecarFolder seam(dir.path());
        return run(runtime, run_sidecar("ffmpeg", std::move(args)));
    }
};

TEST_F(StandIns, SuccessAnswersStandardOutputAndDropsStandardError) {
    auto r = run_stand_in("echo noise >&2; printf 'out:%s' \"$*\"", {"a b", "c"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "out:a b c");
}

TEST_F(StandIns, NonZeroExitGivesTheLastStderrLine) {
    auto r = run_stand_in("echo progress >&2; echo 'Invalid data found when processing input' >&2; exit 1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::ffmpeg("Invalid data found when processing input"));
    // The error holds the bare reason; the sentence around it is added when the message is made.
    EXPECT_EQ(error_message(r.error()), "The video engine stopped: Invalid data found when processing input");
}

TEST_F(StandIns, SilentFailureGaveNoReason) {
    auto r = run_stand_in("printf '\\n\\n' >&2; exit 3");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::ffmpeg("it gave no reason"));
}

TEST_F(StandIns, DeathBySignalIsAFailure) {
    // The shell kills itself, so there is no exit code to read, yet the reason still comes from
    // its last line on standard error.
    auto r = run_stand_in("echo 'about to die' >&2; kill -9 $$");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::ffmpeg("about to die"));
}

// One stream is written by a background job while the other is written in front. A reader that
// drained one pipe to its end before touching the other would leave a writer blocked, and the
// script's wait would never return.
TEST_F(StandIns, LargeOutputOnBothPipesNeverStalls) {
    // Far more than a pipe holds, on both streams at once.
    auto r = run_stand_in("head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().size(), 3000000u);
}

TEST_F(StandIns, StandardInputIsTheNullDeviceAndNoOtherDescriptorLeaks) {
    // Descriptors of a program the child starts: 0, 1, 2 and the one ls opens for the listing.
    auto r = run_stand_in("readlink /proc/$$/fd/0; ls /proc/self/fd | sort -n | tr '\\n' ' '");
    ASSERT_TRUE(r.ok());
    // The first line is the shell's own standard input. In the listing, 3 is the folder ls is
    // reading; a descriptor inherited from the test program would add another number.
    EXPECT_EQ(r.value(), "/dev/null\n0 1 2 3 ");
}

TEST_F(StandIns, AFailedExecIsASpawnErrorNotAnExit) {
    // The file is found by name but has no execute bit, so exec refuses it. The error must be the
    // io one, not the ffmpeg one that a failed run gives.
    write_file(dir / "ffmpeg", "not a program");
    ::chmod((dir / "ffmpeg").c_str(), 0644);
    SidecarFolder seam(dir.path());
    auto r = run(runtime, run_sidecar("ffmpeg", {}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::io("permission denied"));
}

TEST_F(StandIns, ADroppedRunLeavesNoChildBehind) {
    using namespace asio::experimental::awaitable_operators;
    // exec makes sleep take over the shell's process, so the id written is that of the process
    // that has to disappear.
    write_script(dir / "ffmpeg", "echo $$ > '" + (dir / "pid") + "'; exec sleep 30");
    SidecarFolder seam(dir.path());
    // The run is dropped once its child has written its id: after a fixed delay instead, a busy
    // machine could drop it before the shell had written anything, leaving no id to look for.
    auto raced = run(runtime, [&]() -> asio::awaitable<std::size_t> {
        auto ex = co_await asio::this_coro::executor;
        auto child_said_its_id = [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(ex);
            // The shell creates the file before echo fills it. Waiting for the newline, which is
            // written last, ensures the id is complete.
            while (read_file(dir / "pid").find('\n') == std::string::npos) {
                timer.expires_after(std::chrono::milliseconds(10));
                co_await timer.async_wait(asio::use_awaitable);
            }
        };
        // The operator cancels the side still running once the other finishes. Index 1 is the
        // second operand, so the run was dropped while its child slept.
        auto r = co_await (run_sidecar("ffmpeg", {}) || child_said_its_id());
        co_return r.index();
    }());
    EXPECT_EQ(raced, 1u);
    pid_t pid = std::stoi(read_file(dir / "pid"));
    // Gone, and reaped: a zombie would still answer kill(pid, 0).
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
}

TEST_F(StandIns, KillAllChildrenEndsRunningChildren) {
    write_script(dir / "ffmpeg", "exec sleep 30");
    SidecarFolder seam(dir.path());
    auto r = run(runtime, [&]() -> asio::awaitable<Result<ExitStatus>> {
        auto command = sidecar_command("ffmpeg");
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::spawn(ex, command.value());
        kill_all_children();
        // The kill only sends the signal; waiting afterwards collects the child and its status.
        co_return co_await child.value()->wait();
    }());
    ASSERT_TRUE(r.ok());
    // When exited is false, code holds the number of the signal instead of an exit code.
    EXPECT_FALSE(r->exited);
    EXPECT_EQ(r->code, SIGKILL);
}

TEST_F(StandIns, NicenessIsLoweredForBackgroundRuns) {
    write_script(dir / "ffmpeg", "exec sleep 30");
    SidecarFolder seam(dir.path());
    auto nice = run(runtime, [&]() -> asio::awaitable<std::string> {
        auto command = sidecar_command("ffmpeg");
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::spawn(ex, command.value(),
                                  ChildOptions{.out = Stdio::pipe, .err = Stdio::pipe, .niceness = 10});
        // The file is read as soon as spawn returns, so the niceness must be in place by then, and
        // the sleeping child keeps its entry there to read.
        auto stat = read_file("/proc/" + std::to_string(child.value()->pid()) + "/stat");
        co_return stat;
    }());
    // Field 19 of /proc/<pid>/stat is the niceness.
    std::istringstream fields(nice.substr(nice.rfind(')') + 2));
    std::string field;
    // Field 2, the program name, may itself hold spaces or brackets, so reading starts after the
    // last bracket, at field 3. Seventeen reads, 3 to 19, leave field 19 in the string.
    for (int i = 3; i <= 19; ++i) fields >> field;
    EXPECT_EQ(field, "10");
}

TEST(StderrTail, KeepsTheLast4096Bytes) {
    TempDir dir;
    Runtime runtime{2};
    // The script writes 10000 letters and then END, 10003 bytes in all, so the tail should be 4093
    // letters followed by END.
    write_script(dir / "ffmpeg", "head -c 10000 /dev/zero | tr '\\0' a >&2; printf END >&2");
    SidecarFolder seam(dir.path());
    auto tail = run(runtime, [&]() -> asio::awaitable<std::string> {
        auto command = sidecar_command("ffmpeg");
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::spawn(ex, command.value());
        // Standard error is read before the wait: a child with more to write than a pipe holds
        // could not exit until someone read it.
        auto t = co_await stderr_tail(*child.value()->err());
        (void)co_await child.value()->wait();
        co_return t;
    }());
    EXPECT_EQ(tail.size(), 4096u);
    EXPECT_EQ(tail.substr(tail.size() - 4), "aEND");
}
