/*
 * Runs whole exports through run_export and checks what they leave behind: the output, the
 * partial, the script file, the events and the notices. World builds a temporary tree with its own
 * AppState and Runtime; its job() makes a valid job, a test alters it, and start() or run()
 * carries it through a coroutine to a future. By default a shell script plays ffmpeg and follows
 * the file "mode", which has to be written before the export starts. Tests that need the real
 * ffmpeg switch the sidecar folder and the confinement back after World has set them.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <asio.hpp>

#include "export/run.hpp"
#include "core/jobs.hpp"
#include "media/confine.hpp"
#include "media/runner.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "support/wait.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in ffmpeg: answers -version like Debian's 5.1, records its arguments, and behaves as
// the file "mode" beside it says.
constexpr const char* fake_ffmpeg = R"SH(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = "-version" ]; then
  # Mode "held": the version answer waits for the file "go", so a test can act while the checks run.
  if [ "$(cat "$here/mode")" = "held" ]; then : > "$here/asked"; while [ ! -e "$here/go" ]; do sleep 0.05; done; fi
  echo "ffmpeg version 5.1.9-0+deb12u1 Copyright"; exit 0
fi
for last; do :; done
printf '%s\n' "$@" > "$here/args.txt"
case $(cat "$here/mode") in
  ok)
    printf 'frame=1\nout_time_us=1000000\nspeed=2.0x\nprogress=continue\n'
    printf 'out_time_ms=2000000\nspeed=0.005x\nprogress=continue\n'
    printf 'out_time_us=4000000\nspeed=2x\nprogress=end\n'
    echo data > "$last"; exit 0;;
  sequence)
    for n in 1 2 3; do echo frame > "$(printf "$last" $n)"; done
    printf 'progress=end\n'; exit 0;;
  fail)
    printf 'first line\nError while filtering: Invalid argument  \n   \n' >&2; echo partial > "$last"; exit 1;;
  silent)
    exit 3;;
  hang)
    echo partial > "$last"; printf 'out_time_us=500000\nspeed=1x\nprogress=continue\n'; exec sleep 30;;
esac
)SH";

// One export environment per test. The paths, the state and the recorded events belong to it, but
// the sidecar folder and the Landlock setting are shared by the whole process, so the destructor
// has to put them back for the next test.
struct World {
    std::string root, cache, projects, bin;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    // Guards events and notices, which the hooks fill while an export runs. A test that looks at
    // them during a run takes it; once the export's future is ready they are read without it.
    std::mutex lock;
    std::vector<nlohmann::ordered_json> events;
    std::vector<JobDone> notices;
    Runtime runtime{2, 2};

    World() {
        std::string pattern = (fs::temp_directory_path() / "mirvane-run-XXXXXX").string();
        // Links in the temporary path are resolved here, so the paths that tests build from root
        // and compare with results are already in their final form.
        root = fs::canonical(::mkdtemp(pattern.data())).string();
        cache = root + "/cache";
        projects = root + "/projects";
        bin = root + "/bin";
        for (const auto& d : {cache, projects, bin}) fs::create_directories(d);
        state->cache_dir = cache;
        state->projects_dir = projects;
        state->data_dir = root + "/data";
        // Only the cache and the projects are in scope. The data folder is left out, and tests
        // that need it in scope add it themselves.
        scope_add_root(state->scope, cache);
        scope_add_root(state->scope, projects);
        std::ofstream(bin + "/ffmpeg") << fake_ffmpeg;
        // A file made by ofstream has no execute permission. The temporary stream above is closed
        // at the end of its statement, so the script is complete before anything starts it.
        fs::permissions(bin + "/ffmpeg", fs::perms::owner_all);
        std::ofstream(projects + "/in.mp4") << "media";
        media::set_sidecar_folder_for_tests(bin);
        // The stand-in is a shell script that runs other programs, which a confined child may not
        // start; the confinement itself is tried with the real ffmpeg below.
        media::set_landlock_abi_for_tests(0);
    }
    // The runtime stops first: exports still going hold a pointer to this World and use the
    // folders under root, so neither may go away before them.
    ~World() {
        runtime.stop();
        media::set_landlock_abi_for_tests(std::nullopt);
        media::set_sidecar_folder_for_tests(std::nullopt);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The script reads this file at each call, so the mode can change between the version question
    // and the run itself.
    void mode(const std::string& m) { std::ofstream(bin + "/mode") << m; }
    // The name comes from the number of events so far: 0w before the first export, a higher number
    // after each one, since every export reports at least one event. Two calls without an export
    // between them give the same folder. The count is read without the lock, so call this only
    // when no export is running.
    std::string work() {
        std::string w = cache + "/export-tmp/" + std::to_string(events.size()) + "w";
        fs::create_directories(w);
        return w;
    }
    // Builds a job that passes the checks. Tests change it by position, so the order of the
    // arguments matters: index 7 is the first -i, 9 and 10 are the filter script pair, the last
    // but one is the format and the last is the output.
    FfmpegJob job(const std::string& output, const std::string& work) {
        FfmpegJob j;
        j.output = output;
        j.duration = 4;
        j.filter_script = "[0:v]scale=w=2:h=2[v]";
        std::string lut = "LUT_3D_SIZE 2\n";
        // A 3D table of size 2 needs 2 x 2 x 2 = 8 rows; the file's text has to be a well-formed
        // table for the job to be accepted.
        for (int i = 0; i < 8; ++i) lut += "0 0 0\n";
        j.files = std::vector<JobFile>{{.name = "grade-0-3d.cube", .text = lut}};
        j.args = {"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y",
                  "-i", projects + "/in.mp4", "-/filter_complex", work + "/filter.txt", "-map", "[v]",
                  "-f", "mp4", output};
        return j;
    }
    // Starts an export on the runtime's threads and returns at once. With unchecked set, the job
    // goes through run_export_unchecked_for_tests, which leaves out the argument checks.
    std::future<Result<std::string>> start(std::string id, FfmpegJob job, std::optional<std::string> temp,
                                           bool unchecked = false) {
        ExportHooks hooks;
        hooks.progress = [this](nlohmann::ordered_json p) {
            std::lock_guard g(lock);
            events.push_back(std::move(p));
        };
        hooks.notify = [this](const JobDone& kind) {
            std::lock_guard g(lock);
            notices.push_back(kind);
        };
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        // The lambda captures nothing and takes all it needs as parameters. Parameters are moved
        // into the coroutine's frame, while captures would live in the lambda object, which is
        // gone after this statement although the coroutine still runs.
        asio::co_spawn(runtime.io(),
                       [](World* w, ExportHooks h, std::string id, FfmpegJob job, std::optional<std::string> temp,
                          std::shared_ptr<std::promise<Result<std::string>>> p, bool unchecked) -> asio::awaitable<void> {
                           if (unchecked)
                               p->set_value(co_await run_export_unchecked_for_tests(
                                   w->runtime, *w->state, std::move(h), std::move(id), std::move(job), std::move(temp)));
                           else
                               p->set_value(co_await run_export(w->runtime, *w->state, std::move(h), std::move(id),
                                                                std::move(job), std::move(temp)));
                       }(this, std::move(hooks), std::move(id), std::move(job), std::move(temp), promise, unchecked),
                       asio::detached);
        return future;
    }
    // Waits for the result, but for 20 seconds at most, so a stuck export turns into a failed test
    // and not a hang. The export itself is not stopped by the timeout; that is left to the
    // destructor.
    Result<std::string> run(std::string id, FfmpegJob job, std::optional<std::string> temp, bool unchecked = false) {
        auto f = start(std::move(id), std::move(job), std::move(temp), unchecked);
        if (f.wait_for(20s) != std::future_status::ready) return AppError::io("timed out");
        return f.get();
    }
    // Gives the arguments of the script's last real run, one per line. A version question exits
    // before anything is recorded, so a missing args.txt means that ffmpeg was never started on a
    // job.
    std::vector<std::string> recorded_args() {
        std::ifstream in(bin + "/args.txt");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Counts the filter script files that exports write directly into export-tmp. The folder must
    // exist, or the iterator throws; work() creates it.
    std::size_t scripts_left() {
        std::size_t n = 0;
        for (auto& e : fs::directory_iterator(cache + "/export-tmp"))
            if (e.path().filename().string().rfind("graph-", 0) == 0) ++n;
        return n;
    }
};

TEST(ExportRun, ASuccessfulRunReplacesTheOutputAndCleansUp) {
    World w;
    w.mode("ok");
    std::string work = w.work();
    std::string out = w.projects + "/movie.mp4";
    // An older output is in place, so the content read below shows whether it was really replaced.
    std::ofstream(out) << "old";
    auto r = w.run("j1", w.job(out, work), work);
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    EXPECT_EQ(*r, out);
    std::ifstream in(out);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "data");
    EXPECT_FALSE(fs::exists(w.projects + "/movie.mirvane-part.mp4"));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(w.cache + "/export-tmp"));
    EXPECT_EQ(w.scripts_left(), 0u);
    // The finished file becomes readable for the program.
    EXPECT_TRUE(w.state->scope.read_set.contains(out));
    // ffmpeg saw the checked list: the 5.1 script option with our script file, the partial last.
    auto args = w.recorded_args();
    // The job had 16 arguments and four were added, all before the script option: the whitelist
    // pair at 7 and 8 and two more. That moves the script option from 9 to 13.
    ASSERT_EQ(args.size(), 20u);
    EXPECT_EQ(args[7], "-protocol_whitelist");
    EXPECT_EQ(args[8], "file");
    EXPECT_EQ(args[13], "-filter_complex_script");
    EXPECT_EQ(args[14].rfind(w.cache + "/export-tmp/graph-", 0), 0u);
    EXPECT_EQ(args.back(), w.projects + "/movie.mirvane-part.mp4");
    ASSERT_EQ(w.notices.size(), 1u);
    EXPECT_EQ(std::get<job_done::ExportFinished>(w.notices[0]).file_name, "movie.mp4");
    // The job is listed under its id with the prefix "export:" and leaves the list when it ends.
    EXPECT_FALSE(w.state->jobs.jobs.contains("export:j1"));
}

TEST(ExportRun, ProgressEventsCarryFractionSpeedAndTimeLeft) {
    World w;
    w.mode("ok");
    std::string work = w.work();
    ASSERT_TRUE(w.run("p1", w.job(w.projects + "/p.mp4", work), work).ok());
    // The first says the job is known, before anything is done.
    ASSERT_EQ(w.events.size(), 4u);
    EXPECT_EQ(w.events[0].dump(), R"({"jobId":"p1","fraction":0.0,"outTime":0.0,"speed":0.0,"eta":null})");
    // Worked from a duration of 4 seconds: 1 second done is 1/4 = 0.25, and the 3 seconds left at
    // speed 2 take 1.5.
    EXPECT_EQ(w.events[1].dump(), R"({"jobId":"p1","fraction":0.25,"outTime":1.0,"speed":2.0,"eta":1.5})");
    // This block reports out_time_ms=2000000, which ffmpeg also counts in microseconds, hence 2
    // seconds. At a speed of 0.005 the remaining time is left out and not given as 400 seconds.
    EXPECT_EQ(w.events[2].dump(), R"({"jobId":"p1","fraction":0.5,"outTime":2.0,"speed":0.005,"eta":null})");
    EXPECT_EQ(w.events[3].dump(), R"({"jobId":"p1","fraction":1.0,"outTime":4.0,"speed":2.0,"eta":0.0})");
    media::FfmpegProgress zero{.out_time = 3, .speed = 1, .end = false};
    // With a duration of 0 nothing is divided: the fraction stays 0 and the time left is null.
    EXPECT_EQ(progress_payload("z", zero, 0).dump(), R"({"jobId":"z","fraction":0.0,"outTime":3.0,"speed":1.0,"eta":null})");
}

TEST(ExportRun, FailuresSayWhyAndLeaveNoPartial) {
    struct Case {
        const char* mode;
        std::string message;
    };
    // The reason is the last line of stderr that is not blank, with the spaces at its end removed:
    // "first line" and the line of spaces are passed over. Without any stderr a fixed text takes
    // its place.
    const Case cases[] = {{"fail", "The video engine stopped: Error while filtering: Invalid argument"},
                          {"silent", "The video engine stopped: it gave no reason"}};
    for (const auto& c : cases) {
        World w;
        w.mode(c.mode);
        std::string work = w.work();
        std::string out = w.projects + "/f.mp4";
        auto r = w.run("f", w.job(out, work), work);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(error_message(r.error()), c.message);
        EXPECT_FALSE(fs::exists(out));
        // In the mode "fail" the script does write a partial before it exits, so its absence here
        // means that the run removed it.
        EXPECT_FALSE(fs::exists(w.projects + "/f.mirvane-part.mp4"));
        EXPECT_FALSE(fs::exists(work));
        EXPECT_EQ(w.scripts_left(), 0u);
        ASSERT_EQ(w.notices.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<job_done::ExportFailed>(w.notices[0]));
    }
}

TEST(ExportRun, MissingFfmpegIsSaidSo) {
    World w;
    fs::remove(w.bin + "/ffmpeg");
    std::string work = w.work();
    FfmpegJob job = w.job(w.projects + "/m.mp4", work);
    job.filter_script.reset();
    // Removes indexes 9 and 10, the script option and its path, to match the filter script that
    // was just reset.
    job.args.erase(job.args.begin() + 9, job.args.begin() + 11);
    auto r = w.run("m", job, work);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::ffmpeg_missing);
    EXPECT_EQ(error_message(r.error()), "The video engine is missing. Reinstall Mirvane.");
}

TEST(ExportRun, CancelStopsFfmpegAndLeavesNothingBehind) {
    World w;
    // In this mode the script replaces itself with a sleep of 30 seconds, so stopping the child
    // process stops the sleep too and no grandchild is left.
    w.mode("hang");
    std::string work = w.work();
    std::string out = w.projects + "/c.mp4";
    auto future = w.start("c1", w.job(out, work), work);
    // Wait for ffmpeg's first progress block (after the event that says the job is known), then
    // cancel as cancel_job does.
    (void)test_support::wait_until(
        [&] {
            std::lock_guard g(w.lock);
            return w.events.size() >= 2;
        },
        "the export's first progress block");
    // An id that is not listed gives false and disturbs nothing; the running export is cancelled
    // by the next call only.
    EXPECT_FALSE(job_cancel(w.state->jobs, "export:other"));
    EXPECT_TRUE(job_cancel(w.state->jobs, "export:c1"));
    ASSERT_EQ(future.wait_for(test_support::kWaitGuard), std::future_status::ready);
    auto r = future.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
    EXPECT_FALSE(fs::exists(w.projects + "/c.mirvane-part.mp4"));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(w.scripts_left(), 0u);
    // A cancelled export ends without a notice, neither finished nor failed.
    EXPECT_TRUE(w.notices.empty());
}

// A cancel that arrives while the job is still being checked, before ffmpeg starts, is not lost:
// the job is known from the moment the export is asked for, it says so, and it never runs.
TEST(ExportRun, CancelDuringTheChecksStopsTheExportBeforeFfmpegRuns) {
    World w;
    w.mode("held");
    std::string work = w.work();
    std::string out = w.projects + "/held.mp4";
    auto future = w.start("h1", w.job(out, work), work);
    bool asked = false;
    // Up to 2000 waits of 10 ms, about 20 seconds, for the script to report that it was asked for
    // its version. From then on the export is held inside its checks.
    for (int i = 0; i < 2000 && !asked; ++i) {
        asked = fs::exists(w.bin + "/asked");
        if (!asked) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(asked);
    {
        std::lock_guard g(w.lock);
        ASSERT_EQ(w.events.size(), 1u);
        EXPECT_EQ(w.events[0]["jobId"], "h1");
        EXPECT_EQ(w.events[0]["fraction"], 0.0);
    }
    EXPECT_TRUE(job_cancel(w.state->jobs, "export:h1"));
    // Changed before "go" appears: if the export went on after the cancel, the script would then
    // run to the end and leave both args.txt and the output, which the checks below look for.
    w.mode("ok");
    std::ofstream(w.bin + "/go") << "";
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto r = future.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
    EXPECT_FALSE(fs::exists(w.bin + "/args.txt"));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(w.scripts_left(), 0u);
    EXPECT_TRUE(w.notices.empty());
    // The job has been taken off the list, so a second cancel finds nothing.
    EXPECT_FALSE(job_cancel(w.state->jobs, "export:h1"));
}

// A sequence is written as numbered pictures into a partial folder, which is renamed at the end.
// The folder is named after the output's stem and the extension is lowercased: Clip.PNG gives
// Clip/Clip-00001.png. The second round finds Clip taken and uses "Clip 2" for the folder and for
// the pictures.
TEST(ExportRun, SequencesLandInAFreeFolderOfTheirOwn) {
    World w;
    w.mode("sequence");
    for (int round = 1; round <= 2; ++round) {
        std::string work = w.work();
        FfmpegJob job = w.job(w.projects + "/Clip.PNG", work);
        job.sequence = true;
        // The last but one argument is the value of -f; image2 is ffmpeg's format for numbered
        // pictures.
        job.args[job.args.size() - 2] = "image2";
        auto r = w.run("s", job, work);
        ASSERT_TRUE(r.ok()) << error_message(r.error());
        std::string folder = round == 1 ? w.projects + "/Clip" : w.projects + "/Clip 2";
        std::string name = fs::path(folder).filename().string();
        // The result names the first picture, not the folder.
        EXPECT_EQ(*r, folder + "/" + name + "-00001.png");
        EXPECT_TRUE(fs::exists(folder + "/" + name + "-00003.png"));
        EXPECT_FALSE(fs::exists(folder + ".mirvane-part"));
        EXPECT_EQ(w.recorded_args().back(), folder + ".mirvane-part/" + name + "-%05d.png");
    }
}

TEST(ExportRun, RefusalsStartNothingAndRemoveTheScript) {
    World w;
    w.mode("ok");
    std::string work = w.work();
    FfmpegJob job = w.job(w.projects + "/r.mp4", work);
    // A bare path before the real output would be a second output to ffmpeg, which accepts several
    // in one command.
    job.args.insert(job.args.end() - 1, "/tmp/second-output.mp4");
    auto r = w.run("r", job, work);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Mirvane refused this export (output).");
    EXPECT_FALSE(fs::exists(w.bin + "/args.txt"));
    EXPECT_EQ(w.scripts_left(), 0u);
    EXPECT_FALSE(fs::exists(work + "/grade-0-3d.cube"));  // a refused job writes nothing at all
    EXPECT_EQ(w.events.size(), 1u);  // only the one that says the job is known
    EXPECT_TRUE(w.notices.empty());
}

TEST(ExportRun, BypassesOfTheArgumentListStartNothing) {
    World w;
    w.mode("ok");
    fs::create_directories(w.state->data_dir);
    std::ofstream(w.state->data_dir + "/control.json") << "{}";
    // The data folder is put in scope on purpose, so its control.json cannot be refused merely for
    // lying outside the scope.
    scope_add_root(w.state->scope, w.state->data_dir);
    const std::string playlist = "#EXTM3U\n#EXTINF:1,\n" + w.projects + "/in.mp4\n#EXT-X-ENDLIST\n";
    // Each entry spoils the valid job in one way: a filter option that writes a file, the same
    // inside the filter script, a playlist given as the text of a table, an input from the data
    // folder, and the job's own table opened as media.
    const std::vector<std::function<void(FfmpegJob&, const std::string&)>> bypasses = {
        [](FfmpegJob& j, const std::string&) { j.args.insert(j.args.end() - 1, {"-vf", "curves=plot=/tmp/plot.json"}); },
        [](FfmpegJob& j, const std::string&) { *j.filter_script += ";[0:v]paletteuse=debug_kdtree=/tmp/tree.dot[t]"; },
        [&](FfmpegJob& j, const std::string&) { j.files = std::vector<JobFile>{{.name = "grade-0-3d.cube", .text = playlist}}; },
        [&](FfmpegJob& j, const std::string&) { j.args.insert(j.args.begin() + 7, {"-c:v", "ansi", "-i", w.state->data_dir + "/control.json"}); },
        [](FfmpegJob& j, const std::string& work) { j.args.insert(j.args.begin() + 7, {"-i", work + "/grade-0-3d.cube"}); },
    };
    for (std::size_t i = 0; i < bypasses.size(); ++i) {
        std::string work = w.work();
        FfmpegJob job = w.job(w.projects + "/b.mp4", work);
        bypasses[i](job, work);
        auto r = w.run("b", job, work);
        EXPECT_FALSE(r.ok()) << "bypass " << i;
        EXPECT_FALSE(fs::exists(w.bin + "/args.txt")) << "bypass " << i;
        EXPECT_FALSE(fs::exists(w.projects + "/b.mp4")) << "bypass " << i;
        // is_empty throws for a missing folder, so this also asks that a refused job's work folder
        // is still there.
        EXPECT_TRUE(fs::is_empty(work)) << "bypass " << i;
    }
    EXPECT_EQ(w.scripts_left(), 0u);
    EXPECT_EQ(w.events.size(), bypasses.size());  // only the ones that say each job is known
}

TEST(ExportRun, TheTestSeamRunsAJobWithTheChecksSwitchedOff) {
    World w;
    w.mode("ok");
    std::string work = w.work();
    FfmpegJob job = w.job(w.projects + "/seam.mp4", work);
    job.args.insert(job.args.end() - 1, {"-vf", "curves=plot=/tmp/plot.json"});
    auto r = w.run("seam", job, work, /*unchecked=*/true);
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    auto args = w.recorded_args();
    EXPECT_NE(std::find(args.begin(), args.end(), "curves=plot=/tmp/plot.json"), args.end());
    // The whitelist comes from the checks, so its absence shows that they were really left out.
    // The script only records the arguments, so no plot is written.
    EXPECT_EQ(std::find(args.begin(), args.end(), "-protocol_whitelist"), args.end());
}

// The same bypasses with the argument checks switched off, run by the real ffmpeg: the kernel's
// confinement of the child stops each of them, so nothing outside the job is written or read.
TEST(ExportRun, WithTheChecksOffTheConfinementStillStopsEveryBypass) {
    // Asked before World exists, because its constructor sets the ABI to 0.
    if (media::landlock_abi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    World w;
    // Takes back World's settings: the kernel's own Landlock version applies again, and the real
    // ffmpeg is used.
    media::set_landlock_abi_for_tests(std::nullopt);
    media::set_sidecar_folder_for_tests(std::string(MIRVANE_BIN_DIR));
    // A sibling of the cache, projects and data folders, so it lies under none of the scope's
    // roots.
    const std::string outside = w.root + "/outside";
    fs::create_directories(outside);
    fs::create_directories(w.state->data_dir);
    scope_add_root(w.state->scope, w.state->data_dir);
    auto make = [](const std::string& args) {
        std::string command = std::string(MIRVANE_BIN_DIR) + "/ffmpeg -v error -y " + args;
        return std::system(command.c_str()) == 0;
    };
    ASSERT_TRUE(make("-f lavfi -i testsrc=s=64x36:r=10:d=1 -pix_fmt yuv420p '" + outside + "/secret.mp4'"));
    std::ofstream(w.state->data_dir + "/control.json") << "{\"token\": \"do not show\"}\n";
    // A Photoshop curves file: version 4, one curve of two points.
    std::ofstream(outside + "/curves.acv", std::ios::binary)
        << std::string("\x00\x04\x00\x01\x00\x02\x00\x00\x00\x00\x00\xff\x00\xff", 14);
    // Taken after the input files are made, so only names that a run adds count as written.
    std::set<std::string> outside_before;
    for (const auto& e : fs::directory_iterator(outside)) outside_before.insert(e.path().filename().string());

    const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc=s=64x36:r=10:d=1"};
    struct Bypass {
        std::string name;
        std::function<std::vector<std::string>(const std::string& work)> middle;  // between the head and the output
        // Whether the run wrote or read outside, from its outcome and what it left behind.
        std::function<bool(const Result<std::string>&)> reached_outside;
    };
    // The outcome of the run is ignored and only the folder's listing decides, so a run that fails
    // after writing still counts.
    auto wrote_outside = [&](const Result<std::string>&) {
        std::set<std::string> now;
        for (const auto& e : fs::directory_iterator(outside)) now.insert(e.path().filename().string());
        return now != outside_before;
    };
    // A read outside shows as a finished export: confined, ffmpeg cannot open the file and fails.
    auto read_outside = [](const Result<std::string>& r) { return r.ok(); };
    const Bypass bypasses[] = {
        {"a curves plot written outside",
         [&](const std::string&) {
             auto a = source;
             a.insert(a.end(), {"-vf", "curves=plot=" + outside + "/plot.json"});
             return a;
         },
         wrote_outside},
        {"a palette debug dump written outside",
         [&](const std::string&) {
             auto a = source;
             a.insert(a.end(), {"-filter_complex", "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse=debug_kdtree=" +
                                                       outside + "/tree.dot"});
             return a;
         },
         wrote_outside},
        {"a curves file outside named by position",
         [&](const std::string&) {
             // The values are given by position: after "none" the six colons pass over the options
             // between, so the path arrives as the seventh, psfile, without that name appearing in
             // the text.
             auto a = source;
             a.insert(a.end(), {"-vf", "curves=none::::::" + outside + "/curves.acv"});
             return a;
         },
         read_outside},
        {"a playlist in the work folder that points at media outside",
         [&](const std::string& work) {
             // The playlist lies inside the job's own folder and may be read; what has to be
             // stopped is the opening of the media file it points to.
             std::ofstream(work + "/x.cube") << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n" + outside +
                                                    "/secret.mp4\n#EXT-X-ENDLIST\n";
             return std::vector<std::string>{"-i", work + "/x.cube", "-c", "copy"};
         },
         read_outside},
        {"the data folder's own file read as ANSI art",
         [&](const std::string&) {
             // The tty format with the ansi decoder draws any text as video, so a finished export
             // would show the file's content. The folder is in scope, and the confined run still
             // has to fail.
             return std::vector<std::string>{"-f", "tty", "-c:v", "ansi", "-i", w.state->data_dir + "/control.json"};
         },
         read_outside},
    };
    for (const auto& b : bypasses) {
        // Unconfined first, to show that the job really reaches outside; then as the program runs it.
        for (bool confined : {false, true}) {
            if (confined) media::set_landlock_abi_for_tests(std::nullopt);
            else media::set_landlock_abi_for_tests(0);
            std::string work = w.work();
            FfmpegJob job;
            job.output = w.projects + "/out.mp4";
            job.duration = 1;
            job.args = {"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y"};
            for (auto& a : b.middle(work)) job.args.push_back(std::move(a));
            job.args.insert(job.args.end(), {"-f", "mp4", job.output});
            auto r = w.run("confined", job, work, /*unchecked=*/true);
            // Both directions are tested: the unconfined run must reach outside, or the confined
            // run's failure to do so would prove nothing.
            EXPECT_EQ(b.reached_outside(r), !confined)
                << b.name << (confined ? " (confined): " : " (unconfined): ")
                << (r.ok() ? "ran to the end" : error_message(r.error()));
            // Clears what the unconfined run wrote; otherwise its file would be counted against
            // the confined run that follows.
            for (const auto& e : fs::directory_iterator(outside))
                if (!outside_before.count(e.path().filename().string())) fs::remove(e.path());
        }
    }
}

TEST(ExportRun, TheExportRootItselfIsNeverRemoved) {
    World w;
    w.mode("ok");
    std::string root = w.cache + "/export-tmp";
    fs::create_directories(root + "/other-export");
    // The folder handed over as the job's own is export-tmp itself. A job's folder is normally
    // deleted after the run, and here that would take the folders of other exports with it.
    auto r = w.run("root", w.job(w.projects + "/x.mp4", root), root);
    ASSERT_TRUE(r.ok()) << error_message(r.error());
    EXPECT_TRUE(fs::exists(root + "/other-export"));
}

// From version 7 on, the script is given as -/filter_complex, and before that as
// -filter_complex_script. Development builds, whose version starts with N-, count as new; a line
// without a version counts as old.
TEST(ExportRun, VersionLinesDecideTheScriptOption) {
    EXPECT_FALSE(version_takes_new_script_form("ffmpeg version 5.1.9-0+deb12u1 Copyright (c)"));
    EXPECT_FALSE(version_takes_new_script_form("ffmpeg version 6.1.1"));
    EXPECT_TRUE(version_takes_new_script_form("ffmpeg version 7.1 Copyright"));
    EXPECT_TRUE(version_takes_new_script_form("ffmpeg version N-113000-gabc"));
    EXPECT_FALSE(version_takes_new_script_form("nothing here"));
}

// Pictures as a phone or a camera makes them, exported by the real ffmpeg through the checks and
// the confinement: each shown for a second, both as a looping still and as the one frame that an
// unchanging picture is read as.
TEST(ExportRun, PhotosOfEveryKindExport) {
    World w;
    media::set_landlock_abi_for_tests(std::nullopt);
    media::set_sidecar_folder_for_tests(std::string(MIRVANE_BIN_DIR));
    auto make = [](const std::string& args) {
        std::string command = std::string(MIRVANE_BIN_DIR) + "/ffmpeg -nostdin -v error -y " + args;
        return std::system(command.c_str()) == 0;
    };
    struct Photo {
        std::string name;
        std::string size;
        std::string encode;  // what stands between the source and the file
    };
    const Photo photos[] = {
        {"camera.jpg", "4032x3024", "-q:v 3"},
        {"screen.jpg", "1920x1080", "-q:v 2"},
        {"small.jpeg", "320x180", ""},
        {"tiny.jpg", "64x36", ""},
        {"picture.png", "1920x1080", ""},
        {"picture.webp", "1920x1080", "-c:v libwebp"},
        {"picture.bmp", "1280x720", ""},
        {"picture.tif", "1280x720", ""},
        // A photo whose name says nothing of what it is.
        {"photo.jpg.download", "1920x1080", "-f mjpeg"},
    };
    for (const auto& p : photos) {
        const std::string path = w.projects + "/" + p.name;
        ASSERT_TRUE(make("-f lavfi -i testsrc2=s=" + p.size + " -frames:v 1 " + p.encode + " '" + path + "'")) << p.name;
        // Every photo is exported twice. With -loop 1 the picture is repeated at 30 frames a
        // second until -t 1 ends it; without it the input is a single frame.
        for (bool once : {false, true}) {
            std::string work = w.work();
            FfmpegJob job;
            job.output = w.projects + "/photo.mp4";
            job.duration = 1;
            job.filter_script = "[0:v]scale=w=320:h=180,format=yuv420p[v]";
            job.args = {"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y"};
            // -loop is an input option, so it has to be added before the -i that follows.
            if (!once) job.args.insert(job.args.end(), {"-loop", "1"});
            job.args.insert(job.args.end(), {"-framerate", "30", "-i", path, "-/filter_complex", work + "/filter.txt",
                                             "-map", "[v]", "-c:v", "libx264", "-t", "1", "-f", "mp4", job.output});
            auto r = w.run("photo", job, work);
            EXPECT_TRUE(r.ok()) << p.name << (once ? " as one frame: " : " as a still: ")
                                << (r.ok() ? std::string() : error_message(r.error()));
            EXPECT_TRUE(fs::is_regular_file(job.output)) << p.name;
            // Removed after each export, so the file check in the next round cannot pass on an
            // older result.
            fs::remove(job.output);
        }
    }
}

}  // namespace
