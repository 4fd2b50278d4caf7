// The conversion queue with the real ffmpeg: jobs added in batches, run under the limit, paused,
// resumed, cancelled, retried with their fallback, and finished without replacing anyone's file.
#include <chrono>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "convert/info.hpp"
#include "convert/intake.hpp"
#include "convert/queue.hpp"
#include "convert/runner.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include <asio.hpp>
#include "media/confine.hpp"
#include "media/media_server.hpp"
#include "media/probe.hpp"
#include "media/runner.hpp"
#include "support/processes.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::convert;
using namespace mirvane_lib::convert::queue;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The name has to stay last in this path: the percent-sign test cuts the final six characters off
// to reach ffprobe in the same folder.
std::string ffmpeg() { return std::string(MIRVANE_BIN_DIR) + "/ffmpeg"; }

// One queue with its runtime, folders and recorded events, fresh for each test that makes one.
// `app` shares `state` and `queue` with the test, so a test changes the queue through the `queue_`
// calls and reads the result back through `queue_list`. The mutex member and the `this` held by
// the emit callback mean a World must stay where it was built.
struct World {
    test_support::TempFolder root;
    Runtime runtime{2, 2};
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    Services app;
    // Guards `events`: the emit callback takes it for each push, and a test takes it before it
    // walks the list.
    std::mutex lock;
    std::vector<nlohmann::ordered_json> events;

    World() {
        state->cache_dir = root / "cache";
        state->data_dir = root / "data";
        fs::create_directories(state->cache_dir);
        // Of the three folders, `media` alone is in scope. The cache and data folders are outside
        // it until a test adds them, which several tests do to reach one particular rule.
        scope_add_root(state->scope, root.path() + "/media");
        fs::create_directories(root / "media");
        app.managed.state = state;
        app.managed.queue = queue;
        app.runtime = &runtime;
        // Events with another name are dropped before the lock is taken, so `events` holds the
        // progress payloads in the order they were emitted.
        app.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            if (name != "convert-progress") return;
            std::lock_guard g(lock);
            events.push_back(std::move(payload));
        };
    }
    // Members are destroyed after this body, `events` and `lock` first. The emit callback uses
    // both, so the runtime is stopped here, while they still exist.
    ~World() {
        // Every job has ended (each test waits for it) before the runtime stops.
        runtime.stop();
    }
    // A short clip with picture and sound, made by ffmpeg itself.
    std::string clip(const std::string& name, int seconds = 1, const std::string& size = "160x90") {
        // `name` may hold a folder, but that folder must exist already, because ffmpeg does not
        // create it. The path is single-quoted for the shell, so spaces and '%' pass through while
        // a single quote in a name would end the quoting.
        std::string path = root / ("media/" + name);
        std::string command = ffmpeg() + " -v error -y -f lavfi -i testsrc2=s=" + size + ":r=25:d=" +
                              std::to_string(seconds) + " -f lavfi -i sine=d=" + std::to_string(seconds) +
                              " -shortest -c:v libx264 -preset ultrafast -c:a aac '" + path + "'";
        // An ASSERT cannot be used in a function that returns a value. A failed encode is
        // recorded, and the path is returned although the file may be missing.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
    // Runs `work` on the runtime and waits for its answer (30 s at most).
    template <class T>
    T on_runtime(std::function<asio::awaitable<T>()> work) {
        // The promise stays on this stack and the coroutine holds a reference to it, so the
        // function must not return before the answer is set. The final `get` ensures that.
        std::promise<T> p;
        auto f = p.get_future();
        // The lambda captures nothing and takes `work` as a parameter. Parameters are kept in the
        // coroutine's frame, whereas captures would live in a closure that is destroyed at the end
        // of this statement, while the coroutine may still be waiting.
        asio::co_spawn(runtime.io(), [](std::function<asio::awaitable<T>()> work, std::promise<T>& p) -> asio::awaitable<void> {
            p.set_value(co_await work());
        }(std::move(work), p), asio::detached);
        EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
        return f.get();
    }
    // Names below the test's root, with what is in each folder, for "nothing appeared" checks.
    std::set<std::string> entries() {
        // Full paths in a set, so two snapshots compare equal whatever order the folders list in.
        // A changed file under an old name does not show up.
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root.path())) out.insert(e.path().string());
        return out;
    }
    // Builds the smallest useful job: one step, no fallback, no extra files. With `folder` left
    // empty the output goes beside the input, so stem "small" and an input in `media` ask for
    // `media/small.mp4`. The arguments must bring their own `{out}`.
    ConvertJobIn job(const std::string& id, std::vector<std::string> args, const std::string& stem = "out") {
        return ConvertJobIn{.id = id, .name = "Job " + id,
                            .steps = {StepIn{.label = "Converting", .args = std::move(args), .duration = 1, .weight = 1, .measure = {}}},
                            .fallback = {}, .files = {}, .extension = "mp4", .sequence = false, .folder = {}, .stem = stem};
    }
    Result<std::vector<ConvertJobView>> add(const std::vector<ConvertJobIn>& jobs) {
        return convert_add(app, *queue, state->scope, jobs);
    }
    // Takes a fresh list on each call and returns a copy, so the answer is a snapshot that a
    // running job may already have left behind. An unknown id records a failure and gives a
    // default view, which lets the caller carry on.
    ConvertJobView view(const std::string& id) {
        for (const auto& v : queue_list(*queue))
            if (v.id == id) return v;
        ADD_FAILURE() << "no job " << id;
        return {};
    }
    // Polls every 20 ms, so it suits states that last, such as cancelled; one that comes and goes
    // between two looks is missed. The steady clock keeps the limit right if the system time is
    // changed meanwhile.
    bool wait_for(const std::string& id, ConvertState s, std::chrono::milliseconds limit = test_support::kWaitGuard) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (view(id).state == s) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // An empty list counts as finished, because `all_of` is true for no elements. Tests whose jobs
    // were all refused rely on that and get true after the short pause.
    bool wait_all_finished(std::chrono::seconds limit = 90s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto list = queue_list(*queue);
            if (std::all_of(list.begin(), list.end(), [](const ConvertJobView& v) { return finished(v.state); })) {
                // The task reports before it lets the queue go on; give its last steps a moment.
                std::this_thread::sleep_for(100ms);
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

// Follows one job from its place in the queue to its file, with the wanted name already taken by a
// file that must survive.
TEST(ConvertQueue, RunsAJobIntoAFreeNameBesideItsInput) {
    World w;
    std::string in = w.clip("in.mp4");
    test_support::write_text(w.root / "media/small.mp4", "someone else's");
    auto added = w.add({w.job("j1", {"-i", in, "-vf", "scale=80:46", "-c:v", "libx264", "-preset", "ultrafast", "-an", "{out}"}, "small")});
    ASSERT_TRUE(added) << error_message(added.error());
    ASSERT_EQ(added.value().size(), 1u);
    EXPECT_EQ(added.value()[0].step, "Waiting");
    // The free name is chosen when the job is added, before anything is encoded: `small.mp4`
    // exists, so the job gets `small 2.mp4`.
    EXPECT_EQ(added.value()[0].output, w.root / "media/small 2.mp4");
    ASSERT_TRUE(w.wait_all_finished());
    auto v = w.view("j1");
    EXPECT_EQ(v.state, ConvertState::done) << v.error.value_or("");
    EXPECT_EQ(v.fraction, 1);
    EXPECT_EQ(v.step, "Done");
    ASSERT_TRUE(v.bytes);
    // The reported size must be that of the file under its final name, so this also fails if the
    // output was never moved into place.
    EXPECT_EQ(*v.bytes, fs::file_size(v.output));
    EXPECT_EQ(test_support::read_text(w.root / "media/small.mp4"), "someone else's");
    // Nothing left in the job folders, nothing partial beside the output.
    EXPECT_TRUE(fs::is_empty(w.state->cache_dir + "/convert-tmp"));
    for (const auto& e : fs::directory_iterator(w.root / "media"))
        EXPECT_EQ(e.path().string().find(".mirvane-part"), std::string::npos) << e.path();
    // Progress never claimed the end before the job was done.
    std::lock_guard g(w.lock);
    ASSERT_FALSE(w.events.empty());
    EXPECT_EQ(w.events.front()["state"], "running");
    // Stops one short of the last event: with five events, indexes 0 to 3 must be below 1. Writing
    // `i + 1 < size` instead of `i < size - 1` avoids wrapping round to a huge number if the list
    // were empty.
    for (std::size_t i = 0; i + 1 < w.events.size(); ++i) EXPECT_LT(w.events[i]["fraction"].get<double>(), 1.0);
    EXPECT_EQ(w.events.back()["state"], "done");
}

TEST(ConvertQueue, ARefusedBatchAddsNothing) {
    World w;
    std::string in = w.clip("in.mp4");
    auto good = w.job("j1", {"-i", in, "-c", "copy", "{out}"});
    // Each bad job comes second, behind a good one, so an empty queue afterwards shows that the
    // whole batch is checked before any of it is added. The three are an id with a space, the id
    // of the good job again, and a drawtext filter.
    for (auto bad : {w.job("j 2", {"-i", in, "{out}"}), w.job("j1", {"-i", in, "{out}"}),
                     w.job("j3", {"-i", in, "-vf", "drawtext=text=x", "{out}"})}) {
        auto r = w.add({good, bad});
        EXPECT_FALSE(r);
        EXPECT_TRUE(queue_list(*w.queue).empty());
    }
    // The 501 jobs also share one id, yet the expected message is about their number. The count
    // therefore has to be checked before the ids are compared.
    std::vector<ConvertJobIn> many(501, good);
    auto r = w.add(many);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_message(r.error()), "That's too many files at once.");
    // A lavfi source alone names no file to put the output beside.
    auto none = w.add({w.job("j4", {"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1", "{out}"})});
    ASSERT_FALSE(none);
    EXPECT_EQ(error_message(none.error()), "Add a file first.");
    // A folder that is neither an input's nor picked is refused.
    auto elsewhere = w.job("j5", {"-i", in, "{out}"});
    // The same job is added twice, refused first and accepted after the folder is picked, so the
    // pick is the one thing that can have changed the answer.
    elsewhere.folder = w.state->cache_dir;
    EXPECT_FALSE(w.add({elsewhere}));
    add_picked_folder(*w.queue, w.state->cache_dir);
    auto held = w.add({elsewhere});
    ASSERT_TRUE(held);
    // A folder named by the job wins over the input's own folder.
    EXPECT_EQ(held.value()[0].output, w.state->cache_dir + "/out.mp4");
    ASSERT_TRUE(w.wait_all_finished());
}

TEST(ConvertQueue, HoldLimitPauseResumeAndCancel) {
    World w;
    // Twenty seconds at 640x360 with the veryslow preset keep the jobs busy while the test pauses,
    // resumes and cancels them. With a short clip a job could finish first and the checks on its
    // state would fail.
    std::string in = w.clip("long.mp4", 20, "640x360");
    auto slow = [&](const std::string& id) {
        // The id is also the stem, so the three jobs write `a.mp4`, `b.mp4` and `c.mp4` and need
        // no numbered names.
        return w.job(id, {"-i", in, "-c:v", "libx264", "-preset", "veryslow", "-an", "{out}"}, id);
    };
    // Holding the queue before the batch goes in keeps all three waiting, so the start order seen
    // after the release is the queue's own choice.
    queue_hold(w.app, *w.queue, true);
    ASSERT_TRUE(w.add({slow("a"), slow("b"), slow("c")}));
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(w.view(id).state, ConvertState::queued);
    queue_hold(w.app, *w.queue, false);
    // These checks follow the release with no wait, so the call itself must mark the jobs as
    // running. Two start, in the order they were added, and the third stays queued.
    EXPECT_EQ(w.view("a").state, ConvertState::running);
    EXPECT_EQ(w.view("b").state, ConvertState::running);
    EXPECT_EQ(w.view("c").state, ConvertState::queued);

    // Pausing a running job frees its slot; resuming it makes three run at once.
    queue_pause_job(w.app, *w.queue, "a");
    EXPECT_EQ(w.view("a").state, ConvertState::paused);
    EXPECT_EQ(w.view("c").state, ConvertState::running);
    queue_resume_job(w.app, *w.queue, "a");
    EXPECT_EQ(w.view("a").state, ConvertState::running);

    // Cancelling a running job leaves it to its task, which stops ffmpeg and removes the partial file.
    std::string output = w.view("b").output;
    queue_cancel_job(w.app, *w.queue, "b");
    // Waiting is needed here, unlike after a pause: the state turns to cancelled when the job's
    // task has ended, not when the call returns.
    ASSERT_TRUE(w.wait_for("b", ConvertState::cancelled));
    EXPECT_FALSE(fs::exists(output));
    // A cancel must also get through to a job that is paused at the time, whose process is not
    // running to notice anything.
    queue_pause_job(w.app, *w.queue, "c");
    queue_cancel_job(w.app, *w.queue, "c");
    ASSERT_TRUE(w.wait_for("c", ConvertState::cancelled));
    queue_cancel_job(w.app, *w.queue, "a");
    ASSERT_TRUE(w.wait_all_finished());
    // Covers finished names and partial ones for all three jobs: the source clip must be the one
    // entry left.
    for (const auto& e : fs::directory_iterator(w.root / "media"))
        EXPECT_EQ(e.path().filename(), "long.mp4") << "left behind: " << e.path();
    // The call answers with the limit it really set, kept within 1 to 8: 0 becomes 1 and 20
    // becomes 8.
    EXPECT_EQ(queue_set_concurrency(w.app, *w.queue, 0), 1u);
    EXPECT_EQ(queue_set_concurrency(w.app, *w.queue, 20), 8u);
    // All three jobs have ended by now, so clearing leaves an empty list.
    EXPECT_EQ(queue_clear(*w.queue).size(), 0u);
}

// Makes the first attempt fail on purpose and checks that the fallback's steps, one of which needs
// the result of the other, carry the job to its end.
TEST(ConvertQueue, FallsBackOnceAndMeasuresLoudness) {
    World w;
    std::string in = w.clip("in.mp4", 2);
    auto job = w.job("f", {"-i", in, "-c:v", "no_such_encoder", "{out}"}, "fell");
    // The first step writes no file: it decodes the sound into the null muxer, and `measure` marks
    // its text output as the source of the loudness figures. Those figures replace `{loudnorm}` in
    // the second step, so the order of the two matters.
    job.fallback = std::vector<StepIn>{
        StepIn{.label = "Measuring loudness", .args = {"-i", in, "-map", "0:a:0", "-af",
                                                     "loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json", "-vn", "-f", "null", "-"},
               .duration = 2, .weight = 0.3, .measure = "loudness"},
        StepIn{.label = "Encoding", .args = {"-i", in, "-map", "0:v:0", "-map", "0:a:0", "-c:v", "libx264", "-preset",
                                             "ultrafast", "-af", "loudnorm=I=-16:TP=-1.5:LRA=11:{loudnorm}:linear=true:print_format=summary",
                                             "-c:a", "aac", "{out}"},
               .duration = 2, .weight = 1, .measure = {}}};
    ASSERT_TRUE(w.add({job}));
    ASSERT_TRUE(w.wait_all_finished());
    auto v = w.view("f");
    EXPECT_EQ(v.state, ConvertState::done) << v.error.value_or("");
    // The mark stays on the finished job, so a row can still tell that its first attempt failed.
    EXPECT_TRUE(v.fell_back);
    std::lock_guard g(w.lock);
    // A single event must carry all three signs of the switch: the new step text, the fraction
    // back at 0 and the fallback mark. Progress may therefore go backwards once in a job that
    // falls back.
    EXPECT_TRUE(std::any_of(w.events.begin(), w.events.end(), [](const auto& e) {
        return e["step"] == "Trying again without the graphics chip" && e["fraction"] == 0 && e["fellBack"] == true;
    }));

    // Without a fallback the job fails with ffmpeg's own last line.
}

TEST(ConvertQueue, AFailedJobSaysWhyAndTheLoudnessTextIsReadFromTheLastSummary) {
    World w;
    std::string in = w.clip("in.mp4");
    ASSERT_TRUE(w.add({w.job("x", {"-i", in, "-c:v", "no_such_encoder", "{out}"})}));
    ASSERT_TRUE(w.wait_all_finished());
    auto v = w.view("x");
    EXPECT_EQ(v.state, ConvertState::failed);
    EXPECT_EQ(v.step, "Didn't finish");
    ASSERT_TRUE(v.error);
    // `rfind` with position 0 can match only at the very start, so this is a starts-with test. The
    // rest of the text comes from ffmpeg and is left unchecked.
    EXPECT_EQ(v.error->rfind("The video engine stopped: ", 0), 0u) << *v.error;

    // Two summaries in one text, the first on a single line with other numbers. Taking the first
    // would give -1.00 for the loudness in place of -23.40.
    std::string two = R"({"input_i" : "-1.0", "input_tp" : "-1", "input_lra" : "1", "input_thresh" : "-1", "target_offset" : "0"}
[Parsed_loudnorm_0 @ 0x1]
{
	"input_i" : "-23.404",
	"input_tp" : "-4.00",
	"input_lra" : "6.10",
	"input_thresh" : "-33.55",
	"target_offset" : "0.5"
}
)";
    // Figures are rewritten with two decimals, not copied: -23.404 becomes -23.40 and 0.5 becomes
    // 0.50.
    EXPECT_EQ(loudnorm_text(two), "measured_I=-23.40:measured_TP=-4.00:measured_LRA=6.10:measured_thresh=-33.55:offset=0.50");
    // Silence measures as -inf, which cannot be passed on as a measured value, so the whole
    // summary counts as missing even though its other four figures are fine.
    EXPECT_EQ(loudnorm_text(R"({"input_i" : "-inf", "input_tp" : "-1", "input_lra" : "1", "input_thresh" : "-1", "target_offset" : "0"})"),
              std::nullopt);
    EXPECT_EQ(loudnorm_text("no summary"), std::nullopt);
    EXPECT_DOUBLE_EQ(job_fraction(1, 1, 0, 4), 0.25);
    // The parts add up to the whole here, (3 + 1) / 4, yet the answer stops at 0.999. A fraction
    // of 1 is thus left for a job that is really done.
    EXPECT_DOUBLE_EQ(job_fraction(1, 3, 1, 4), 0.999);
    // A step with no weight still moves the bar: 0.25 of 0.002 is 0.0005, which is the 0.5 applied
    // to 0.001 and not to zero.
    EXPECT_DOUBLE_EQ(job_fraction(0.5, 0, 0, 0.002), 0.25);
}

TEST(ConvertInfo, KeyframesAndTheWholeDescription) {
    // A line counts when its time is a number and its flags start with K. So 4.5 is dropped for
    // its flags and N/A for its time, while the space before 8.0 and the differing padding after K
    // do no harm.
    EXPECT_EQ(parse_keyframe_lines("0.000000,K__\n4.004000,K_\n4.5,__\nN/A,K__\n 8.0,K \n"), (std::vector<double>{0, 4.004, 8}));
    // A start before the beginning is raised to 0, so -3 to 4 becomes "0.000%4.000". Equal ends
    // are allowed, as 5 to 5 shows below, but an end before the start gives no interval.
    EXPECT_EQ(keyframe_interval(-3, 4), "0.000%4.000");
    EXPECT_EQ(keyframe_interval(12.5, 80), "12.500%80.000");
    EXPECT_EQ(keyframe_interval(5, 5), "5.000%5.000");
    EXPECT_EQ(keyframe_interval(10, 5), std::nullopt);

    World w;
    std::string in = w.clip("in.mp4", 2);
    std::string fake = w.root / "media/text.mp4";
    test_support::write_text(fake, "not a video");
    // `path` is taken by value and moved into the coroutine, whose frame then owns it for as long
    // as the probe runs. The promise is only referenced, and `get` keeps it alive until the answer
    // is there.
    auto run = [&](std::string path) {
        std::promise<Result<nlohmann::ordered_json>> p;
        auto f = p.get_future();
        asio::co_spawn(w.runtime.io(), [](std::string path, std::promise<Result<nlohmann::ordered_json>>& p) -> asio::awaitable<void> {
            p.set_value(co_await media_info(std::move(path)));
        }(std::move(path), p), asio::detached);
        EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
        return f.get();
    };
    auto report = run(in);
    ASSERT_TRUE(report) << error_message(report.error());
    // The two streams are the test picture and the sine tone that `clip` puts into each file.
    EXPECT_EQ(report.value()["probe"]["streams"].size(), 2u);
    EXPECT_EQ(report.value()["keyframes"][0], 0);
    EXPECT_EQ(report.value()["size"], fs::file_size(in));
    auto refused = run(fake);
    ASSERT_FALSE(refused);
    // The name ends in `.mp4`, so the refusal has to come from looking at the content.
    EXPECT_EQ(refused.error().kind, ErrorKind::not_media);
}

// A scope root named as an input, even by a fallback step that never runs, once put the output in
// the root's parent (or the data folder) and, for a picture sequence, made a folder there.
TEST(ConvertIntake, InputsAreFilesSoTheOutputNeverLeavesTheirFolder) {
    World w;
    std::string in = w.clip("in.mp4");
    fs::create_directories(w.state->data_dir);
    scope_add_root(w.state->scope, w.state->data_dir);
    // Taken after the whole setup, so any name that appears later was made by a job that should
    // have been refused.
    const auto before = w.entries();
    // The trailing slash in the third spelling checks that a folder is recognised however it is
    // written. With both kinds of output and both places for the bad input, this makes twelve
    // jobs.
    for (const std::string& folder : {w.root / "media", w.state->data_dir, w.root / "media/"}) {
        for (bool sequence : {false, true}) {
            for (bool in_fallback : {false, true}) {
                auto job = w.job("j", {"-i", in, "-c", "copy", "{out}"});
                std::vector<std::string> naming_it = {"-i", folder, "-c", "copy", "{out}"};
                // For the fallback case the main step keeps its good input, so the refusal can
                // come only from checking the fallback when the job is added.
                if (in_fallback)
                    job.fallback = std::vector<StepIn>{StepIn{.label = "Again", .args = naming_it, .duration = 1, .weight = 1, .measure = {}}};
                else
                    job.steps[0].args = naming_it;
                job.sequence = sequence;
                job.extension = sequence ? "png" : "mp4";
                auto r = w.add({job});
                // The text after `<<` is evaluated only when the assertion fails, which is when
                // `r` has a value to read.
                ASSERT_FALSE(r) << folder << " went to " << r.value()[0].output;
                // The data folder itself is also one of its own private entries.
                EXPECT_TRUE(error_message(r.error()) == "Mirvane refused this conversion (input)." ||
                            r.error().kind == ErrorKind::path_not_allowed)
                    << folder << ": " << error_message(r.error());
            }
        }
    }
    // A list entry or a copied subtitle naming a folder is no input either.
    auto listed = w.job("l", {"-f", "concat", "-safe", "0", "-i", "list.txt", "-c", "copy", "{out}"});
    // The arguments mention just `list.txt`; the folder stands inside the list's text, so the
    // check has to read the entries as well as the arguments.
    listed.files = {FileIn{.name = "list.txt", .text = "file '" + w.root.path() + "/media'\n", .copy_from = {}}};
    EXPECT_FALSE(w.add({listed}));
    EXPECT_TRUE(queue_list(*w.queue).empty());
    EXPECT_EQ(w.entries(), before);
}

// The data folder's own files (the control server's token, settings, key-value stores) are not
// media: the converter, the export and the media server refuse them by one rule.
TEST(ConvertIntake, TheDataFoldersOwnFilesAreRefusedByTheConverterAndTheMediaServer) {
    World w;
    std::string in = w.clip("in.mp4");
    const std::string data = w.state->data_dir;
    fs::create_directories(data + "/media/links");
    // Puts the data folder in scope, so the refusals below cannot be explained by the scope and
    // must come from the rule about private data.
    scope_add_root(w.state->scope, data);
    test_support::write_text(data + "/control.json", "{\"token\":\"do not show\"}");
    test_support::write_text(data + "/settings.json", "{}");
    test_support::write_text(data + "/kv/notes.json", "{}");
    test_support::write_text(data + "/kv/sub.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
    fs::copy_file(in, data + "/media/links/clip.mp4");
    test_support::write_text(data + "/fonts/imported/a.ttf", "font");

    auto filter = media_read_filter(w.state);
    // `shared` is the one expected answer for all the readers: true means each of them must accept
    // the path, false that each must refuse it.
    struct Case { std::string path; bool shared; };
    // Being private depends on the place, not the type: the subtitle under `kv` is refused
    // although it is a media format, while files under `media/links` and `fonts/imported` are
    // accepted.
    for (const Case& c : {Case{data + "/control.json", false}, Case{data + "/settings.json", false},
                          Case{data + "/kv/notes.json", false}, Case{data + "/kv/sub.srt", false},
                          Case{data + "/media/links/clip.mp4", true}, Case{data + "/fonts/imported/a.ttf", true}}) {
        auto served = filter(c.path);
        EXPECT_EQ(served.ok(), c.shared) << "media server: " << c.path;
        if (!served) {
            EXPECT_EQ(served.error().kind, ErrorKind::path_not_allowed);
        }
        EXPECT_EQ(!is_private_data_path(data, c.path), c.shared) << "export: " << c.path;
        // A subtitle reaches a job by being copied next to it, so it is tried through `copy_from`
        // and not as an input. The job's input itself is fine, which leaves the copied file as the
        // reason for refusal.
        if (c.path.ends_with(".srt")) {
            auto copied = w.job("s", {"-i", in, "-c", "copy", "{out}"});
            copied.files = {FileIn{.name = "sub.srt", .text = {}, .copy_from = c.path}};
            auto r = w.add({copied});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ErrorKind::path_not_allowed);
            continue;
        }
        // The font has no way into these jobs, so it stops after the first two readers. The JSON
        // files go on although they are no media, because the path must be refused before their
        // content matters.
        if (!c.path.ends_with(".mp4") && !c.path.ends_with(".json")) continue;
        auto direct = w.add({w.job("d", {"-i", c.path, "-c", "copy", "{out}"})});
        // The same path once more, named inside a concat list, so that a list is no way round the
        // rule for direct inputs.
        auto listed = w.job("l", {"-f", "concat", "-safe", "0", "-i", "list.txt", "-c", "copy", "{out}"});
        listed.files = {FileIn{.name = "list.txt", .text = "file '" + c.path + "'\n", .copy_from = {}}};
        auto through_list = w.add({listed});
        for (const auto* r : {&direct, &through_list}) {
            EXPECT_EQ(r->ok(), c.shared) << "converter: " << c.path;
            if (!r->ok()) {
                EXPECT_EQ(r->error().kind, ErrorKind::path_not_allowed) << c.path;
            }
        }
        // For a refused path the queue is empty and this returns soon. For the shared clip both
        // jobs must end before the clear, which removes them so that the next round can use the
        // ids `d` and `l` again.
        ASSERT_TRUE(w.wait_all_finished());
        queue_clear(*w.queue);
    }
}

// ffprobe once read whatever an in-scope playlist named: media_info described a file outside the
// scope. Now it can open only the file it was given.
TEST(ConvertInfo, APlaylistInScopeDescribesNothingOutsideIt) {
    if (media::landlock_abi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    World w;
    // Beside `media`, not in it, so this real and readable video lies outside the scope root.
    const std::string outside = w.root / "outside/secret.ts";
    fs::create_directories(w.root / "outside");
    std::string make = ffmpeg() + " -v error -y -f lavfi -i testsrc2=s=64x36:r=10:d=2 -c:v libx264 -preset ultrafast -f mpegts '" + outside + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string playlist = w.root / "media/list.m3u8";
    test_support::write_text(playlist, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n" +
                                           outside + "\n#EXT-X-ENDLIST\n");
    auto report = w.on_runtime<Result<nlohmann::ordered_json>>([&]() { return media_info(playlist); });
    // An error is as good as an empty description here, so the checks run only on success. `value`
    // with a default also covers a report that has no `streams` key at all.
    if (report) {
        EXPECT_TRUE(report.value()["probe"].value("streams", nlohmann::ordered_json::array()).empty()) << report.value().dump();
        EXPECT_TRUE(report.value()["keyframes"].empty());
    }
    // The check above passes when `media_info` gives up early, so the keyframe probe is asked
    // directly too. In ffprobe's interval syntax `%+60` means the first 60 seconds.
    auto keyframes = w.on_runtime<std::vector<double>>([&]() { return probe_keyframes(playlist, "%+60"); });
    EXPECT_TRUE(keyframes.empty());
    auto imported = w.on_runtime<Result<media::MediaInfo>>([&]() { return media::run_ffprobe(w.runtime, playlist); });
    if (imported) {
        EXPECT_FALSE(imported.value().width) << "the import probe saw the outside file";
    }
    // The file itself is still described.
    const std::string inside = w.clip("inside.mp4");
    // Without this an ffprobe that could open nothing at all would pass every check above.
    auto own = w.on_runtime<Result<nlohmann::ordered_json>>([&]() { return media_info(inside); });
    ASSERT_TRUE(own) << error_message(own.error());
    EXPECT_EQ(own.value()["probe"]["streams"].size(), 2u);
    EXPECT_FALSE(own.value()["keyframes"].empty());
}

// A stand-in for ffmpeg that floods its progress pipe, so that every wake-up of the job's channel
// arrives together with output to read.
struct Flood {
    test_support::TempFolder bin;
    // Initialised from `bin`, so it must stay declared after it.
    std::string pid_file = bin / "pid";
    Flood() {
        // `$$` is the shell's process id, and `exec` turns that same process into `yes`, so the id
        // in the file belongs to the process that floods the pipe. The temporary stream closes at
        // the end of the statement, so the script is complete before it is made executable.
        std::ofstream(bin / "ffmpeg") << "#!/bin/sh\necho $$ > '" << pid_file << "'\nexec yes out_time_us=1000\n";
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        media::set_sidecar_folder_for_tests(bin.path());
        // The stand-in runs other programs, which a confined child may not start.
        media::set_landlock_abi_for_tests(0);
    }
    // Undoes both settings even when a failed ASSERT leaves the test early, so the tests that
    // follow get the real ffmpeg and the kernel's own answer again.
    ~Flood() {
        media::set_landlock_abi_for_tests(std::nullopt);
        media::set_sidecar_folder_for_tests(std::nullopt);
    }
    // The state letter of the stand-in's process ('T' when stopped), or 0 before it wrote its id.
    char state() {
        std::ifstream p(pid_file);
        int pid = 0;
        // The shell creates the file before it writes the id, so an empty file is possible for a
        // moment and counts the same as a missing one.
        if (!(p >> pid) || pid <= 0) return 0;
        // The stand-in ends when the job is cancelled, possibly while its state is being read.
        auto stat = test_support::process_stat(pid);
        return stat ? stat->state : 0;
    }
    bool becomes(char wanted, bool stopped_or_not = true) {
        return test_support::wait_until(
            [&] {
                char s = state();
                return s != 0 && ((s == wanted) == stopped_or_not);
            },
            std::string("the stand-in's process state ") + (stopped_or_not ? "" : "to leave ") + wanted);
    }
};

// A pause or cancel that came together with a progress line was dropped: the row said "Paused"
// while ffmpeg ran on, and a cancel never ended the job.
TEST(ConvertRunner, PauseResumeAndCancelAreNeverLostToProgressLines) {
    World w;
    std::string in = w.clip("in.mp4");
    Flood flood;
    ASSERT_TRUE(w.add({w.job("f", {"-i", in, "-c", "copy", "{out}"})}));
    // The first pause needs a live process to stop, so the rounds begin only once the id is
    // written and the process runs.
    ASSERT_TRUE(flood.becomes('T', false)) << "the stand-in never ran";
    // Whether a pause meets a progress line is a matter of timing, so one round proves little.
    // Each round checks the row and then the process itself, since the row alone could say paused
    // while the process ran.
    for (int round = 0; round < 20; ++round) {
        queue_pause_job(w.app, *w.queue, "f");
        ASSERT_EQ(w.view("f").state, ConvertState::paused);
        ASSERT_TRUE(flood.becomes('T')) << "still running after pause " << round;
        queue_resume_job(w.app, *w.queue, "f");
        ASSERT_TRUE(flood.becomes('T', false)) << "still stopped after resume " << round;
    }
    queue_cancel_job(w.app, *w.queue, "f");
    ASSERT_TRUE(w.wait_for("f", ConvertState::cancelled));
}

// A '%' in a path made every conversion of the file fail (or, for a picture, read its numbered
// neighbours). The file is read through a plain-named link, and a sequence's pattern keeps the
// folder's '%' literal.
TEST(ConvertRunner, FilesWithAPercentSignInTheirPathsConvert) {
    World w;
    // A '%' appears in three places in this test: followed by a space in a file name, at the end
    // of a folder name, and as `%d`, which ffmpeg's picture reader would take for a number
    // pattern.
    const std::string clip = w.clip("50% off.mp4");
    fs::create_directories(w.root / "media/100%");
    const std::string nested = w.clip("100%/clip%d.mp4");
    auto picture = [&](const std::string& name, const std::string& size) {
        // `-update 1` makes ffmpeg treat the output as a plain file name, so `frame%d.png` is
        // created with the '%d' in it.
        std::string command = ffmpeg() + " -v error -y -f lavfi -i color=c=red:s=" + size + ":d=0.1 -frames:v 1 -update 1 '" +
                              (w.root / ("media/" + name)) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    // The two pictures differ in width, 16 against 32, so the width of the result tells which one
    // was read.
    picture("frame%d.png", "16x16");
    picture("frame1.png", "32x32");  // what the pattern would have read

    auto copied = w.job("a", {"-i", clip, "-c", "copy", "{out}"}, "copied");
    auto still = w.job("b", {"-i", w.root / "media/frame%d.png", "-frames:v", "1", "-update", "1", "-f", "image2", "{out}"}, "still");
    still.extension = "png";
    // For a sequence the stem names a folder that receives the numbered pictures. This one ends in
    // '%', right before the part of the path that must still act as a pattern.
    auto frames = w.job("c", {"-i", nested, "-frames:v", "3", "-f", "image2", "{out}"}, "frames 50%");
    frames.extension = "png";
    frames.sequence = true;
    auto listed = w.job("d", {"-f", "concat", "-safe", "0", "-i", "list.txt", "-c", "copy", "{out}"}, "joined");
    listed.files = {FileIn{.name = "list.txt", .text = "file '" + clip + "'\nfile '" + nested + "'\n", .copy_from = {}}};
    auto added = w.add({copied, still, frames, listed});
    ASSERT_TRUE(added) << error_message(added.error());
    ASSERT_TRUE(w.wait_all_finished());
    for (const char* id : {"a", "b", "c", "d"}) {
        auto v = w.view(id);
        EXPECT_EQ(v.state, ConvertState::done) << id << ": " << v.error.value_or("");
    }
    EXPECT_EQ(w.view("a").output, w.root / "media/copied.mp4");
    EXPECT_GT(fs::file_size(w.view("a").output), 0u);
    // Beside the first input in path order, which is the one in "100%".
    EXPECT_EQ(w.view("d").output, w.root / "media/100%/joined.mp4");
    // Two clips joined by copying must be larger than one of them, which shows that both list
    // entries were read.
    EXPECT_GT(fs::file_size(w.view("d").output), fs::file_size(clip));
    // The picture itself, not its numbered neighbour.
    std::string probe = ffmpeg().substr(0, ffmpeg().size() - 6) + "ffprobe -v error -show_entries stream=width -of csv=p=0 '" +
                        (w.root / "media/still.png") + "'";
    FILE* pipe = ::popen(probe.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char width[32] = {};
    ASSERT_NE(std::fgets(width, sizeof width, pipe), nullptr);
    ::pclose(pipe);
    // `fgets` keeps the line's newline, so the expected text has one too.
    EXPECT_EQ(std::string(width), "16\n");
    std::size_t pictures = 0;
    for (const auto& e : fs::directory_iterator(w.root / "media/100%/frames 50%")) {
        EXPECT_EQ(e.path().extension(), ".png") << e.path();
        ++pictures;
    }
    // Matches the `-frames:v 3` of the job, so a pattern that wrote all frames to one name would
    // be caught.
    EXPECT_EQ(pictures, 3u);
}

}  // namespace
