// The converter against bare ffmpeg, recipe by recipe: each job goes through the queue (checks,
// job folder, side files, confinement, progress events, the final rename) and the same ffmpeg
// arguments, with the runner's own leading options, run by a bare ffmpeg in a folder of its own.
// Each recipe runs a warm-up and then at least five rounds, the two sides in turn and their order
// swapped every round so that a change in load favours neither; the table shows the medians and
// their ratio. Goal: at most 1.03x for every recipe; the exit status is 1 when one is over it.
//
// The machine may be shared: the clips are short, and the load is printed beside the figures.
// Beside the wall-clock times the table shows the CPU time of each side's ffmpeg (both are
// children of this process), which a shared machine disturbs far less: a ratio near 1 there and
// a higher one on the clock means waiting, not work.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <iostream>
#include <string>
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

constexpr double goal = 1.03;

int run_program(const std::vector<std::string>& args, const std::string& folder = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Recipe {
    std::string name;
    std::string extension;
    std::vector<std::string> args;  // without the output
    std::vector<FileIn> files;      // side files (text only)
    double duration;
};

// User and system time of the children reaped so far.
double children_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// The queue's events, counted, so that a job's end wakes the waiting side at once.
struct Events {
    std::mutex lock;
    std::condition_variable wake;
    unsigned long count = 0;
    unsigned long seen = 0;
};
Events events;

Timing through_queue(Services& app, Queue& queue, const Scope& scope, const Recipe& r, const std::string& id) {
    auto args = r.args;
    args.push_back("{out}");
    std::vector<ConvertJobIn> jobs = {ConvertJobIn{
        .id = id, .name = r.name,
        .steps = {StepIn{.label = "Converting", .args = args, .duration = r.duration, .weight = 1, .measure = {}}},
        .fallback = {}, .files = r.files, .extension = r.extension, .sequence = false, .folder = {}, .stem = id}};
    const double cpu = children_cpu();
    auto start = Clock::now();
    auto added = convert_add(app, queue, scope, jobs);
    if (!added) {
        std::cerr << r.name << " refused: " << error_message(added.error()) << "\n";
        std::exit(2);
    }
    // Woken by the queue's own events (a job's end is one); polling instead kept a thread of this
    // process waking beside ffmpeg's, which slowed the queue's side alone.
    for (;;) {
        auto list = queue_list(queue);
        if (std::all_of(list.begin(), list.end(), [](const ConvertJobView& v) { return finished(v.state); })) break;
        std::unique_lock hold(events.lock);
        events.wake.wait_for(hold, std::chrono::milliseconds(200), [&] { return events.count != events.seen; });
        events.seen = events.count;
    }
    Timing t{std::chrono::duration<double>(Clock::now() - start).count(), 0};
    t.cpu = children_cpu() - cpu;
    for (const auto& v : queue_clear(queue)) {
        if (v.state != ConvertState::done) {
            std::cerr << r.name << " ended " << v.error.value_or("") << "\n";
            std::exit(2);
        }
        std::error_code ec;
        fs::remove(v.output, ec);
    }
    return t;
}

// The same arguments with the runner's leading options, in a folder that holds the side files.
Timing bare(const std::string& ffmpeg, const Recipe& r, const std::string& folder) {
    fs::create_directories(folder);
    for (const auto& f : r.files) std::ofstream(folder + "/" + f.name) << f.text.value_or("");
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-y", "-loglevel", "error",
                                     "-progress", "pipe:1", "-nostats"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back(folder + "/out." + r.extension);
    const double cpu = children_cpu();
    auto start = Clock::now();
    int code = run_program(args, folder);
    Timing t{std::chrono::duration<double>(Clock::now() - start).count(), children_cpu() - cpu};
    if (code != 0) {
        std::cerr << r.name << ": bare ffmpeg failed with " << code << "\n";
        std::exit(2);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
    const std::string ffmpeg = media::sidecar_folder().value_or("/usr/bin") + "/ffmpeg";
    std::string pattern = (fs::temp_directory_path() / "mirvane-bench-XXXXXX").string();
    const std::string root = fs::canonical(::mkdtemp(pattern.data())).string();
    auto state = std::make_shared<AppState>();
    state->cache_dir = root + "/cache";
    state->data_dir = root + "/data";
    const std::string media = root + "/media";
    for (const auto& d : {state->cache_dir, state->data_dir, media}) fs::create_directories(d);
    scope_add_root(state->scope, media);

    const std::string clip = media + "/clip.mp4", other = media + "/other.mp4";
    std::cout << "making two 1080p 4 s clips with sound...\n";
    for (const auto& [path, pattern_name] : {std::pair{clip, "testsrc2"}, std::pair{other, "smptehdbars"}}) {
        if (run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                         std::string(pattern_name) + "=s=1920x1080:r=30:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4",
                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                         path}) != 0) {
            std::cerr << "could not make the clips\n";
            return 2;
        }
    }
    const std::vector<Recipe> recipes = {
        {"x264 720p", "mp4",
         {"-i", clip, "-map", "0:v:0", "-map", "0:a:0", "-vf", "scale=1280:720:flags=lanczos,setsar=1,format=yuv420p",
          "-c:v", "libx264", "-crf", "20", "-preset", "veryfast", "-c:a", "aac", "-b:a", "192k", "-movflags",
          "+faststart", "-f", "mp4"},
         {}, 4},
        {"x265 720p", "mp4",
         {"-i", clip, "-map", "0:v:0", "-map", "0:a:0", "-vf", "scale=1280:720:flags=lanczos,setsar=1,format=yuv420p",
          "-c:v", "libx265", "-crf", "26", "-preset", "ultrafast", "-tag:v", "hvc1", "-x265-params", "log-level=error",
          "-c:a", "aac", "-b:a", "160k", "-f", "mp4"},
         {}, 4},
        {"ProRes 422 HQ", "mov",
         {"-i", clip, "-map", "0:v:0", "-map", "0:a:0", "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt",
          "yuv422p10le", "-c:a", "pcm_s24le", "-f", "mov"},
         {}, 4},
        {"audio only", "m4a", {"-i", clip, "-map", "0:a:0", "-vn", "-c:a", "aac", "-b:a", "192k", "-f", "ipod"}, {}, 4},
        {"merge of two", "mp4",
         {"-f", "concat", "-safe", "0", "-i", "join.txt", "-map", "0:v:0", "-map", "0:a:0", "-c:v", "libx264", "-crf",
          "20", "-preset", "veryfast", "-c:a", "aac", "-b:a", "192k", "-f", "mp4"},
         {FileIn{.name = "join.txt", .text = "ffconcat version 1.0\nfile '" + clip + "'\nfile '" + other + "'\n", .copy_from = {}}},
         8},
    };

    Runtime runtime{2, 2};
    Services app;
    app.managed.state = state;
    auto queue = std::make_shared<Queue>();
    queue->concurrency = 1;
    app.managed.queue = queue;
    app.runtime = &runtime;
    app.emit = [](std::string_view, nlohmann::ordered_json) {
        std::lock_guard hold(events.lock);
        ++events.count;
        events.wake.notify_all();
    };

    std::printf("load before: %s\n", load().c_str());
    std::printf("%-16s %9s %9s %8s %11s %11s %8s  (medians of %d rounds)\n", "recipe", "queue s", "bare s", "ratio",
                "queue cpu s", "bare cpu s", "ratio", rounds);
    bool within = true;
    int n = 0;
    for (const auto& r : recipes) {
        std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
        for (int round = 0; round <= rounds; ++round) {
            const std::string id = "b" + std::to_string(n++);
            Timing a, b;
            if (round % 2 == 1) {
                b = bare(ffmpeg, r, root + "/bare-" + id);
                a = through_queue(app, *queue, state->scope, r, id);
            } else {
                a = through_queue(app, *queue, state->scope, r, id);
                b = bare(ffmpeg, r, root + "/bare-" + id);
            }
            if (round == 0) continue;  // the warm-up fills the page cache and the loader's
            ours.push_back(a.wall);
            theirs.push_back(b.wall);
            ours_cpu.push_back(a.cpu);
            theirs_cpu.push_back(b.cpu);
        }
        double q = median(ours), x = median(theirs), ratio = q / x;
        double qc = median(ours_cpu), xc = median(theirs_cpu);
        within = within && ratio <= goal;
        std::printf("%-16s %9.3f %9.3f %7.3fx %11.3f %11.3f %7.3fx %s\n", r.name.c_str(), q, x, ratio, qc, xc, qc / xc,
                    ratio <= goal ? "" : "  over the goal");
        std::fflush(stdout);
    }
    std::printf("load after: %s\ngoal: at most %.2fx for every recipe: %s\n", load().c_str(), goal,
                within ? "met" : "NOT met");
    runtime.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return within ? 0 : 1;
}
