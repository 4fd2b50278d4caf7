#include "export/checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "core/atomic.hpp"
#include "export/naming.hpp"
#include "export/overlay.hpp"
#include "ffmpeg_args/graph_check.hpp"
#include "media/lut.hpp"

namespace mirvane_lib::exporting {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> denied_options = {
    "-filter_script", "-/vf",     "-/af",        "-/filter", "-dump_attachment",
    "-attach",        "-sdp_file", "-vstats_file", "-passlogfile", "-report"};

constexpr std::array<std::string_view, 13> denied_filters = {
    "movie", "amovie", "sendcmd", "asendcmd", "zmq", "azmq", "ladspa",
    "lv2",   "frei0r", "lensfun", "subtitles", "ass", "drawtext"};

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, const std::function<bool(char)>& f) {
    return !s.empty() && std::all_of(s.begin(), s.end(), f);
}

bool integer_text(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return s.size() <= 9 && all_of(s, is_digit);
}

bool number_text(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    auto dot = s.find('.');
    if (dot == std::string_view::npos) return s.size() <= 12 && all_of(s, is_digit);
    return dot <= 12 && all_of(s.substr(0, dot), is_digit) && s.size() - dot - 1 <= 9 &&
           all_of(s.substr(dot + 1), is_digit);
}

bool rate_text(std::string_view s) {
    auto slash = s.find('/');
    if (slash == std::string_view::npos) return number_text(s) && s.front() != '-';
    return s.size() <= 24 && all_of(s.substr(0, slash), is_digit) && all_of(s.substr(slash + 1), is_digit);
}

bool bitrate_text(std::string_view s) {
    if (!s.empty() && (s.back() == 'k' || s.back() == 'M')) s.remove_suffix(1);
    return s.size() <= 9 && all_of(s, is_digit);
}

// Plain names: codecs, pixel formats, presets, profiles, colour names. No path, no option.
bool word_text(std::string_view s) {
    return !s.empty() && s.size() <= 40 && s.front() != '-' &&
           all_of(s, [](char c) { return is_word_char(c) || c == '-' || c == '.' || c == '+'; });
}

bool map_text(std::string_view s) {
    if (s.size() >= 3 && s.front() == '[' && s.back() == ']')
        return s.size() <= 66 && all_of(s.substr(1, s.size() - 2), is_word_char);
    // "0:v", "1:a:0" and the like.
    auto colon = s.find(':');
    if (colon == std::string_view::npos) return s.size() <= 4 && all_of(s, is_digit);
    return all_of(s.substr(0, colon), is_digit) && s.size() <= 12 &&
           all_of(s.substr(colon + 1), [](char c) { return c == 'v' || c == 'a' || c == ':' || is_digit(c); });
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool loglevel_text(std::string_view s) {
    return one_of(s, {"quiet", "panic", "fatal", "error", "warning", "info", "verbose"});
}
bool fps_mode_text(std::string_view s) { return one_of(s, {"cfr", "vfr", "passthrough", "auto"}); }
bool movflags_text(std::string_view s) { return one_of(s, {"+faststart", "faststart"}); }
bool strict_text(std::string_view s) { return one_of(s, {"-2", "-1", "0", "experimental", "unofficial", "normal"}); }
bool gif_loop_text(std::string_view s) { return s == "0" || s == "-1"; }
bool size_text(std::string_view s) {
    auto x = s.find('x');
    return x != std::string_view::npos && s.size() <= 11 && all_of(s.substr(0, x), is_digit) &&
           all_of(s.substr(x + 1), is_digit);
}
// The encoders the presets name; an encoder cannot be told to read a file by its name alone.
bool video_encoder_text(std::string_view s) {
    return one_of(s, {"libx264", "libx265", "h264_nvenc", "hevc_nvenc", "av1_nvenc", "h264_qsv", "hevc_qsv", "av1_qsv",
                      "h264_amf", "hevc_amf", "av1_amf", "h264_videotoolbox", "hevc_videotoolbox", "prores_ks",
                      "dnxhd", "libvpx-vp9", "libsvtav1", "libaom-av1", "png", "tiff", "gif"});
}
bool audio_encoder_text(std::string_view s) {
    return one_of(s, {"aac", "libopus", "libmp3lame", "flac", "alac", "pcm_s16le", "pcm_s24le", "pcm_s24be"});
}
// Muxers of the file types the exporter writes.
bool muxer_text(std::string_view s) {
    return one_of(s, {"mp4", "mov", "matroska", "mxf", "webm", "gif", "image2", "ipod", "wav", "aiff", "mp3", "flac",
                      "opus"});
}

// Options of the output file, each with what its value may be (none for a flag).
struct OutputOption {
    std::string_view name;
    bool (*accepts)(std::string_view) = nullptr;
};

constexpr OutputOption output_options[] = {
    {"-vn"}, {"-an"}, {"-sn"}, {"-dn"},
    {"-map", map_text}, {"-fps_mode", fps_mode_text}, {"-vsync", fps_mode_text}, {"-f", muxer_text},
    {"-c:v", video_encoder_text}, {"-codec:v", video_encoder_text}, {"-c:a", audio_encoder_text},
    {"-codec:a", audio_encoder_text}, {"-pix_fmt", word_text}, {"-start_number", integer_text},
    {"-compression_algo", word_text}, {"-crf", number_text}, {"-b:v", bitrate_text}, {"-b:a", bitrate_text},
    {"-preset", word_text}, {"-profile:v", word_text}, {"-tag:v", word_text}, {"-colorspace", word_text},
    {"-color_primaries", word_text}, {"-color_trc", word_text}, {"-color_range", word_text}, {"-rc", word_text},
    {"-cq", number_text}, {"-q:v", number_text}, {"-global_quality", integer_text}, {"-qp_i", integer_text},
    {"-qp_p", integer_text}, {"-qp_b", integer_text}, {"-vendor", word_text}, {"-alpha_bits", integer_text},
    {"-deadline", word_text}, {"-cpu-used", integer_text}, {"-row-mt", integer_text},
    {"-compression_level", integer_text}, {"-ar", integer_text}, {"-ac", integer_text},
    {"-movflags", movflags_text}, {"-t", number_text}, {"-strict", strict_text}, {"-loop", gif_loop_text},
    {"-r", rate_text}, {"-s", size_text},
};

// Options that stand before an "-i" and so belong to that input; only the builder's forms of
// them are accepted (see `input_form`).
constexpr std::string_view input_option_names[] = {"-loop", "-stream_loop", "-framerate", "-f"};

const OutputOption* find_output_option(std::string_view name) {
    for (const auto& o : output_options)
        if (o.name == name) return &o;
    return nullptr;
}

bool is_input_option(std::string_view name) {
    return std::find(std::begin(input_option_names), std::end(input_option_names), name) != std::end(input_option_names);
}

constexpr std::string_view script_options[] = {"-filter_complex_script", "-/filter_complex"};
constexpr std::string_view graph_options[] = {"-vf", "-af", "-lavfi", "-filter:v", "-filter:a", "-filter_complex"};

bool listed(std::string_view a, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), a) != list.end();
}

// Demuxers an input may be opened with, by kind of input. ffmpeg picks a demuxer by content, so
// naming the file ".cube" or ".png" says nothing; the whitelist does. No playlist or list demuxer
// (hls, dash, concat, ffmetadata, image2 globbing over a user's folder) is ever on it.
constexpr std::string_view media_demuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,ogg,asf,mxf,wav,w64,aiff,mp3,flac,aac,ac3,eac3,caf,"
    "wv,gif,png_pipe,jpeg_pipe,webp_pipe,bmp_pipe,tiff_pipe";

// The builder's kinds of input, by the options standing before their "-i".
enum class InputForm { media, still, sequence, looping_sequence, lavfi };

std::optional<InputForm> input_form(const std::vector<std::pair<std::string, std::string>>& pending) {
    auto is = [&](std::size_t i, std::string_view name) { return pending.size() > i && pending[i].first == name; };
    if (pending.empty()) return InputForm::media;
    if (pending.size() == 1 && is(0, "-f") && pending[0].second == "lavfi") return InputForm::lavfi;
    if (pending.size() == 1 && is(0, "-framerate") && rate_text(pending[0].second)) return InputForm::sequence;
    if (pending.size() == 2 && is(0, "-loop") && pending[0].second == "1" && is(1, "-framerate") &&
        rate_text(pending[1].second))
        return InputForm::still;
    if (pending.size() == 2 && is(0, "-stream_loop") && pending[0].second == "-1" && is(1, "-framerate") &&
        rate_text(pending[1].second))
        return InputForm::looping_sequence;
    return std::nullopt;
}

// The picture demuxer that a file's first bytes call for, or none for anything that is not a
// single picture. ffmpeg chooses a picture's demuxer partly by the file's name: past about 2 KB a
// JPEG or BMP only shows its head to the content probe, and "photo.jpg" then goes to image2, which
// reads numbered or globbed names as sequences over the folder and so is never allowed. Naming the
// demuxer by content leaves ffmpeg nothing to guess.
Result<std::optional<std::string_view>> picture_demuxer(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return io_error(errno);
    unsigned char head[12] = {};
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
    auto starts = [&](std::size_t at, std::string_view bytes) {
        return n >= at + bytes.size() && std::equal(bytes.begin(), bytes.end(), head + at,
                                                     [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
    };
    if (starts(0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return std::optional<std::string_view>("png_pipe");
    if (starts(0, "\xff\xd8\xff")) return std::optional<std::string_view>("jpeg_pipe");
    if (starts(0, "RIFF") && starts(8, "WEBP")) return std::optional<std::string_view>("webp_pipe");
    if (starts(0, "BM")) return std::optional<std::string_view>("bmp_pipe");
    if (starts(0, std::string_view("II*\0", 4)) || starts(0, std::string_view("MM\0*", 4)))
        return std::optional<std::string_view>("tiff_pipe");
    return std::optional<std::string_view>();
}

Result<std::string> read_capped(const std::string& path, std::uint64_t cap) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return io_error(ec);
    if (size > cap) return refused("file");
    std::string bytes(size, '\0');
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error(errno);
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

std::vector<std::string_view> split_components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool has_dotdot(std::string_view text) {
    for (auto part : split_components(text))
        if (part == "..") return true;
    return false;
}

// What the argument walk and the graph checks share about one job.
struct Walk {
    const CheckContext& context;
    const FfmpegJob& job;
    std::optional<std::string> work;       // canonical work folder
    std::optional<std::string> temp_text;  // the work folder as the page wrote it
    std::optional<std::string> script_path;
    std::string data_canonical;
    std::vector<std::string> inputs;
};

// A side-file value of a LUT filter: the work folder (as resolved, or as the page wrote it)
// joined with the name of one of this job's side files, and nothing else.
bool side_file_value_ok(const Walk& w, std::string_view value) {
    if (!w.work || !w.job.files) return false;
    std::string text = normalize_path_text(value);
    if (has_dotdot(text)) return false;
    auto slash = text.rfind('/');
    if (slash == std::string::npos) return false;
    std::string folder = text.substr(0, slash);
    std::string name = text.substr(slash + 1);
    auto same_folder = [&](const std::string& f) {
        std::string g = normalize_path_text(f);
        while (g.size() > 1 && g.back() == '/') g.pop_back();
        return folder == g;
    };
    if (!same_folder(*w.work) && !(w.temp_text && same_folder(*w.temp_text))) return false;
    return std::any_of(w.job.files->begin(), w.job.files->end(), [&](const JobFile& f) { return f.name == name; });
}

Result<void> check_graph_text(const Walk& w, std::string_view graph, std::string_view reason) {
    if (is_denied_filter(graph)) return refused(reason);
    ffmpeg_args::GraphRules rules{.side_file_ok = [&w](std::string_view v) { return side_file_value_ok(w, v); }};
    auto fault = ffmpeg_args::check_graph(graph, rules);
    if (!fault) return {};
    switch (*fault) {
        case ffmpeg_args::GraphFault::filter: return refused(reason);
        case ffmpeg_args::GraphFault::file: return refused("file");
    }
    return refused(reason);
}

// A file input: never a protocol, never the data folder's own files, never a side file; a picture
// from the work folder must be a PNG. Answers the canonical path.
Result<std::string> check_file_input(Walk& w, const std::string& v, InputForm form) {
    if (has_protocol_prefix(v)) return refused("input");
    if (form == InputForm::sequence || form == InputForm::looping_sequence) {
        if (v.find('%') != std::string::npos) {
            // Numbered pictures are only ever the overlay frames in this job's work folder.
            auto slash = v.rfind('/');
            if (slash == std::string::npos || v.substr(slash + 1) != "%05d.png") return refused("input");
            std::string parent = slash == 0 ? std::string("/") : v.substr(0, slash);
            if (parent.find('%') != std::string::npos) return refused("input");
            std::string folder = TRY(scope_check_read(*w.context.scope, parent));
            if (!w.work || !path_inside(folder, *w.work)) return refused("input");
            return folder;
        }
    }
    if (v.find('%') != std::string::npos) return refused("input");
    std::string canonical = TRY(scope_check_read(*w.context.scope, v));
    if (is_private_data_path(w.data_canonical, canonical)) return AppError::path_not_allowed();
    if (is_cube_file(canonical)) return refused("input");
    std::error_code ec;
    if (!fs::is_regular_file(canonical, ec)) return refused("input");
    // Pictures in the work folder are the page's drawn overlays, which are PNGs.
    if (w.work && path_inside(canonical, *w.work)) {
        if (form == InputForm::media) return refused("input");
        if (TRY(picture_demuxer(canonical)) != std::optional<std::string_view>("png_pipe")) return refused("input");
    }
    return canonical;
}

// The argument walk: the checked list as ffmpeg is to receive it, with each input pinned to the
// file protocol and its kind's demuxers.
Result<std::vector<std::string>> walk_arguments(Walk& w) {
    const auto& args = w.job.args;
    std::vector<std::string> out;
    std::vector<std::pair<std::string, std::string>> pending;  // options since the last input
    bool script_taken = false;
    const std::size_t last = args.size() - 1;
    std::size_t i = 0;
    while (i < last) {
        const std::string& a = args[i];
        if (a.find('\0') != std::string::npos) return refused("option");
        if (listed(a, denied_options)) return refused("option");
        if (a == "-hide_banner" || a == "-nostats" || a == "-y") {
            out.push_back(a);
            ++i;
            continue;
        }
        if (find_output_option(a) != nullptr && find_output_option(a)->accepts == nullptr) {
            pending.emplace_back(a, std::string());
            ++i;
            continue;
        }
        const bool known = a == "-loglevel" || a == "-progress" || a == "-i" || listed(a, script_options) ||
                           listed(a, graph_options) || is_input_option(a) || find_output_option(a) != nullptr;
        if (!known) return refused(!a.empty() && a.front() == '-' ? "option" : "output");
        // An option whose value would be the output leaves no output at all.
        if (i + 1 >= last) return refused("option");
        const std::string& v = args[i + 1];
        if (v.find('\0') != std::string::npos) return refused("option");
        if (a == "-loglevel") {
            if (!loglevel_text(v)) return refused("option");
            out.insert(out.end(), {a, v});
        } else if (a == "-progress") {
            if (v != "pipe:1") return refused("progress");
            out.insert(out.end(), {a, v});
        } else if (listed(a, script_options)) {
            if (!w.script_path || script_taken) return refused("option");
            out.push_back(a == "-/filter_complex" && !w.context.takes_new_script_form ? "-filter_complex_script" : a);
            out.push_back(*w.script_path);
            script_taken = true;
        } else if (listed(a, graph_options)) {
            TRY(check_graph_text(w, v, "filter"));
            out.insert(out.end(), {a, v});
        } else if (a == "-i") {
            auto form = input_form(pending);
            if (!form) return refused("input");
            std::string whitelist;
            if (*form == InputForm::lavfi) {
                if (has_protocol_prefix(v)) return refused("source");
                TRY(check_graph_text(w, v, "source"));
                whitelist = "lavfi";
            } else {
                std::string canonical = TRY(check_file_input(w, v, *form));
                w.inputs.push_back(canonical);
                const bool picture_in_work = w.work && path_inside(canonical, *w.work);
                switch (*form) {
                    case InputForm::sequence:
                    case InputForm::looping_sequence:
                        whitelist = v.find('%') != std::string::npos ? "image2" : (picture_in_work ? "png_pipe" : media_demuxers);
                        break;
                    case InputForm::still: whitelist = picture_in_work ? "png_pipe" : std::string(media_demuxers); break;
                    case InputForm::media: whitelist = media_demuxers; break;
                    case InputForm::lavfi: break;
                }
                // A single picture is opened by the demuxer its content names (see picture_demuxer).
                if (whitelist != "image2") {
                    if (auto picture = TRY(picture_demuxer(canonical))) {
                        whitelist = std::string(*picture);
                        pending.emplace_back("-f", whitelist);
                    }
                }
            }
            for (auto& [name, value] : pending) out.insert(out.end(), {name, value});
            out.insert(out.end(), {"-protocol_whitelist", "file", "-format_whitelist", whitelist, "-i", v});
            pending.clear();
        } else {
            // An option that can only be an output's has its value checked at once.
            const OutputOption* spec = find_output_option(a);
            if (!is_input_option(a) && spec != nullptr && !spec->accepts(v)) return refused("option");
            pending.emplace_back(a, v);
        }
        i += 2;
    }
    // What stands after the last input belongs to the output.
    for (auto& [name, value] : pending) {
        const OutputOption* spec = find_output_option(name);
        if (spec == nullptr) return refused("option");
        if (spec->accepts != nullptr && !spec->accepts(value)) return refused("option");
        out.push_back(name);
        if (spec->accepts != nullptr) out.push_back(value);
    }
    if (w.job.filter_script && !script_taken) return refused("filter");
    out.push_back(args.back());
    if (!has_progress_option(args)) return refused("progress");
    return out;
}

}  // namespace

AppError refused(std::string_view reason) {
    return AppError::invalid("Mirvane refused this export (" + std::string(reason) + ").");
}

bool is_denied_filter(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && is_word_char(text[i])) ++i;
        std::string_view word = text.substr(start, i - start);
        if (std::find(denied_filters.begin(), denied_filters.end(), word) != denied_filters.end()) return true;
    }
    return false;
}

bool has_protocol_prefix(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    return all_of(text.substr(0, colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+';
    });
}

bool is_cube_file(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != "cube"[i]) return false;
    }
    return true;
}

bool has_progress_option(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "-progress") != args.end();
}

std::string normalize_path_text(std::string_view text) {
    if (text.substr(0, 4) == "\\\\?\\") text.remove_prefix(4);
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool check_filter_script_files(std::string_view script, const std::vector<std::string>& folders) {
    std::vector<std::string> prefixes;
    for (const auto& folder : folders) {
        std::string p = normalize_path_text(folder);
        if (p.empty()) continue;
        while (!p.empty() && p.back() == '/') p.pop_back();
        prefixes.push_back(p + "/");
    }
    std::size_t pos = 0;
    while (true) {
        std::size_t found = script.find("file=", pos);
        if (found == std::string_view::npos) break;
        std::size_t i = found + 5;
        std::string value;
        if (i < script.size() && script[i] == '\'') {
            ++i;
            while (i < script.size() && script[i] != '\'') {
                if (script[i] == '\\' && i + 1 < script.size()) {
                    value += script[i + 1];
                    i += 2;
                    continue;
                }
                value += script[i++];
            }
            pos = i < script.size() ? i + 1 : i;
        } else {
            std::size_t end = script.find_first_of(",:;[]", i);
            if (end == std::string_view::npos) end = script.size();
            value = std::string(script.substr(i, end - i));
            pos = end;
        }
        std::string normal = normalize_path_text(value);
        if (has_dotdot(normal)) return false;
        bool ok = std::any_of(prefixes.begin(), prefixes.end(),
                              [&](const std::string& p) { return normal.compare(0, p.size(), p) == 0; });
        if (!ok) return false;
    }
    return true;
}

bool path_inside(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

Result<std::string> check_work_folder(const Scope& scope, const std::string& root_canonical,
                                      const std::string& temp_dir) {
    std::string canonical = TRY(scope_check_read(scope, temp_dir));
    if (!path_inside(canonical, root_canonical)) return AppError::path_not_allowed();
    return canonical;
}

bool side_file_name_ok(std::string_view name) {
    if (name.size() < 5 || name.size() > 80) return false;
    if (name.front() == '.' || name.substr(name.size() - 5) != ".cube") return false;
    return all_of(name, [](char c) { return is_word_char(c) || c == '-' || c == '.'; });
}

std::vector<std::string> CheckedJob::read_paths() const {
    std::vector<std::string> out = inputs_;
    for (const auto& file : side_files_) out.push_back(file.path);
    if (script_path_) out.push_back(*script_path_);
    if (work_folder_) out.push_back(*work_folder_);
    return out;
}

std::vector<std::string> CheckedJob::write_paths() const {
    std::vector<std::string> out = {partial_path_};
    if (work_folder_) out.push_back(*work_folder_);
    return out;
}

namespace {

// The steps both the real check and the test seam take: the export root, the work folder, the
// side files (read and parsed, not yet written), the script's file name, the output.
Result<void> settle_paths(const CheckContext& context, const FfmpegJob& job, const std::optional<std::string>& temp_dir,
                          Walk& walk, CheckedJob& out, std::optional<std::string>& work, std::vector<PlacedFile>& files,
                          std::optional<std::string>& script_path) {
    const std::string root_text = export_root(context.cache_dir);
    TRY(create_folders(root_text));
    const std::string root = TRY(canonical_path(root_text));
    if (temp_dir) work = TRY(check_work_folder(*context.scope, root, *temp_dir));
    walk.work = work;
    walk.temp_text = temp_dir;
    if (job.filter_script) {
        std::vector<std::string> folders;
        if (work) folders = {*work, *temp_dir};
        if (!check_filter_script_files(*job.filter_script, folders)) return refused("file");
    }
    if (job.files) {
        if (!work) return AppError::path_not_allowed();
        for (const JobFile& file : *job.files) {
            if (!side_file_name_ok(file.name)) return refused("file");
            std::string bytes;
            if (file.text) {
                if (file.copy_from || file.text->size() > media::kMaxLutBytes) return refused("file");
                bytes = *file.text;
            } else if (file.copy_from) {
                std::string source = TRY(scope_check_read(*context.scope, *file.copy_from));
                if (!is_cube_file(source)) return refused("file");
                bytes = TRY(read_capped(source, media::kMaxLutBytes));
            } else {
                return refused("file");
            }
            // A side file is only ever a look-up table; anything else given the name of one (a
            // playlist, say) could be handed to ffmpeg as an input of another kind.
            if (!media::is_cube_text(bytes)) return refused("file");
            files.push_back({*work + "/" + file.name, std::move(bytes)});
        }
    }
    if (job.filter_script) script_path = root + "/graph-" + random_uuid_hex() + ".txt";
    walk.script_path = script_path;
    (void)out;
    return {};
}

Result<void> settle_output(const FfmpegJob& job, CheckedJob& out, std::string& final_path, std::string& partial_path,
                           bool& sequence, std::vector<std::string>& args) {
    final_path = job.output;
    partial_path = part_file_for_target(job.output);
    args.back() = partial_path;
    if (job.sequence) {
        std::string ext = TRY(sequence_extension(job.output));
        fs::path output(job.output);
        std::string target = unique_output_name(output.parent_path().string(), output.stem().string(), ext, true,
                                                [](const std::string&) { return false; }, {});
        std::string partial = part_file_name(target, true);
        args.back() = partial + "/" + fs::path(target).filename().string() + "-%05d." + ext;
        final_path = target;
        partial_path = partial;
        sequence = true;
    }
    (void)out;
    return {};
}

}  // namespace

Result<CheckedJob> check_job(const CheckContext& context, const FfmpegJob& job,
                             const std::optional<std::string>& temp_dir) {
    CheckedJob out;
    Walk walk{.context = context, .job = job, .work = {}, .temp_text = {}, .script_path = {},
              .data_canonical = context.data_dir, .inputs = {}};
    if (auto data = canonical_path(context.data_dir)) walk.data_canonical = data.value();
    TRY(settle_paths(context, job, temp_dir, walk, out, out.work_folder_, out.side_files_, out.script_path_));

    if (job.args.empty() || job.args.size() > 4000 || job.args.back() != job.output) return refused("output");
    // A pattern in a single-file output would make the muxer write several files under names
    // that the run never moves or removes.
    if (!job.sequence && job.output.find('%') != std::string::npos) return refused("output");
    if (job.output.find('\0') != std::string::npos) return refused("output");
    (void)TRY(scope_check_write(*context.scope, job.output));
    if (job.filter_script) {
        if (job.filter_script->size() > 67108864) return refused("filter");
        TRY(check_graph_text(walk, *job.filter_script, "filter"));
    }
    out.args_ = TRY(walk_arguments(walk));
    TRY(settle_output(job, out, out.final_path_, out.partial_path_, out.sequence_, out.args_));
    out.duration_ = job.duration;
    out.temp_dir_ = temp_dir;
    out.script_text_ = job.filter_script;
    out.inputs_ = std::move(walk.inputs);
    return out;
}

#ifdef MIRVANE_TEST_SEAMS
Result<CheckedJob> unchecked_job_for_tests(const CheckContext& context, const FfmpegJob& job,
                                           const std::optional<std::string>& temp_dir) {
    CheckedJob out;
    Walk walk{.context = context, .job = job, .work = {}, .temp_text = {}, .script_path = {},
              .data_canonical = context.data_dir, .inputs = {}};
    TRY(settle_paths(context, job, temp_dir, walk, out, out.work_folder_, out.side_files_, out.script_path_));
    if (job.args.empty() || job.args.back() != job.output) return refused("output");
    out.args_ = job.args;
    // The script still goes where the run writes it, so the rest of the list is run as sent.
    for (std::size_t i = 0; i + 1 < out.args_.size(); ++i)
        if (out.script_path_ && listed(out.args_[i], script_options)) {
            if (out.args_[i] == "-/filter_complex" && !context.takes_new_script_form)
                out.args_[i] = "-filter_complex_script";
            out.args_[i + 1] = *out.script_path_;
        }
    // Inputs are still listed for a confinement to allow, but only those a checked job could
    // name (readable in the scope, not the data folder's own files): the confinement must stand
    // on its own when the checks are off, not be told to allow what they would have refused.
    for (std::size_t i = 0; i + 1 < out.args_.size(); ++i)
        if (out.args_[i] == "-i") {
            auto canonical = scope_check_read(*context.scope, out.args_[i + 1]);
            if (canonical && !is_private_data_path(context.data_dir, canonical.value()))
                out.inputs_.push_back(canonical.value());
        }
    TRY(settle_output(job, out, out.final_path_, out.partial_path_, out.sequence_, out.args_));
    out.duration_ = job.duration;
    out.temp_dir_ = temp_dir;
    out.script_text_ = job.filter_script;
    return out;
}
#endif

Result<std::string> sequence_extension(const std::string& output) {
    fs::path p(output);
    std::string ext = p.extension().string();
    if (!p.has_stem() || !p.has_parent_path() || ext.size() < 2) return AppError::invalid("That file type isn't supported.");
    std::string lower;
    for (char c : ext.substr(1)) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (lower != "png" && lower != "tif" && lower != "tiff") return AppError::invalid("That file type isn't supported.");
    return lower;
}

}  // namespace mirvane_lib::exporting
