// What an export costs against the shortest ffmpeg command a person would write for the same
// result. Three 1080p timelines, with their jobs made by the interface's own graph builder
// (bench/export_cost_jobs.mjs) and run through the export run (checks, side files, progress):
//   cuts only:  six 2 s cuts from two sources, against "-ss/-t" inputs joined by concat;
//   titled:     the same cuts, a cross-dissolve at one cut and a still title over 7 s, against the
//               same inputs, concat, xfade and the title overlaid as one picture;
//   story:      15 s of cuts with a 0.8 s dissolve, a camera photo for 2 s, the Noir look on every
//               clip, a title over the photo and three burnt-in captions, against seeked inputs,
//               the photo looped from one "-loop 1 -t 2" input and scaled, concat, xfade, the look
//               as hue, eq, lutyuv and vignette once over the joined picture, and the same title
//               and caption pictures overlaid while they show.
// All sides use the job's own encoder settings. Prints the median of the rounds of each side and
// their ratio (goals: at most 1.15x, 1.3x and 1.3x).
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

// The story of bench/export_cost_jobs.mjs, clip by clip: source (2 is the photo), first second
// and length; the dissolve comes in at the fourth clip.
struct StoryClip {
    int source;
    double from;
    double length;
};
constexpr StoryClip STORY[] = {{0, 1, 2}, {1, 4, 2}, {0, 9, 2.5}, {1, 12, 2.5}, {2, 0, 2}, {0, 15, 2}, {1, 7, 2}};
constexpr double STORY_DISSOLVE = 0.8;
constexpr int STORY_DISSOLVE_AT = 3;
// The Noir look as a person would write it for the whole picture: grey, the contrast and exposure
// of the look and its vignette.
constexpr const char* NOIR = "hue=s=0,eq=contrast=1.24,lutyuv=y=val*0.870551,vignette=angle=0.530144";
// When the title and the three captions show.
struct Shown {
    const char* picture;
    double from;
    double to;
};
constexpr Shown STORY_PICTURES[] = {
    {"title.png", 9.4, 11}, {"caption-1.png", 0.5, 3}, {"caption-2.png", 5, 7.5}, {"caption-3.png", 12, 14.5}};

enum class Timeline { cuts, titled, story };

const char* name_of(Timeline t) {
    switch (t) {
        case Timeline::cuts: return "cuts";
        case Timeline::titled: return "titled";
        case Timeline::story: return "story";
    }
    return "";
}

double goal_of(Timeline t) {
    switch (t) {
        case Timeline::cuts: return 1.15;
        case Timeline::titled: return 1.3;
        case Timeline::story: return 1.3;
    }
    return 0;
}

// The job's encoder settings, as a person would copy them: from "-c:v" up to the length.
std::vector<std::string> encoder_args(const FfmpegJob& job) {
    auto from = std::find(job.args.begin(), job.args.end(), "-c:v");
    auto to = std::find(from, job.args.end(), "-t");
    return {from, to};
}

// The story by hand: one seeked input per cut (the cuts on both sides of the dissolve a half
// longer), the photo looped for its length and fitted, the halves before and after the dissolve
// each joined by concat, xfade between them, the look once over the whole picture, and the title
// and captions overlaid while they show.
std::vector<std::string> story_command(const std::string& ffmpeg, const std::vector<std::string>& sources,
                                       const std::string& pictures) {
    std::vector<std::string> args{ffmpeg, "-hide_banner", "-loglevel", "error", "-y"};
    constexpr double half = STORY_DISSOLVE / 2;
    constexpr int count = std::size(STORY);
    for (int i = 0; i < count; ++i) {
        const auto& c = STORY[i];
        double from = c.from;
        double length = c.length;
        if (i == STORY_DISSOLVE_AT - 1) length += half;
        if (i == STORY_DISSOLVE_AT) from -= half, length += half;
        if (c.source == 2)
            args.insert(args.end(), {"-loop", "1", "-framerate", "30", "-t", number(length), "-i", pictures + "/photo.jpg"});
        else
            args.insert(args.end(), {"-ss", number(from), "-t", number(length), "-i", sources[c.source]});
    }
    // The photo's silence, as long as the photo.
    args.insert(args.end(), {"-f", "lavfi", "-t", "2", "-i", "anullsrc=r=44100:cl=mono"});
    const int silence = count;
    for (const auto& p : STORY_PICTURES) args.insert(args.end(), {"-i", pictures + "/" + p.picture});
    std::string graph;
    auto stream = [&](int i, char kind) {
        if (STORY[i].source == 2) return kind == 'v' ? std::string("[photo]") : "[" + std::to_string(silence) + ":a]";
        return "[" + std::to_string(i) + ":" + kind + "]";
    };
    for (int i = 0; i < count; ++i)
        if (STORY[i].source == 2)
            graph += "[" + std::to_string(i) + ":v]scale=1440:1080,pad=1920:1080:-1:-1,setsar=1,format=yuv420p[photo];";
    double before = 0;
    for (int i = 0; i < STORY_DISSOLVE_AT; ++i) graph += stream(i, 'v') + stream(i, 'a'), before += STORY[i].length;
    graph += "concat=n=" + std::to_string(STORY_DISSOLVE_AT) + ":v=1:a=1[pv][pa];";
    for (int i = STORY_DISSOLVE_AT; i < count; ++i) graph += stream(i, 'v') + stream(i, 'a');
    graph += "concat=n=" + std::to_string(count - STORY_DISSOLVE_AT) + ":v=1:a=1[qv][qa];";
    graph += "[pv][qv]xfade=transition=fade:duration=" + number(STORY_DISSOLVE) + ":offset=" + number(before - half) + "," +
             NOIR + "[o0];[pa][qa]acrossfade=d=" + number(STORY_DISSOLVE) + "[a]";
    int n = 0;
    for (const auto& p : STORY_PICTURES) {
        const int input = silence + 1 + n;
        graph += ";[o" + std::to_string(n) + "][" + std::to_string(input) + ":v]overlay=enable='between(t," +
                 number(p.from) + "," + number(p.to) + ")'[o" + std::to_string(n + 1) + "]";
        ++n;
    }
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[o" + std::to_string(n) + "]", "-map", "[a]"});
    return args;
}

// The hand-written command: one seeked input per cut, concat, and for the titled timeline a
// dissolve between the halves and the title as one picture overlaid while it shows.
std::vector<std::string> hand_command(const std::string& ffmpeg, const std::vector<std::string>& sources,
                                      const std::string& pictures, const FfmpegJob& job, Timeline timeline,
                                      const std::string& output) {
    std::vector<std::string> args;
    if (timeline == Timeline::story) {
        args = story_command(ffmpeg, sources, pictures);
    } else {
        const bool titled = timeline == Timeline::titled;
        args = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y"};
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
            args.insert(args.end(), {"-i", pictures + "/title.png"});
            graph = "[0:v][0:a][1:v][1:a][2:v][2:a]concat=n=3:v=1:a=1[pv][pa];"
                    "[3:v][3:a][4:v][4:a][5:v][5:a]concat=n=3:v=1:a=1[qv][qa];"
                    "[pv][qv]xfade=transition=fade:duration=0.5:offset=5.75[x];[pa][qa]acrossfade=d=0.5[a];"
                    "[x][6:v]overlay=enable='between(t,2,9)'[v]";
        }
        args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]"});
    }
    auto enc = encoder_args(job);
    args.insert(args.end(), enc.begin(), enc.end());
    args.push_back(output);
    return args;
}

// The job of one timeline, made afresh in its own work folder by the interface's builder.
FfmpegJob make_job(const std::string& folder, const std::vector<std::string>& sources, const std::string& pictures,
                   const std::string& name, const std::string& checkout) {
    fs::create_directories(folder);
    const std::string script = std::string(MIRVANE_SOURCE_DIR) + "/bench/export_cost_jobs.mjs";
    if (run_program({"node", script, folder, sources[0], sources[1], pictures, number(SOURCE_SECONDS), checkout}) != 0)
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

    std::cout << "making two 1080p sources of " << SOURCE_SECONDS << " s, a photo and the drawn pictures...\n";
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
    const std::string pictures = state.projects_dir + "/pictures";
    fs::create_directories(pictures);
    // Titles and captions as the export's picture step draws them: whole frames, transparent but
    // for their words (here a box with a darker box inside it for the words). geq writes the alpha
    // with the colour; drawbox on RGBA leaves the frame's alpha, and the boxes would not show.
    struct Box {
        int x, y, w, h;
        int rgb[3];
        int alpha;
    };
    auto picture = [&](const std::string& name, const std::vector<Box>& boxes) {
        auto plane = [&](auto value) {
            std::string e = "0";
            for (const auto& b : boxes)
                e = "if(between(X," + std::to_string(b.x) + "," + std::to_string(b.x + b.w - 1) + ")*between(Y," +
                    std::to_string(b.y) + "," + std::to_string(b.y + b.h - 1) + ")," + std::to_string(value(b)) + "," + e + ")";
            return "'" + e + "'";
        };
        const std::string geq = "geq=r=" + plane([](const Box& b) { return b.rgb[0]; }) +
                                ":g=" + plane([](const Box& b) { return b.rgb[1]; }) +
                                ":b=" + plane([](const Box& b) { return b.rgb[2]; }) +
                                ":a=" + plane([](const Box& b) { return b.alpha; });
        if (run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black@0:s=1920x1080,format=rgba",
                         "-vf", geq, "-frames:v", "1", pictures + "/" + name}) != 0)
            throw std::runtime_error("could not make " + name);
    };
    picture("title.png", {{520, 470, 880, 140, {255, 255, 255}, 242}, {540, 490, 840, 100, {0x20, 0x30, 0x40}, 230}});
    for (int i = 1; i <= 3; ++i) {
        const int x = 560 + 40 * i;
        const int w = 800 - 80 * i;
        picture("caption-" + std::to_string(i) + ".png",
                {{x, 880, w, 84, {0, 0, 0}, 153}, {x + 20, 900, w - 40, 44, {255, 255, 255}, 242}});
    }
    // A photo the size a phone's camera takes, with the fine detail that makes its JPEG as heavy.
    if (run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=4032x3024:r=1,noise=alls=10:allf=u",
                     "-frames:v", "1", "-q:v", "2", "-pix_fmt", "yuvj420p", pictures + "/photo.jpg"}) != 0)
        throw std::runtime_error("could not make the photo");
    std::ofstream(pictures + "/photo.json") << "[4032,3024]\n";

    Runtime runtime{2, 2};
    for (Timeline timeline : {Timeline::cuts, Timeline::titled, Timeline::story}) {
        const std::string name = name_of(timeline);
        std::vector<double> ours, hand;
        // A warm-up round first (files into the page cache), then the sides in alternating order,
        // so that a change in the machine's load favours neither.
        for (int round = 0; round <= rounds; ++round) {
            const std::string folder = state.cache_dir + "/export-tmp/" + name + std::to_string(round);
            FfmpegJob job = make_job(folder, sources, pictures, name, checkout);
            write_to(job, state.projects_dir + "/ours.mp4");
            const std::string work = folder + "/" + name;
            auto command = hand_command(ffmpeg, sources, pictures, job, timeline, state.projects_dir + "/hand.mp4");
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
        std::printf("%-9s export %.2f s   hand command %.2f s   ratio %.3fx (goal %.2fx, median of %d)\n", name.c_str(),
                    median(ours), median(hand), median(ours) / median(hand), goal_of(timeline), rounds);
        std::fflush(stdout);
    }
    runtime.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
} catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
}
