// The export commands as the page calls them: through the command table, with events, and
// stopped by the cancel_job command.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_repeats.hpp"

#include "core/dispatcher.hpp"
#include "media/confine.hpp"
#include "media/runner.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "support/wait.hpp"

namespace {

using namespace mirvane_lib;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in ffmpeg that writes its partial output, reports one progress block and then waits.
constexpr const char* hanging_ffmpeg = R"SH(#!/bin/sh
if [ "$1" = "-version" ]; then echo "ffmpeg version 5.1.9"; exit 0; fi
for last; do :; done
echo partial > "$last"
printf 'out_time_us=1000000\nspeed=1x\nprogress=continue\n'
exec sleep 30
)SH";

// Paths, the command table and the overrides for the test folder live here together, so a test
// drives a command from call to answer without a page. The emit callback keeps a pointer to this
// object, so it must stay at one address for as long as commands run.
struct World {
    std::string root;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    // Guards events: emit can append from another thread while the test is reading, so both sides
    // take it.
    std::mutex lock;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    Services services;
    CommandTable table = build_command_table();
    // Declared last, so it is destroyed first, while the state, services and event list that
    // running work uses still exist.
    Runtime runtime{2, 2};

    World() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "mirvane-export-commands-XXXXXX").string();
        // Canonical form resolves a temp folder reached through a symlink, so paths built from
        // root can be compared as plain text with the ones commands return.
        root = fs::canonical(::mkdtemp(pattern.data())).string();
        for (const char* d : {"/cache", "/data", "/projects", "/bin"}) fs::create_directories(root + d);
        state->cache_dir = root + "/cache";
        state->data_dir = root + "/data";
        state->projects_dir = root + "/projects";
        scope_add_root(state->scope, state->cache_dir);
        scope_add_root(state->scope, state->projects_dir);
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before anything runs it.
        std::ofstream(root + "/bin/ffmpeg") << hanging_ffmpeg;
        // A file made by ofstream has no execute bit, and without one the script couldn't be
        // started.
        fs::permissions(root + "/bin/ffmpeg", fs::perms::owner_all);
        std::ofstream(root + "/projects/in.mp4") << "media";
        media::set_sidecar_folder_for_tests(root + "/bin");
        // The stand-in is a shell script running other programs, which a confined child may not start.
        media::set_landlock_abi_for_tests(0);
        services.managed.state = state;
        services.runtime = &runtime;
        services.emit = [this](std::string_view name, nlohmann::json payload) {
            std::lock_guard g(lock);
            events.emplace_back(std::string(name), std::move(payload));
        };
        services.shell.main_window_focused = [] { return true; };
    }
    // The runtime is stopped before the overrides are reset and the folder is deleted, so the
    // teardown doesn't pull files from under its work. The overrides outlive a World, so they must
    // be cleared for the next test.
    ~World() {
        runtime.stop();
        media::set_landlock_abi_for_tests(std::nullopt);
        media::set_sidecar_folder_for_tests(std::nullopt);
        // With an error code, remove_all reports failure without throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::future<Answer> call(const std::string& command, nlohmann::json args) {
        // The promise is shared with the respond callback, so it outlives this function when the
        // answer comes later. A second answer would throw, because a promise can be set once.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = std::move(args), .headers = {}, .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        return future;
    }
    // A call whose JSON body arrives as text, read the way the shell reads it.
    std::future<Answer> call_text(const std::string& command, std::string_view text) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        std::vector<std::string> repeated;
        // A JSON object keeps one value per key, so repeats are gone from the parsed body; their
        // names are collected here and travel beside it in repeated_keys.
        auto body = parse_json_noting_repeats(text, repeated);
        Invocation inv{.command = command, .body = std::move(body), .headers = {}, .repeated_keys = std::move(repeated),
                       .window = {}, .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        return future;
    }
    // Flattens an answer into JSON for comparison and does not assert success: an AppError comes
    // back as its code and message object, text as a string, and other kinds as null. A wait over
    // 20 seconds yields "timed out", which then fails the caller's comparison.
    nlohmann::ordered_json ok(std::future<Answer> f) {
        if (f.wait_for(20s) != std::future_status::ready) return "timed out";
        Answer a = f.get();
        if (auto* j = std::get_if<JsonAnswer>(&a)) return j->value;
        if (auto* e = std::get_if<AppError>(&a)) return error_to_json(*e);
        if (auto* t = std::get_if<TextAnswer>(&a)) return t->text;
        return nullptr;
    }
};

TEST(ExportCommands, CancelJobStopsARunningExportAndLeavesNothing) {
    World w;
    // The conversion to std::string throws if the command answered with an error object, so the
    // test stops here.
    std::string temp = w.ok(w.call("export_temp_dir", nlohmann::json::object()));
    ASSERT_TRUE(fs::is_directory(temp));
    const std::string out = w.root + "/projects/out.mp4";
    nlohmann::json job = {{"args", {"-hide_banner", "-progress", "pipe:1", "-nostats", "-y", "-i", w.root + "/projects/in.mp4",
                                    "-/filter_complex", temp + "/filter.txt", "-map", "[v]", "-f", "mp4", out}},
                          {"duration", 4},
                          {"output", out},
                          {"filterScript", "[0:v]null[v]"}};
    auto running = w.call("start_export", {{"jobId", "42"}, {"job", job}, {"tempDir", temp}});
    // The first event says the job is known; the second is ffmpeg's first progress block.
    (void)test_support::wait_until(
        [&] {
            std::lock_guard g(w.lock);
            return w.events.size() >= 2;
        },
        "the export's first progress block");
    {
        // The lock is held just for this block, so emit isn't kept waiting while the cancel calls
        // run.
        std::lock_guard g(w.lock);
        ASSERT_GE(w.events.size(), 2u);
        EXPECT_EQ(w.events[0].first, "export-progress");
        EXPECT_EQ(w.events[0].second.dump(), R"({"eta":null,"fraction":0.0,"jobId":"42","outTime":0.0,"speed":0.0})");
        // 1,000,000 microseconds is 1.0 second; 1 of 4 seconds gives 0.25, and the 3 seconds left
        // at speed 1 give an eta of 3.0.
        EXPECT_EQ(w.events[1].second.dump(), R"({"eta":3.0,"fraction":0.25,"jobId":"42","outTime":1.0,"speed":1.0})");
    }
    // An id that matches no running job answers false and must leave job 42 running for the next
    // call to stop.
    EXPECT_EQ(w.ok(w.call("cancel_job", {{"id", "export:41"}})), false);
    EXPECT_EQ(w.ok(w.call("cancel_job", {{"id", "export:42"}})), true);
    auto answer = w.ok(std::move(running));
    EXPECT_EQ(answer.dump(), R"({"code":"cancelled","message":"Cancelled."})");
    EXPECT_FALSE(fs::exists(w.root + "/projects/out.mirvane-part.mp4"));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(temp));
}

TEST(ExportCommands, ArgumentsAndBodiesAreReadAsThePageSendsThem) {
    World w;
    auto missing = w.ok(w.call("start_export", {{"jobId", "1"}}));
    EXPECT_EQ(missing, "command start_export missing required key job");
    auto bad = w.ok(w.call("start_export", {{"jobId", "1"}, {"job", "x"}}));
    EXPECT_NE(bad.get<std::string>().find("expected struct FfmpegJob"), std::string::npos);
    // Sent as text because a json value built in C++ couldn't hold args twice. The repeat sits
    // inside job, and the message names both the argument and the field.
    auto twice = w.ok(w.call_text("start_export",
                                  R"({"jobId":"1","job":{"args":["-y","/o.mp4"],"duration":1,"output":"/o.mp4","args":["/o.mp4"]}})"));
    EXPECT_EQ(twice, "invalid args `job` for command `start_export`: duplicate field `args`");
    // A JSON object is a readable body but not raw bytes, so the command refuses it.
    auto json_body = w.ok(w.call("write_overlay_png", nlohmann::json::object()));
    EXPECT_EQ(json_body.dump(), R"({"code":"invalid","message":"Expected image bytes."})");
    auto credits = w.ok(w.call("write_export_credits", {{"output", w.root + "/projects/in.mp4"}, {"text", "Song by A.\n"}}));
    EXPECT_EQ(credits, w.root + "/projects/in credits.txt");
}

}  // namespace
