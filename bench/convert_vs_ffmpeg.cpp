// The converter against bare ffmpeg: one 1080p 60 s file made 720p H.264 through the queue (checks,
// job folder, confinement, progress events, the final rename) and by ffmpeg with the same
// arguments (goal: within 1.03x); then eight such jobs through the queue at its limit of two,
// against xargs -P2 running the same eight commands (goal: within 1.05x).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "convert/intake.hpp"
#include "convert/queue.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "media/runner.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::convert;
using namespace mirvane_lib::convert::queue;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> step_args(const std::string& source) {
    return {"-i", source, "-map", "0:v:0", "-map", "0:a:0", "-vf", "scale=1280:720:flags=lanczos,setsar=1,format=yuv420p",
            "-c:v", "libx264", "-crf", "20", "-preset", "veryfast", "-c:a", "aac", "-b:a", "192k",
            "-movflags", "+faststart", "-f", "mp4"};
}

double through_queue(Services& app, Queue& queue, const Scope& scope, const std::vector<std::string>& sources,
                     const std::string& tag) {
    std::vector<ConvertJobIn> jobs;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto args = step_args(sources[i]);
        args.push_back("{out}");
        jobs.push_back(ConvertJobIn{.id = tag + std::to_string(i), .name = "bench",
                                    .steps = {StepIn{.label = "Encoding", .args = args, .duration = 60, .weight = 60, .measure = {}}},
                                    .fallback = {}, .files = {}, .extension = "mp4", .sequence = false, .folder = {},
                                    .stem = "ours-" + tag + std::to_string(i)});
    }
    auto start = Clock::now();
    auto added = convert_add(app, queue, scope, jobs);
    if (!added) {
        std::cerr << "refused: " << error_message(added.error()) << "\n";
        return 0;
    }
    for (;;) {
        auto list = queue_list(queue);
        if (std::all_of(list.begin(), list.end(), [](const ConvertJobView& v) { return finished(v.state); })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& v : queue_clear(queue))
        if (v.state != ConvertState::done) std::cerr << "job " << v.id << " ended " << v.error.value_or("") << "\n";
    return seconds;
}

double bare(const std::string& ffmpeg, const std::vector<std::string>& sources, const std::string& out_dir, int parallel) {
    // The same commands, each with the runner's fixed leading options, run by xargs.
    std::string list = out_dir + "/commands.txt";
    std::ofstream commands(list);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string line = "-hide_banner -nostdin -y -loglevel error -progress pipe:1 -nostats";
        for (const auto& a : step_args(sources[i])) line += " '" + a + "'";
        line += " '" + out_dir + "/bare-" + std::to_string(i) + ".mp4'";
        commands << line << "\n";
    }
    commands.close();
    auto start = Clock::now();
    int code = run_program({"/usr/bin/xargs", "-P", std::to_string(parallel), "-L", "1", "-a", list, ffmpeg});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != 0) std::cerr << "bare ffmpeg failed: " << code << "\n";
    return seconds;
}

}  // namespace

int main() {
    const std::string ffmpeg = media::sidecar_folder().value_or("/usr/bin") + "/ffmpeg";
    std::string pattern = (fs::temp_directory_path() / "mirvane-bench-XXXXXX").string();
    const std::string root = fs::canonical(::mkdtemp(pattern.data())).string();
    auto state = std::make_shared<AppState>();
    state->cache_dir = root + "/cache";
    state->data_dir = root + "/data";
    const std::string media = root + "/media";
    for (const auto& d : {state->cache_dir, state->data_dir, media}) fs::create_directories(d);
    scope_add_root(state->scope, media);
    std::cout << "making a 1080p 60 s source...\n";
    const std::string source = media + "/source.mp4";
    if (run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60",
                     "-f", "lavfi", "-i", "sine=f=440:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                     "yuv420p", "-c:a", "aac", "-shortest", source}) != 0) {
        std::cerr << "could not make the source\n";
        return 1;
    }
    Runtime runtime{2, 2};
    Services app;
    app.managed.state = state;
    auto queue = std::make_shared<Queue>();
    app.managed.queue = queue;
    app.runtime = &runtime;
    app.emit = [](std::string_view, nlohmann::ordered_json) {};

    // A warm-up, then two rounds in opposite orders so that a change in load favours neither side.
    double ours = 0, theirs = 0;
    for (int round = 0; round < 3; ++round) {
        double a = 0, b = 0;
        std::string tag = "r" + std::to_string(round) + "-";
        if (round == 1) {
            b = bare(ffmpeg, {source}, media, 1);
            a = through_queue(app, *queue, state->scope, {source}, tag);
        } else {
            a = through_queue(app, *queue, state->scope, {source}, tag);
            b = bare(ffmpeg, {source}, media, 1);
        }
        if (round > 0) ours += a / 2, theirs += b / 2;
    }
    std::printf("one job      queue %.2f s   bare ffmpeg %.2f s   ratio %.3fx\n", ours, theirs, ours / theirs);

    std::vector<std::string> eight(8, source);
    double q = through_queue(app, *queue, state->scope, eight, "p-");
    double x = bare(ffmpeg, eight, media, 2);
    std::printf("eight jobs   queue (2 at once) %.2f s   xargs -P2 %.2f s   ratio %.3fx\n", q, x, q / x);
    runtime.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
