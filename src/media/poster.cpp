/*
 * Makes one small JPEG per media file with ffmpeg and keeps it in the cache directory, named by
 * the file's fingerprint and the clamped height, so that a repeated request is answered without a
 * run. poster_frame checks the kind and the scope and takes the fingerprint before it calls
 * make_poster. There ffmpeg writes to a randomly named partial file, which gets its final name
 * only once it holds a picture. A semaphore shared by the whole process bounds how many requests
 * run ffmpeg at a time.
 */
#include "media/poster.hpp"

#include <algorithm>
#include <filesystem>

#include <asio.hpp>

#include "media/fingerprint.hpp"
#include "media/runner.hpp"
#include "core/semaphore.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kHardwareDecodePixels = 3686400;  // 2560 x 1440

bool is_regular(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The confinement creates the partial file empty before ffmpeg starts, so a run that wrote no
// picture leaves an empty file behind.
bool holds_a_picture(const std::string& path) {
    std::error_code ec;
    // On failure file_size gives the largest value, which passes the > 0 test, so ec must be
    // looked at after the call.
    return is_regular(path) && fs::file_size(path, ec) > 0 && !ec;
}

// One poster run, shut in to its input and its partial file: a playlist or list inside the input
// must not reach files the scope does not allow. A hardware decoder also gets the render node.
asio::awaitable<Result<std::string>> poster_run(const std::string& input, const std::string& partial,
                                                std::vector<std::string> args, bool hardware) {
    std::vector<std::string> read(1, input);
    std::vector<std::string> write(1, partial);
    if (hardware) add_render_node(write);
    co_return co_await run_sidecar_confined("ffmpeg", std::move(args), std::move(read), std::move(write));
}
}  // namespace

std::uint32_t poster_height(std::uint32_t requested) { return std::clamp(requested, 48u, 720u); }

// The clamped height goes into the name, so requests for 20 and 48 share one file ending in
// -48.jpg.
std::string poster_path(const std::string& cache_dir, const std::string& hash, std::uint32_t requested_height) {
    return cache_dir + "/posters/" + hash + "-" + std::to_string(poster_height(requested_height)) + ".jpg";
}

std::vector<std::string> poster_args(const std::string& input, const std::string& partial, const std::string& kind,
                                     std::uint32_t requested_height, std::uint64_t pixels) {
    // -y is needed because the partial file already exists, empty, when ffmpeg starts.
    std::vector<std::string> a = {"-hide_banner", "-v", "error", "-y", "-threads", "2"};
    if (kind == "video") {
        if (pixels >= kHardwareDecodePixels) a.insert(a.end(), {"-hwaccel", "auto"});
        // Decodes key frames only, which spares the work for the frames in between; as an input
        // option it must stand before -i.
        a.insert(a.end(), {"-skip_frame", "nokey"});
    }
    a.insert(a.end(), {"-i", std::string(input)});
    // 0:V leaves out attached pictures such as cover art; a sound file's picture is just such a
    // stream, so audio asks for 0:v.
    a.insert(a.end(), {"-map", kind == "audio" ? "0:v:0" : "0:V:0"});
    a.insert(a.end(), {"-frames:v", "1", "-an"});
    // min keeps a small picture from being enlarged and -2 derives an even width in proportion:
    // 1920x1080 at height 180 gives 320x180, while a source 100 high stays 100 high. The single
    // quotes are for ffmpeg's filter parser, which would otherwise split at the comma.
    a.insert(a.end(), {"-vf", "scale=-2:'min(" + std::to_string(poster_height(requested_height)) +
                                  ",ih)':flags=bilinear,format=yuvj420p"});
    a.insert(a.end(), {"-q:v", "5", "-f", "image2", std::string(partial)});
    return a;
}

unsigned poster_concurrency(unsigned threads) { return std::clamp((threads + 1) / 2, 2u, 6u); }
unsigned poster_concurrency() { return poster_concurrency(usable_threads()); }

namespace {
AsyncSemaphore& poster_semaphore() {
    // Never destroyed, so a permit given back late in the program's exit still finds it.
    static AsyncSemaphore* s = new AsyncSemaphore(poster_concurrency());
    return *s;
}
}  // namespace

asio::awaitable<Result<std::optional<std::string>>> make_poster(PosterRequest request) {
    std::string target = poster_path(request.cache_dir, request.hash, request.height);
    if (is_regular(target)) co_return std::optional<std::string>(target);
    std::error_code ec;
    fs::create_directories(request.cache_dir + "/posters", ec);
    if (ec) co_return io_error(ec);
    // Same directory as the target, so the rename need not cross file systems; the random name
    // keeps two requests for the same poster from writing to one file.
    std::string partial = request.cache_dir + "/posters/" + random_uuid_hex() + ".part.jpg";
    auto permit = co_await poster_semaphore().acquire();

    // Argument lists are named before each co_await, as core/runtime.hpp asks of work taken into a
    // coroutine.
    const bool hardware = request.kind == "video" && request.pixels >= kHardwareDecodePixels;
    auto args = poster_args(request.input, partial, request.kind, request.height, request.pixels);
    auto run = co_await poster_run(request.input, partial, std::move(args), hardware);
    if (!run && hardware) {
        // A pixel count of 0 is below the threshold and so leaves out -hwaccel.
        auto software = poster_args(request.input, partial, request.kind, request.height, 0);
        run = co_await poster_run(request.input, partial, std::move(software), false);
    }
    // Without a picture stream the -map of a sound file fails the run, so for audio a failure is
    // answered as no poster.
    if (!run) {
        fs::remove(partial, ec);
        if (request.kind == "audio") co_return std::optional<std::string>();
        co_return run.error();
    }
    if (!holds_a_picture(partial)) {
        fs::remove(partial, ec);
        if (request.kind == "audio") co_return std::optional<std::string>();
        co_return AppError::ffmpeg("no picture came out");
    }
    fs::rename(partial, target, ec);
    if (ec) co_return io_error(ec);
    co_return std::optional<std::string>(target);
}

asio::awaitable<Result<std::optional<std::string>>> poster_frame(Runtime& runtime, const AppState& state,
                                                                 std::string path, std::string kind,
                                                                 std::uint32_t height, std::uint64_t pixels) {
    if (kind != "video" && kind != "image" && kind != "audio") co_return AppError::invalid("Unknown kind.");
    auto canonical = CO_TRY(scope_check_read(state.scope, path));
    auto fp_r = co_await fingerprint_checked(runtime, canonical);
    if (!fp_r) co_return std::move(fp_r).error();
    auto fp = std::move(fp_r).value();
    PosterRequest request{.input = canonical,
                          .kind = kind,
                          .hash = fp.hex,
                          .height = height,
                          .pixels = pixels,
                          .cache_dir = state.cache_dir};
    auto poster_r = co_await make_poster(std::move(request));
    if (!poster_r) co_return std::move(poster_r).error();
    auto poster = std::move(poster_r).value();
    if (!poster) co_return std::optional<std::string>();
    co_return std::optional<std::string>(utf8_lossy(*poster));
}

}  // namespace mirvane_lib::media
