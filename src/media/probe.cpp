/*
 * Runs ffprobe on a file and takes its fingerprint at the same time, then turns the JSON report
 * into a MediaInfo. run_ffprobe does this for one path; describe_report, which works on the report
 * alone, picks the streams and decides the kind, duration, frame rate and rotation. probe_media
 * checks a whole batch against the scope first, then keeps a bounded number of probes running and
 * gives the outcomes in the order of the paths. A file that fails gets an error in its own
 * outcome.
 */
#include "media/probe.hpp"

#include <cmath>
#include <deque>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include "core/json_reader.hpp"
#include "media/fingerprint.hpp"
#include "media/regular_file.hpp"
#include "media/runner.hpp"
#include "media/spawned.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

using json = nlohmann::json;

nlohmann::ordered_json to_json(const MediaInfo& info) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = info.path;
    j["name"] = info.name;
    j["kind"] = info.kind;
    j["hash"] = info.hash;
    j["size"] = info.size;
    j["duration"] = info.duration;
    if (info.width) j["width"] = *info.width;
    if (info.height) j["height"] = *info.height;
    if (info.fps) j["fps"] = nlohmann::ordered_json{{"num", info.fps->num}, {"den", info.fps->den}};
    if (info.rotation) j["rotation"] = *info.rotation;
    j["hasAudio"] = info.has_audio;
    if (info.audio_channels) j["audioChannels"] = *info.audio_channels;
    if (info.codec) j["codec"] = *info.codec;
    return j;
}

nlohmann::ordered_json to_json(const MediaOutcome& outcome) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (outcome.ok) {
        j["ok"] = to_json(*outcome.ok);
    } else {
        j["path"] = outcome.path;
        j["error"] = error_to_json(outcome.error);
    }
    return j;
}

// ffprobe writes some numbers as JSON strings, such as a duration of "12.500000", so both forms
// are read. A null pointer, another type, NaN or infinity gives nothing.
std::optional<double> finite_number(const json* value) {
    if (value == nullptr) return std::nullopt;
    std::optional<double> v;
    if (value->is_number())
        v = value->get<double>();
    else if (value->is_string())
        v = parse_double(value->get_ref<const std::string&>());
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

// Keeps the fraction exact: "30000/1001" stays 30000 over 1001. "0/0", which ffprobe gives for an
// unknown rate, fails the lower bound, and "90000/1" fails the limit of 1000 frames a second.
std::optional<FrameRate> parse_frame_rate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::size_t slash = text->find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto num = parse_u64(std::string_view(*text).substr(0, slash));
    auto den = parse_u64(std::string_view(*text).substr(slash + 1));
    if (!num || !den || *num > 0xFFFFFFFFu || *den > 0xFFFFFFFFu) return std::nullopt;
    if (*num < 1 || *den < 1) return std::nullopt;
    if (static_cast<double>(*num) / static_cast<double>(*den) > 1000.0) return std::nullopt;
    return FrameRate{static_cast<std::uint32_t>(*num), static_cast<std::uint32_t>(*den)};
}

namespace {

// Accepts null and non-objects so that lookups can be chained without a test at each level. The
// pointer leads into the report and is valid only as long as that is.
const json* member(const json* object, const char* key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json* object, const char* key) {
    const json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A JSON integer that is not negative, kept to its low 32 bits.
std::optional<std::uint32_t> u32_member(const json* object, const char* key) {
    const json* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    if (v->is_number_integer()) {
        auto i = v->get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

// Cover art is listed as a video stream; telling it apart keeps a song with a cover from counting
// as video.
bool is_attached_pic(const json& stream) {
    const json* v = member(member(&stream, "disposition"), "attached_pic");
    if (v == nullptr) return false;
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() <= 0x7FFFFFFFFFFFFFFFull && v->get<std::uint64_t>() != 0;
    return false;
}

// Some of these, such as mjpeg and gif, also carry moving pictures, so describe_report takes a
// match only as one condition of several.
constexpr const char* kStillCodecs[] = {"png", "mjpeg", "jpegls", "webp", "bmp", "tiff", "gif", "heif",
                                        "hevc_image", "av1_image"};

double round_half_away(double v) { return std::round(v); }

}  // namespace

Result<MediaInfo> describe_report(const json& report) {
    static const json empty_array = json::array();
    const json* streams_member = member(&report, "streams");
    const json& streams = streams_member != nullptr && streams_member->is_array() ? *streams_member : empty_array;
    const json* format = member(&report, "format");

    const json* video = nullptr;
    const json* audio = nullptr;
    for (const auto& s : streams) {
        auto type = text_member(&s, "codec_type");
        if (!type) continue;
        if (video == nullptr && *type == "video" && !is_attached_pic(s)) video = &s;
        if (audio == nullptr && *type == "audio") audio = &s;
    }
    if (video == nullptr && audio == nullptr) return AppError::not_media();

    std::string format_name = text_member(format, "format_name").value_or("");
    std::optional<double> d = finite_number(member(format, "duration"));
    // The container's duration comes first, then the video stream's; sound alone without one gets
    // 0.
    if (!d) d = video != nullptr ? finite_number(member(video, "duration")) : std::optional<double>(0.0);
    double duration = d.value_or(0.0);

    MediaInfo info;
    // A GIF may be animated, so it counts as video by either route below, even with a single
    // frame.
    auto picture_rule = [&] { return format_name.find("gif") != std::string::npos ? "video" : "image"; };
    if (video == nullptr) {
        info.kind = "audio";
    } else if (format_name.find("image2") != std::string::npos ||
               (format_name.size() >= 5 && format_name.compare(format_name.size() - 5, 5, "_pipe") == 0)) {
        info.kind = picture_rule();
    } else {
        auto codec = text_member(video, "codec_name");
        bool still = false;
        if (codec)
            for (const char* c : kStillCodecs)
                if (*codec == c) still = true;
        auto frames = text_member(video, "nb_frames");
        bool one_frame = frames && parse_u64(*frames) == std::optional<std::uint64_t>(1);
        // A still codec alone proves nothing: ten seconds of mjpeg are video. An image must also
        // have no sound, and either one frame or a duration under 0.05 s, which a missing
        // duration, read as 0, meets too.
        if (still && audio == nullptr && (duration < 0.05 || one_frame))
            info.kind = picture_rule();
        else
            info.kind = "video";
    }

    if (info.kind == "video" && video != nullptr) {
        info.fps = parse_frame_rate(text_member(video, "avg_frame_rate"));
        if (!info.fps) info.fps = parse_frame_rate(text_member(video, "r_frame_rate"));
    }
    // Whole milliseconds: 12.34567 becomes 12.346. An image gets 0 even where the report gives it
    // one frame's length.
    info.duration = info.kind == "image" ? 0.0 : round_half_away(duration * 1000.0) / 1000.0;
    if (video != nullptr) {
        info.width = u32_member(video, "width");
        info.height = u32_member(video, "height");
        std::optional<double> r;
        const json* side = member(video, "side_data_list");
        if (side != nullptr && side->is_array()) {
            for (const auto& entry : *side) {
                if (auto v = finite_number(member(&entry, "rotation"))) {
                    // The side data counts counterclockwise and the rotate tag clockwise, so the
                    // sign is turned here: -90 becomes 90, as the tag would say.
                    r = -*v;
                    break;
                }
            }
        }
        if (!r) r = finite_number(member(member(video, "tags"), "rotate"));
        if (r) {
            double rounded = round_half_away(*r);
            // Casting a double beyond the range of long long is undefined, so huge values are
            // dropped first.
            if (std::fabs(rounded) < 1e15) {
                auto deg = static_cast<long long>(rounded) % 360;
                // % keeps the sign, so -90 becomes 270 here, while 450 has already become 90.
                // Other angles, such as 0 or 45, leave rotation unset.
                if (deg < 0) deg += 360;
                if (deg == 90 || deg == 180 || deg == 270) info.rotation = static_cast<int>(deg);
            }
        }
    }
    info.has_audio = audio != nullptr;
    if (audio != nullptr) info.audio_channels = u32_member(audio, "channels");
    info.codec = text_member(video != nullptr ? video : audio, "codec_name");
    return info;
}

std::string path_text(const std::string& path) { return utf8_lossy(path); }

// "/media/clip.mp4/" gives "clip.mp4"; "/", "." and ".." give an empty name.
std::string file_name_text(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name == "/" || name == "." || name == "..") name = {};
    return utf8_lossy(name);
}

namespace {

// The optional is empty when the coroutine ended by an exception, since co_spawn then delivers a
// default-made value; run_ffprobe tests for it beside the exception pointer.
struct ProbeRun {
    std::optional<Result<std::string>> output;
};
struct HashRun {
    std::optional<Result<Fingerprint>> fingerprint;
};

asio::awaitable<ProbeRun> probe_run(std::string path) {
    std::vector<std::string> args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path};
    // Confined to the file: a playlist or list must not describe files the scope does not allow.
    std::vector<std::string> read(1, std::move(path));
    auto output = co_await run_sidecar_confined("ffprobe", std::move(args), std::move(read));
    co_return ProbeRun{std::move(output)};
}

// The fingerprint of the file that was opened, or the error its opening gave.
asio::awaitable<HashRun> hash_run(Runtime& runtime, std::shared_ptr<Result<RegularFile, std::error_code>> opened) {
    if (!*opened) co_return HashRun{Result<Fingerprint>(io_error(opened->error()))};
    // Points at the file inside the Result but shares ownership of the whole, so the opened file
    // lives as long as the hashing holds it.
    std::shared_ptr<const RegularFile> file(opened, &opened->value());
    auto fingerprint = co_await fingerprint_on_pool(runtime, std::move(file));
    co_return HashRun{std::move(fingerprint)};
}

}  // namespace

asio::awaitable<Result<MediaInfo>> run_ffprobe(Runtime& runtime, std::string path) {
    // ffprobe opens the file by name and would wait for ever on a FIFO, so a file that is not
    // regular is refused before it starts. The fingerprint reads the descriptor that was checked.
    auto opened = std::make_shared<Result<RegularFile, std::error_code>>(open_regular(path));
    // Other opening errors do not end the probe here: hash_run reports them, and ffprobe's own
    // error, if there is one, wins.
    if (!*opened && refused_as_not_regular(opened->error())) co_return io_error(opened->error());
    auto ex = co_await asio::this_coro::executor;
    // The deferred operations start only at async_wait. wait_for_all lets both finish even if one
    // fails, so neither is left running behind the answer.
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, probe_run(path), asio::experimental::deferred),
        asio::co_spawn(ex, hash_run(runtime, std::move(opened)), asio::experimental::deferred));
    auto [order, e1, probe, e2, hash] =
        co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    if (e1 || !probe.output) co_return AppError::io("interrupted");
    Result<std::string>& out = *probe.output;
    if (!out) {
        // Errors of the ffmpeg kind reach the caller as not media; other kinds pass through
        // unchanged.
        if (out.error().kind == ErrorKind::ffmpeg) co_return AppError::not_media();
        co_return out.error();
    }
    json report = mirvane_lib::read_json(out.value());
    if (report.is_discarded()) co_return AppError::not_media();
    if (e2 || !hash.fingerprint) co_return AppError::io("hash");
    auto& fp = *hash.fingerprint;
    if (!fp) co_return std::move(fp).error();
    auto info = CO_TRY(describe_report(report));
    info.path = path_text(path);
    info.name = file_name_text(path);
    info.hash = fp.value().hex;
    info.size = fp.value().size;
    co_return info;
}

asio::awaitable<Result<MediaInfo>> probe_checked(Runtime& runtime, const AppState& state, std::string path_text_in) {
    auto canonical = CO_TRY(scope_check_read(state.scope, path_text_in));
    co_return co_await run_ffprobe(runtime, std::move(canonical));
}

namespace {

// Turns a failure into an outcome that carries the path as the caller sent it, not the canonical
// one, so the caller can match it to its request.
asio::awaitable<MediaOutcome> probe_one(Runtime& runtime, std::string sent, Result<std::string> checked) {
    if (!checked) co_return MediaOutcome{.ok = std::nullopt, .path = std::move(sent), .error = checked.error()};
    auto r = co_await run_ffprobe(runtime, std::move(checked.value()));
    if (!r) co_return MediaOutcome{.ok = std::nullopt, .path = std::move(sent), .error = r.error()};
    co_return MediaOutcome{.ok = std::move(r.value()), .path = {}, .error = {}};
}

}  // namespace

asio::awaitable<Result<std::vector<MediaOutcome>>> probe_media(Runtime& runtime, const AppState& state,
                                                              std::vector<std::string> paths) {
    if (paths.size() > kMaxPathsAtOnce) co_return too_many_files_error();
    // Each probe holds a few descriptors (two pipes, a pidfd, the file being hashed); a window of
    // probes in flight keeps a batch of 500 well inside the process's descriptor limit.
    const std::size_t window = 32;
    // The checks are all done before the first co_await; state is not read after this loop, and
    // checks[i] belongs to paths[i].
    std::vector<Result<std::string>> checks;
    checks.reserve(paths.size());
    for (const auto& p : paths) checks.push_back(scope_check_read(state.scope, p));

    std::vector<MediaOutcome> outcomes;
    outcomes.reserve(paths.size());
    std::deque<Spawned<MediaOutcome>> running;
    std::size_t next = 0;
    // Fills the window. Each probe has a strand of its own, so its coroutine steps do not overlap
    // while different probes can use different threads. An entry of checks is moved out once, as
    // next only grows.
    auto start = [&] {
        while (next < paths.size() && running.size() < window) {
            running.push_back(spawn_task(asio::make_strand(runtime.io()),
                                         probe_one(runtime, paths[next], std::move(checks[next]))));
            ++next;
        }
    };
    start();
    while (!running.empty()) {
        // Waiting for the oldest probe keeps the outcomes in the order of paths. A finished probe
        // still fills its place until it is collected: of 40 paths, the 33rd starts when the first
        // is collected, even if the fifth ended sooner.
        auto outcome = co_await running.front().get();
        running.pop_front();
        // An empty result fails the whole batch, unlike a file's own error, which stays inside its
        // outcome.
        if (!outcome) co_return AppError::io("interrupted");
        outcomes.push_back(std::move(*outcome));
        start();
    }
    co_return outcomes;
}

}  // namespace mirvane_lib::media
