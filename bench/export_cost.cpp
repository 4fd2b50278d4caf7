// What an export costs against the shortest ffmpeg command a person would write for the same
// result. Two 1080p timelines, with their jobs made by the interface's own graph builder
// (bench/export_cost_jobs.mjs) and run through the export run (checks, side files, progress):
//   cuts only:  six 2 s cuts from two sources, against "-ss/-t" inputs joined by concat;
//   titled:     the same cuts, a cross-dissolve at one cut and a still title over 7 s, against the
//               same inputs, concat, xfade and the title overlaid as one picture.
// Both sides use the job's own encoder settings. Prints the median of the rounds of each side and
// their ratio (goals: at most 1.15x and 1.3x).
//
//   bench_export_cost [rounds] [checkout]   (5 rounds at least; node on the PATH)
// A checkout other than this one (a folder holding web/engine) has its own builder measured.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "core/state.hpp"
#include "export/job.hpp"
#include "export/run.hpp"
#include "media/runner.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double SOURCE_SECONDS = 20;

int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The cuts of bench/export_cost_jobs.mjs: source and first second, 2 s each.
struct Cut {
    int source;
    double from;
};
constexpr Cut CUTS[] = {{0, 1}, {1, 4}, {0, 9}, {1, 12}, {0, 15}, {1, 7}};

// The job's encoder settings, as a person would copy them: from "-c:v" up to the length.
std::vector<std::string> encoder_args(const FfmpegJob& job) {
    auto from = std::find(job.args.begin(), job.args.end(), "-c:v");
    auto to = std::find(from, job.args.end(), "-t");
    return {from, to};
}

// The hand-written command: one seeked input per cut, concat, and for the titled timeline a
// dissolve between the halves and the title as one picture overlaid while it shows.
std::vector<std::string> hand_command(const std::string& ffmpeg, const std::vector<std::string>& sources,
                                      const std::string& title, const FfmpegJob& job, bool titled,
                                      const std::string& output) {
    std::vector<std::string> args{ffmpeg, "-hide_banner", "-loglevel", "error", "-y"};
    constexpr double half = 0.25;  // the dissolve's half, taken from the cuts on both sides of it
    for (int i = 0; i < 6; ++i) {
        double from = CUTS[i].from;
        double length = 2;
        if (titled && i == 2) length += half;
        if (titled && i == 3) from -= half, length += half;
        args.insert(args.end(), {"-ss", number(from), "-t", number(length), "-i", sources[CUTS[i].source]});
    }
    std::string graph;
    if (!titled) {
        for (int i = 0; i < 6; ++i) graph += "[" + std::to_string(i) + ":v][" + std::to_string(i) + ":a]";
        graph += "concat=n=6:v=1:a=1[v][a]";
    } else {
        args.insert(args.end(), {"-i", title});
        graph = "[0:v][0:a][1:v][1:a][2:v][2:a]concat=n=3:v=1:a=1[pv][pa];"
                "[3:v][3:a][4:v][4:a][5:v][5:a]concat=n=3:v=1:a=1[qv][qa];"
                "[pv][qv]xfade=transition=fade:duration=0.5:offset=5.75[x];[pa][qa]acrossfade=d=0.5[a];"
                "[x][6:v]overlay=enable='between(t,2,9)'[v]";
    }
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]"});
    auto enc = encoder_args(job);
    args.insert(args.end(), enc.begin(), enc.end());
    args.push_back(output);
    return args;
}

// The job of one timeline, made afresh in its own work folder by the interface's builder.
FfmpegJob make_job(const std::string& folder, const std::vector<std::string>& sources, const std::string& title,
                   const std::string& name, const std::string& checkout) {
    fs::create_directories(folder);
    const std::string script = std::string(MIRVANE_SOURCE_DIR) + "/bench/export_cost_jobs.mjs";
    if (run_program({"node", script, folder, sources[0], sources[1], title, number(SOURCE_SECONDS), checkout}) != 0)
        throw std::runtime_error("the job builder failed");
    std::ifstream in(folder + "/" + name + ".json");
    auto read = read_job(nlohmann::json::parse(in));
    if (!read.ok()) throw std::runtime_error("unreadable job: " + read.error().text);
    return std::move(read).value();
}

// The export is written where a person would keep it, beside the project, not in the work folder.
void write_to(FfmpegJob& job, const std::string& output) {
    job.output = output;
    job.args.back() = output;
}

double through_export(Runtime& runtime, AppState& state, FfmpegJob job, const std::string& work) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    auto start = Clock::now();
    auto task = [](Runtime* rt, AppState* st, FfmpegJob j, std::string w,
                   std::shared_ptr<std::promise<Result<std::string>>> p) -> asio::awaitable<void> {
        ExportHooks hooks;
        hooks.progress = [](nlohmann::ordered_json) {};
        auto running = run_export(*rt, *st, std::move(hooks), "bench", std::move(j), w);
        p->set_value(co_await std::move(running));
    }(&runtime, &state, std::move(job), work, promise);
    asio::co_spawn(runtime.io(), std::move(task), asio::detached);
    auto r = future.get();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!r.ok()) throw std::runtime_error("export failed: " + error_message(r.error()));
    return seconds;
}

double timed(const std::vector<std::string>& args) {
    auto start = Clock::now();
    int code = run_program(args);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != 0) throw std::runtime_error("the hand command failed");
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) try {
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
    const std::string checkout = argc > 2 ? argv[2] : MIRVANE_SOURCE_DIR;
    const std::string ffmpeg = media::sidecar_folder().value_or("/usr/bin") + "/ffmpeg";
    std::string pattern = (fs::temp_directory_path() / "mirvane-cost-XXXXXX").string();
    const std::string root = fs::canonical(::mkdtemp(pattern.data())).string();
    AppState state;
    state.cache_dir = root + "/cache";
    state.data_dir = root + "/data";
    state.projects_dir = root + "/projects";
    for (const auto& d : {state.cache_dir, state.data_dir, state.projects_dir}) fs::create_directories(d);
    scope_add_root(state.scope, state.cache_dir);
    scope_add_root(state.scope, state.projects_dir);

    std::cout << "making two 1080p sources of " << SOURCE_SECONDS << " s and a title picture...\n";
    std::vector<std::string> sources;
    const char* patterns[] = {"testsrc2", "mandelbrot"};
    for (int i = 0; i < 2; ++i) {
        sources.push_back(state.projects_dir + "/source" + std::to_string(i) + ".mp4");
        const std::string len = number(SOURCE_SECONDS);
        if (run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                         std::string(patterns[i]) + "=s=1920x1080:r=30", "-f", "lavfi", "-i",
                         "sine=f=" + std::to_string(330 + 110 * i), "-t", len, "-c:v", "libx264", "-preset", "veryfast",
                         "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", sources.back()}) != 0)
            throw std::runtime_error("could not make the sources");
    }
    // A title as the export's picture step draws one: a whole frame, transparent but for its words.
    const std::string title = state.projects_dir + "/title.png";
    if (run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black@0:s=1920x1080,format=rgba",
                     "-vf", "drawbox=x=520:y=470:w=880:h=140:color=white@0.95:t=fill,drawbox=x=540:y=490:w=840:h=100:color=0x203040@0.9:t=fill",
                     "-frames:v", "1", title}) != 0)
        throw std::runtime_error("could not make the title");

    Runtime runtime{2, 2};
    for (bool titled : {false, true}) {
        const std::string name = titled ? "titled" : "cuts";
        std::vector<double> ours, hand;
        // A warm-up round first (files into the page cache), then the sides in alternating order,
        // so that a change in the machine's load favours neither.
        for (int round = 0; round <= rounds; ++round) {
            const std::string folder = state.cache_dir + "/export-tmp/" + name + std::to_string(round);
            FfmpegJob job = make_job(folder, sources, title, name, checkout);
            write_to(job, state.projects_dir + "/ours.mp4");
            const std::string work = folder + "/" + name;
            auto command = hand_command(ffmpeg, sources, title, job, titled, state.projects_dir + "/hand.mp4");
            double a = 0, b = 0;
            if (round % 2) {
                b = timed(command);
                a = through_export(runtime, state, std::move(job), work);
            } else {
                a = through_export(runtime, state, std::move(job), work);
                b = timed(command);
            }
            if (round > 0) ours.push_back(a), hand.push_back(b);
        }
        const double goal = titled ? 1.3 : 1.15;
        std::printf("%-9s export %.2f s   hand command %.2f s   ratio %.3fx (goal %.2fx, median of %d)\n", name.c_str(),
                    median(ours), median(hand), median(ours) / median(hand), goal, rounds);
    }
    runtime.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
} catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
}
