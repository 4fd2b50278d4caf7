// The conversion queue with the real ffmpeg: jobs added in batches, run under the limit, paused,
// resumed, cancelled, retried with their fallback, and finished without replacing anyone's file.
#include <chrono>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::convert;
using namespace mirvane_lib::convert::queue;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ffmpeg() { return std::string(MIRVANE_BIN_DIR) + "/ffmpeg"; }

struct World {
    test_support::TempFolder root;
    Runtime runtime{2, 2};
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    Services app;
    std::mutex lock;
    std::vector<nlohmann::ordered_json> events;

    World() {
        state->cache_dir = root / "cache";
        state->data_dir = root / "data";
        fs::create_directories(state->cache_dir);
        scope_add_root(state->scope, root.path() + "/media");
        fs::create_directories(root / "media");
        app.managed.state = state;
        app.managed.queue = queue;
        app.runtime = &runtime;
        app.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            if (name != "convert-progress") return;
            std::lock_guard g(lock);
            events.push_back(std::move(payload));
        };
    }
    ~World() {
        // Every job has ended (each test waits for it) before the runtime stops.
        runtime.stop();
    }
    // A short clip with picture and sound, made by ffmpeg itself.
    std::string clip(const std::string& name, int seconds = 1, const std::string& size = "160x90") {
        std::string path = root / ("media/" + name);
        std::string command = ffmpeg() + " -v error -y -f lavfi -i testsrc2=s=" + size + ":r=25:d=" +
                              std::to_string(seconds) + " -f lavfi -i sine=d=" + std::to_string(seconds) +
                              " -shortest -c:v libx264 -preset ultrafast -c:a aac '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
    ConvertJobIn job(const std::string& id, std::vector<std::string> args, const std::string& stem = "out") {
        return ConvertJobIn{.id = id, .name = "Job " + id,
                            .steps = {StepIn{.label = "Converting", .args = std::move(args), .duration = 1, .weight = 1, .measure = {}}},
                            .fallback = {}, .files = {}, .extension = "mp4", .sequence = false, .folder = {}, .stem = stem};
    }
    Result<std::vector<ConvertJobView>> add(const std::vector<ConvertJobIn>& jobs) {
        return convert_add(app, *queue, state->scope, jobs);
    }
    ConvertJobView view(const std::string& id) {
        for (const auto& v : queue_list(*queue))
            if (v.id == id) return v;
        ADD_FAILURE() << "no job " << id;
        return {};
    }
    bool wait_for(const std::string& id, ConvertState s, std::chrono::seconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (view(id).state == s) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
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

TEST(ConvertQueue, RunsAJobIntoAFreeNameBesideItsInput) {
    World w;
    std::string in = w.clip("in.mp4");
    test_support::write_text(w.root / "media/small.mp4", "someone else's");
    auto added = w.add({w.job("j1", {"-i", in, "-vf", "scale=80:46", "-c:v", "libx264", "-preset", "ultrafast", "-an", "{out}"}, "small")});
    ASSERT_TRUE(added) << error_message(added.error());
    ASSERT_EQ(added.value().size(), 1u);
    EXPECT_EQ(added.value()[0].step, "Waiting");
    EXPECT_EQ(added.value()[0].output, w.root / "media/small 2.mp4");
    ASSERT_TRUE(w.wait_all_finished());
    auto v = w.view("j1");
    EXPECT_EQ(v.state, ConvertState::done) << v.error.value_or("");
    EXPECT_EQ(v.fraction, 1);
    EXPECT_EQ(v.step, "Done");
    ASSERT_TRUE(v.bytes);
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
    for (std::size_t i = 0; i + 1 < w.events.size(); ++i) EXPECT_LT(w.events[i]["fraction"].get<double>(), 1.0);
    EXPECT_EQ(w.events.back()["state"], "done");
}

TEST(ConvertQueue, ARefusedBatchAddsNothing) {
    World w;
    std::string in = w.clip("in.mp4");
    auto good = w.job("j1", {"-i", in, "-c", "copy", "{out}"});
    for (auto bad : {w.job("j 2", {"-i", in, "{out}"}), w.job("j1", {"-i", in, "{out}"}),
                     w.job("j3", {"-i", in, "-vf", "drawtext=text=x", "{out}"})}) {
        auto r = w.add({good, bad});
        EXPECT_FALSE(r);
        EXPECT_TRUE(queue_list(*w.queue).empty());
    }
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
    elsewhere.folder = w.state->cache_dir;
    EXPECT_FALSE(w.add({elsewhere}));
    add_picked_folder(*w.queue, w.state->cache_dir);
    auto held = w.add({elsewhere});
    ASSERT_TRUE(held);
    EXPECT_EQ(held.value()[0].output, w.state->cache_dir + "/out.mp4");
    ASSERT_TRUE(w.wait_all_finished());
}

TEST(ConvertQueue, HoldLimitPauseResumeAndCancel) {
    World w;
    std::string in = w.clip("long.mp4", 20, "640x360");
    auto slow = [&](const std::string& id) {
        return w.job(id, {"-i", in, "-c:v", "libx264", "-preset", "veryslow", "-an", "{out}"}, id);
    };
    queue_hold(w.app, *w.queue, true);
    ASSERT_TRUE(w.add({slow("a"), slow("b"), slow("c")}));
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(w.view(id).state, ConvertState::queued);
    queue_hold(w.app, *w.queue, false);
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
    ASSERT_TRUE(w.wait_for("b", ConvertState::cancelled));
    EXPECT_FALSE(fs::exists(output));
    queue_pause_job(w.app, *w.queue, "c");
    queue_cancel_job(w.app, *w.queue, "c");
    ASSERT_TRUE(w.wait_for("c", ConvertState::cancelled));
    queue_cancel_job(w.app, *w.queue, "a");
    ASSERT_TRUE(w.wait_all_finished());
    for (const auto& e : fs::directory_iterator(w.root / "media"))
        EXPECT_EQ(e.path().filename(), "long.mp4") << "left behind: " << e.path();
    EXPECT_EQ(queue_set_concurrency(w.app, *w.queue, 0), 1u);
    EXPECT_EQ(queue_set_concurrency(w.app, *w.queue, 20), 8u);
    EXPECT_EQ(queue_clear(*w.queue).size(), 0u);
}

TEST(ConvertQueue, FallsBackOnceAndMeasuresLoudness) {
    World w;
    std::string in = w.clip("in.mp4", 2);
    auto job = w.job("f", {"-i", in, "-c:v", "no_such_encoder", "{out}"}, "fell");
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
    EXPECT_TRUE(v.fell_back);
    std::lock_guard g(w.lock);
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
    EXPECT_EQ(v.error->rfind("The video engine stopped: ", 0), 0u) << *v.error;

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
    EXPECT_EQ(loudnorm_text(two), "measured_I=-23.40:measured_TP=-4.00:measured_LRA=6.10:measured_thresh=-33.55:offset=0.50");
    EXPECT_EQ(loudnorm_text(R"({"input_i" : "-inf", "input_tp" : "-1", "input_lra" : "1", "input_thresh" : "-1", "target_offset" : "0"})"),
              std::nullopt);
    EXPECT_EQ(loudnorm_text("no summary"), std::nullopt);
    EXPECT_DOUBLE_EQ(job_fraction(1, 1, 0, 4), 0.25);
    EXPECT_DOUBLE_EQ(job_fraction(1, 3, 1, 4), 0.999);
    EXPECT_DOUBLE_EQ(job_fraction(0.5, 0, 0, 0.002), 0.25);
}

TEST(ConvertInfo, KeyframesAndTheWholeDescription) {
    EXPECT_EQ(parse_keyframe_lines("0.000000,K__\n4.004000,K_\n4.5,__\nN/A,K__\n 8.0,K \n"), (std::vector<double>{0, 4.004, 8}));
    EXPECT_EQ(keyframe_interval(-3, 4), "0.000%4.000");
    EXPECT_EQ(keyframe_interval(12.5, 80), "12.500%80.000");
    EXPECT_EQ(keyframe_interval(5, 5), "5.000%5.000");
    EXPECT_EQ(keyframe_interval(10, 5), std::nullopt);

    World w;
    std::string in = w.clip("in.mp4", 2);
    std::string fake = w.root / "media/text.mp4";
    test_support::write_text(fake, "not a video");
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
    EXPECT_EQ(report.value()["probe"]["streams"].size(), 2u);
    EXPECT_EQ(report.value()["keyframes"][0], 0);
    EXPECT_EQ(report.value()["size"], fs::file_size(in));
    auto refused = run(fake);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::not_media);
}

}  // namespace
