// The same export job run through the export run (checks, side files, partial output, progress
// events) and by bare ffmpeg with the same arguments, side by side: a 1080p 30 s cuts-only project
// and one with effects. Prints the wall times and their ratio (goal: within 1.03x).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <asio.hpp>

#include "export/run.hpp"
#include "media/runner.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts the program at the path in args[0] and waits for it to end. execv does no PATH search, so
// the path must be complete. The answer is the exit code, 127 when the program could not be
// started, or -1 when a signal ended it.
int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the exec. execv wants non-const
    // pointers but does not write through them.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // ffmpeg's progress lines go nowhere here.
        int null = ::open("/dev/null", O_WRONLY);
        // Only standard output is redirected, so the program's error messages still reach the
        // terminal.
        if (null >= 0) ::dup2(null, 1);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The job as the builder writes it for two cuts of one source, with or without effects.
FfmpegJob make_job(const std::string& source, const std::string& work, const std::string& output, bool effects) {
    // The chain starts with a comma because it is glued straight after setsar=1. Without effects
    // the empty string leaves that filter as the last of its chain.
    const std::string fx = effects ? ",eq=brightness=0.06:contrast=1.12:saturation=1.3,lutyuv=y='clip(val*1.2,minval,maxval)',"
                                     "gblur=sigma=2,vignette=angle=0.4"
                                   : "";
    // Video: seconds 0-15 and 15-30 are cut, joined into n3 and laid over a black 30 s canvas.
    // Audio: the second cut is delayed by 15000 ms to start where the first ends, then mixed over
    // silence. The final labels n5 and n9 are the ones the -map arguments name, so they must
    // change together.
    std::string script =
        "[0:v]split=2[s0][s1];[0:a]asplit=2[s2][s3];"
        "color=c=0x000000:s=1920x1080:r=30/1:d=30,format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p[n0];"
        "[s0]trim=start=0:end=15,setpts=PTS-STARTPTS,fps=30/1,trim=end=15,setpts=PTS-STARTPTS,setsar=1" + fx + "[n1];"
        "[s1]trim=start=15:end=30,setpts=PTS-STARTPTS,fps=30/1,trim=end=15,setpts=PTS-STARTPTS,setsar=1" + fx + "[n2];"
        "[n1][n2]concat=n=2:v=1:a=0[n3];"
        "[n0][n3]overlay=x=0:y=0:eof_action=pass:shortest=0[n4];"
        "[n4]tpad=stop_mode=clone:stop=1,fps=30/1,format=yuv420p[n5];"
        "anullsrc=r=48000:cl=stereo:d=30[n6];"
        "[s2]atrim=start=0:end=15,asetpts=PTS-STARTPTS,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo[n7];"
        "[s3]atrim=start=15:end=30,asetpts=PTS-STARTPTS,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,"
        "adelay=delays=15000:all=1[n8];"
        "[n6][n7][n8]amix=inputs=3:normalize=0:duration=longest:dropout_transition=0[n9]";
    FfmpegJob job;
    job.duration = 30;
    job.output = output;
    job.filter_script = script;
    // The program name is not included; bare_ffmpeg puts it in front. The script is only named
    // here, as filter.txt in the work folder, while its text travels in filter_script.
    job.args = {"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y", "-i", source,
                "-/filter_complex", work + "/filter.txt", "-map", "[n5]", "-map", "[n9]", "-fps_mode", "cfr",
                "-c:v", "libx264", "-crf", "20", "-preset", "medium", "-pix_fmt", "yuv420p",
                "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
                "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-t", "30", "-f", "mp4", output};
    return job;
}

// Spawns the export on the runtime and blocks the calling thread until the promise is set, so it
// is called from main and not from a runtime thread.
double through_start_export(Runtime& runtime, AppState& state, const FfmpegJob& job, const std::string& work) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    auto start = Clock::now();
    // The lambda captures nothing and takes all it needs as parameters, which are kept in the
    // coroutine's frame. Captures would live in the lambda object, which is gone after this
    // statement, before the coroutine has run.
    auto task = [](Runtime* rt, AppState* st, FfmpegJob j, std::string w,
                   std::shared_ptr<std::promise<Result<std::string>>> p) -> asio::awaitable<void> {
        ExportHooks hooks;
        hooks.progress = [](nlohmann::ordered_json) {};
        auto running = run_export(*rt, *st, std::move(hooks), "bench", std::move(j), w);
        p->set_value(co_await std::move(running));
    }(&runtime, &state, job, work, promise);
    asio::co_spawn(runtime.io(), std::move(task), asio::detached);
    auto r = future.get();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!r.ok()) std::cerr << "export failed: " << error_message(r.error()) << "\n";
    return seconds;
}

// Runs the job's arguments directly with ffmpeg. The job must carry a filter script, since it is
// dereferenced unchecked.
double bare_ffmpeg(const std::string& ffmpeg, const FfmpegJob& job, const std::string& script_file) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before ffmpeg reads it, and writing it is not timed.
    std::ofstream(script_file) << *job.filter_script;
    std::vector<std::string> args{ffmpeg};
    for (std::size_t i = 0; i < job.args.size(); ++i) {
        // The option and its path are swapped as a pair, and the extra step skips the old path. So
        // "-y -/filter_complex w/filter.txt -map" becomes "-y -filter_complex_script script.txt
        // -map".
        if (job.args[i] == "-/filter_complex") {
            args.push_back("-filter_complex_script");
            args.push_back(script_file);
            ++i;
            continue;
        }
        args.push_back(job.args[i]);
    }
    // Bare ffmpeg gets the same progress pipe, read by nobody but the null device.
    auto start = Clock::now();
    int code = run_program(args);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != 0) std::cerr << "bare ffmpeg failed: " << code << "\n";
    return seconds;
}

}  // namespace

int main() {
    const std::string ffmpeg = media::sidecar_folder().value_or("/usr/bin") + "/ffmpeg";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "mirvane-bench-XXXXXX").string();
    const std::string root = fs::canonical(::mkdtemp(pattern.data())).string();
    AppState state;
    state.cache_dir = root + "/cache";
    state.data_dir = root + "/data";
    state.projects_dir = root + "/projects";
    for (const auto& d : {state.cache_dir, state.data_dir, state.projects_dir}) fs::create_directories(d);
    scope_add_root(state.scope, state.cache_dir);
    scope_add_root(state.scope, state.projects_dir);
    const std::string source = state.projects_dir + "/source.mp4";
    std::cout << "making a 1080p 30 s source...\n";
    // The source lasts 30 s, so the two 15 s cuts in make_job use all of it.
    if (run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=30",
                     "-f", "lavfi", "-i", "sine=f=440:d=30", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                     "yuv420p", "-c:a", "aac", "-shortest", source}) != 0) {
        std::cerr << "could not make the source\n";
        return 1;
    }
    // One runtime serves every round, so its start-up is in none of the times.
    Runtime runtime{2, 2};
    for (bool effects : {false, true}) {
        const std::string name = effects ? "with effects" : "cuts only";
        // A warm-up round so that both sides find the files in the page cache, then two rounds in
        // opposite orders, so that a change in the machine's load favours neither side.
        double ours = 0, bare = 0;
        for (int round = 0; round < 3; ++round) {
            // Each round and variant has its own work folder, such as w0c for cuts only and w1e
            // for effects.
            const std::string work = state.cache_dir + "/export-tmp/w" + std::to_string(round) + (effects ? "e" : "c");
            fs::create_directories(work);
            auto job = make_job(source, work, state.projects_dir + "/ours.mp4", effects);
            auto bare_job = make_job(source, work, state.projects_dir + "/bare.mp4", effects);
            double a = 0, b = 0;
            if (round == 1) {
                b = bare_ffmpeg(ffmpeg, bare_job, root + "/script.txt");
                a = through_start_export(runtime, state, job, work);
            } else {
                a = through_start_export(runtime, state, job, work);
                b = bare_ffmpeg(ffmpeg, bare_job, root + "/script.txt");
            }
            // Round 0 is dropped and the other two are added by halves, which gives their mean:
            // 4.0 s and 4.4 s add up to 2.0 + 2.2 = 4.2 s.
            if (round > 0) {
                ours += a / 2;
                bare += b / 2;
            }
        }
        std::printf("%-13s start_export %.2f s   bare ffmpeg %.2f s   ratio %.3fx\n", name.c_str(), ours, bare, ours / bare);
    }
    runtime.stop();
    std::error_code ec;
    // With the error code, a failed clean-up does not throw after the figures are printed.
    fs::remove_all(root, ec);
    return 0;
}
