/*
 * Builds a strip of frames by the cheapest route that works and answers from the cache when every
 * frame is already on disk. A suitable video first gets a single keyframe-only ffmpeg pass, whose
 * missing tail is filled with copies and whose repeated frames are then taken again by seeking.
 * Images, very long files, per-frame codecs and failed passes go to one ffmpeg run per frame
 * instead. The runs share the program's media slots and write into the strip's folder, which is
 * removed again when the strip cannot be completed.
 */
#include "media/filmstrip.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <asio.hpp>

#include "media/blocking.hpp"
#include "media/fingerprint.hpp"
#include "media/probe.hpp"
#include "media/runner.hpp"
#include "media/slots.hpp"
#include "media/spawned.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

namespace fs = std::filesystem;

std::uint32_t strip_count(std::uint32_t count) { return std::clamp(count, 1u, 120u); }
std::uint32_t strip_height(std::uint32_t height) { return std::clamp(height, 24u, 360u); }

// Clamps both numbers itself, so raw and already clamped values name the same folder: hash "abc"
// with height 10 and count 500 gives "abc-24-120".
std::string strip_folder(const std::string& cache_dir, const std::string& hash, std::uint32_t height,
                         std::uint32_t count) {
    return cache_dir + "/filmstrips/" + hash + "-" + std::to_string(strip_height(height)) + "-" +
           std::to_string(strip_count(count));
}

std::vector<std::string> strip_frame_paths(const std::string& folder, std::uint32_t count) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[16];
        // Must match the "%03d.jpg" pattern and start number 0 in one_pass_args, or the frames of
        // the pass would not be found. Three digits are enough for the 120 frames that strip_count
        // allows.
        std::snprintf(name, sizeof name, "%03u.jpg", i);
        out.push_back(folder + "/" + name);
    }
    return out;
}

// Codecs that usually store each frame on its own. Skipping all but keyframes would save little
// decoding there, so filmstrip seeks to each frame instead. The comparison is exact and
// case-sensitive.
bool is_per_frame_codec(const std::string& codec) {
    static const char* const names[] = {"png", "ffv1", "cfhd", "v210", "dnxhd", "mjpeg", "qtrle", "prores", "rawvideo"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return codec == n; });
}

std::vector<std::string> one_pass_args(const std::string& input, const std::string& folder, std::uint32_t count,
                                       std::uint32_t height, double duration) {
    // Spreads `count` frames over the whole duration: 20 frames over 100 seconds give
    // fps=0.200000, one frame every 5 seconds. The lower bound of 0.001 keeps a zero duration from
    // dividing by zero, and the width of -2 keeps the proportions while rounding to an even
    // number.
    std::string filter = "fps=" + fixed_decimals(count / std::max(duration, 0.001), 6) +
                         ":start_time=0:round=down,scale=-2:" + std::to_string(height) + ":flags=fast_bilinear";
    // The options before "-i" act on the input: "-skip_frame nokey" makes the decoder pass over
    // everything but keyframes, which is what makes one run over the whole file affordable.
    return {"-v", "error", "-y", "-hwaccel", "auto", "-skip_frame", "nokey", "-i", input, "-an", "-vf", filter,
            "-frames:v", std::to_string(count), "-q:v", "5", "-start_number", "0", folder + "/%03d.jpg"};
}

std::vector<std::string> frame_args(const std::string& input, const std::string& frame_path, double time,
                                    std::uint32_t height) {
    std::vector<std::string> a = {"-v", "error", "-y"};
    // Placed before "-i", so that ffmpeg seeks in the input rather than decoding and discarding
    // all that comes before `time`. At 0 the option is left out, which also suits still images.
    if (time > 0) a.insert(a.end(), {"-ss", fixed_decimals(time, 3)});
    a.insert(a.end(), {"-i", input, "-frames:v", "1", "-vf", "scale=-2:" + std::to_string(height) + ":flags=bilinear",
                       "-q:v", "5", frame_path});
    return a;
}

namespace {

// A path that cannot be examined counts as missing, because the error code overload answers false
// instead of throwing.
bool all_exist(const std::vector<std::string>& paths) {
    std::error_code ec;
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return fs::is_regular_file(p, ec); });
}

// Only the answer to the caller is made valid UTF-8; work on the files keeps the original bytes of
// the paths.
std::vector<std::string> as_texts(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(utf8_lossy(p));
    return out;
}

void remove_folder(const std::string& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// Copies the last frame that exists over every later index; false when a copy failed.
bool fill_tail(const std::vector<std::string>& frames) {
    std::error_code ec;
    // The value frames.size() stands for "no frame found", since it is never a valid index.
    std::size_t last = frames.size();
    for (std::size_t i = frames.size(); i-- > 0;)
        if (fs::is_regular_file(frames[i], ec)) {
            last = i;
            break;
        }
    if (last == frames.size()) return false;
    // With ten frames wanted and 000 to 006 present, 007 to 009 become copies of 006. A gap before
    // the last existing frame is left alone; the final all_exist check in filmstrip catches it.
    for (std::size_t i = last + 1; i < frames.size(); ++i) {
        fs::copy_file(frames[last], frames[i], fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    return true;
}

// The indices whose frame is byte for byte the one before it. The keyframe-only pass repeats its
// last keyframe wherever the next one lies beyond the next strip time, and fill_tail copies the last
// frame forward: both are frames that were never taken at their own time.
std::vector<std::size_t> repeated_frames(const std::vector<std::string>& frames) {
    std::vector<std::size_t> out;
    std::string previous;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // A file that cannot be read gives empty bytes, and those never count as a repeat. For
        // frames with contents A A B B B the answer is 1, 3 and 4: the first of each group is kept
        // as genuine.
        std::ifstream in(frames[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (i > 0 && !bytes.empty() && bytes == previous) out.push_back(i);
        previous = std::move(bytes);
    }
    return out;
}

// The result of one spawned frame run; no error means that ffmpeg succeeded, not that a picture
// was written.
struct FrameRun {
    std::optional<AppError> error;
};

// One ffmpeg run of the strip, shut in to its input and the strip's own folder: a playlist or
// list inside the input must not reach files the scope does not allow. Hardware decoding also
// gets the render node.
asio::awaitable<Result<std::string>> strip_run(const std::string& input, const std::string& folder,
                                               std::vector<std::string> args, bool hardware) {
    std::vector<std::string> read(1, input);
    // The whole folder is writable rather than single files, because ffmpeg creates the frames in
    // it. It must exist before the run, or ffmpeg_confinement would take the path for a file.
    std::vector<std::string> write(1, folder);
    if (hardware) add_render_node(write);
    co_return co_await run_sidecar_confined("ffmpeg", std::move(args), std::move(read), std::move(write));
}

// Takes its arguments by value because it runs as a task of its own, where references to the
// caller's temporaries would dangle. The slot is held until the ffmpeg run is over.
asio::awaitable<FrameRun> frame_run(std::string input, std::string folder, std::vector<std::string> args) {
    auto slot = co_await acquire_media_slot();
    auto r = co_await strip_run(input, folder, std::move(args), false);
    if (!r) co_return FrameRun{r.error()};
    co_return FrameRun{};
}

asio::awaitable<Result<void>> per_frame_runs(Runtime& runtime, const std::string& input, const std::string& folder,
                                             const std::vector<std::string>& frames, std::uint32_t height,
                                             double duration, bool at_zero) {
    const std::size_t window = 4;
    const auto n = frames.size();
    std::deque<Spawned<FrameRun>> running;
    std::optional<AppError> first_error;
    std::size_t next = 0;
    auto start = [&] {
        while (next < n && running.size() < window) {
            // Takes each frame in the middle of its share of the file: with 100 seconds and 20
            // frames, frame 0 is at 2.5 and frame 19 at 97.5. This keeps clear of both the very
            // start and the very end.
            double t = at_zero ? 0.0 : (static_cast<double>(next) + 0.5) * duration / static_cast<double>(n);
            running.push_back(spawn_task(asio::make_strand(runtime.io()),
                                         frame_run(input, folder, frame_args(input, frames[next], t, height))));
            ++next;
        }
    };
    start();
    while (!running.empty()) {
        auto r = co_await running.front().get();
        running.pop_front();
        // Keeps the first error in frame order. The remaining runs are still waited for, so none
        // is writing into the folder when filmstrip removes it.
        if (!first_error) {
            if (!r)
                first_error = AppError::io("interrupted");
            else if (r->error)
                first_error = r->error;
        }
        start();
    }
    if (first_error) co_return *first_error;
    co_return Result<void>();
}

// Takes each repeated frame again by an exact seek to its own time, a few runs at once. A frame
// whose seek fails keeps the repeat it had: a strip with a repeated frame beats no strip at all.
// Each run writes beside the frame and replaces it only once it has a whole picture.
asio::awaitable<void> retake_frames(Runtime& runtime, const std::string& input, const std::string& folder,
                                    const std::vector<std::string>& frames, const std::vector<std::size_t>& indices,
                                    std::uint32_t height, double duration) {
    const std::size_t window = 4;
    const auto n = static_cast<double>(frames.size());
    std::deque<std::pair<std::size_t, Spawned<FrameRun>>> running;
    std::size_t next = 0;
    auto start = [&] {
        while (next < indices.size() && running.size() < window) {
            const std::size_t i = indices[next++];
            // The time a per-frame run takes frame i at.
            const double t = (static_cast<double>(i) + 0.5) * duration / n;
            // The temporary name still ends in ".jpg", as in "007.jpg.seek.jpg", because ffmpeg
            // picks the output format by the extension.
            running.emplace_back(i, spawn_task(asio::make_strand(runtime.io()),
                                               frame_run(input, folder, frame_args(input, frames[i] + ".seek.jpg", t, height))));
        }
    };
    start();
    while (!running.empty()) {
        auto [i, task] = std::move(running.front());
        running.pop_front();
        auto r = co_await task.get();
        std::error_code ec;
        const std::string taken = frames[i] + ".seek.jpg";
        // ffmpeg can succeed without writing a picture, for example when the seek lands past the
        // last frame, so the file itself is checked too. The rename stays within one folder and
        // replaces the old frame in one step.
        if (r && !r->error && fs::is_regular_file(taken, ec) && fs::file_size(taken, ec) > 0)
            fs::rename(taken, frames[i], ec);
        // Clears away a rejected or unfinished picture; after a successful rename there is nothing
        // left under this name.
        fs::remove(taken, ec);
        start();
    }
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> filmstrip(Runtime& runtime, const AppState& state,
                                                            std::string path, std::uint32_t count,
                                                            std::uint32_t height) {
    // Scope comes first: every later step uses the canonical path that this check answered, not
    // the text that was sent.
    auto canonical = CO_TRY(scope_check_read(state.scope, path));
    auto fp_r = co_await fingerprint_checked(runtime, canonical);
    if (!fp_r) co_return std::move(fp_r).error();
    auto fp = std::move(fp_r).value();
    const std::uint32_t n = strip_count(count);
    const std::uint32_t h = strip_height(height);
    std::string folder = strip_folder(state.cache_dir, fp.hex, h, n);
    auto frames = strip_frame_paths(folder, n);
    // A cached strip is answered from the fingerprint alone, without starting ffprobe.
    if (all_exist(frames)) co_return as_texts(frames);

    auto info_r = co_await run_ffprobe(runtime, canonical);
    if (!info_r) co_return std::move(info_r).error();
    auto info = std::move(info_r).value();
    // From here on the folder follows the hash that came with the probe. Should the file have
    // changed since the first fingerprint, the names differ and the cache is worth a second look.
    folder = strip_folder(state.cache_dir, info.hash, h, n);
    frames = strip_frame_paths(folder, n);
    if (all_exist(frames)) co_return as_texts(frames);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return io_error(ec);

    const double duration = info.duration;
    bool per_frame = true;
    // A still image or an unknown duration has no timeline to spread over, so every frame is taken
    // at time 0.
    bool at_zero = info.kind == "image" || duration <= 0;
    bool retake = false;
    // The single pass reads through the whole file, so it is kept to files of at most 1800
    // seconds; longer ones are sought frame by frame.
    if (!at_zero && !is_per_frame_codec(info.codec.value_or("")) && duration <= 1800) {
        auto slot = co_await acquire_media_slot();
        auto args = one_pass_args(canonical, folder, n, h, duration);
        auto run = co_await strip_run(canonical, folder, std::move(args), true);
        // When the pass fails or leaves no first frame, `per_frame` stays true and the slower
        // route below does the work.
        if (run && fs::is_regular_file(frames[0], ec)) {
            // The job copies `frames`, so it does not depend on this coroutine's variables while
            // it copies files on the blocking pool.
            auto job = [frames] { return fill_tail(frames); };
            auto filled = co_await on_pool(runtime, job);
            per_frame = !filled.value_or(false);
            retake = !per_frame;
        }
    }
    // Sparse keyframes: the pass could only repeat what it had. The retakes take media slots of
    // their own, so the pass's slot has been given back by now.
    if (retake) {
        auto find = [frames] { return repeated_frames(frames); };
        auto repeated = co_await on_pool(runtime, find);
        // Retaking is an improvement only: if the comparison itself did not finish, the strip
        // stays as the pass left it.
        if (repeated && !repeated->empty())
            co_await retake_frames(runtime, canonical, folder, frames, *repeated, h, duration);
    }
    if (per_frame) {
        auto r = co_await per_frame_runs(runtime, canonical, folder, frames, h, duration, at_zero);
        if (!r) {
            remove_folder(folder);
            co_return r.error();
        }
    }
    // Runs can end without an error and still leave a picture out, so only a complete set on disk
    // counts as success. An incomplete folder is removed.
    if (all_exist(frames)) co_return as_texts(frames);
    remove_folder(folder);
    co_return AppError::ffmpeg("no frames came out");
}

}  // namespace mirvane_lib::media
