#include "export/checks.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>

#include "export/filter_graph.hpp"

namespace mirvane_lib::exporting {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> denied_options = {
    "-filter_script", "-/vf",     "-/af",        "-/filter", "-dump_attachment",
    "-attach",        "-sdp_file", "-vstats_file", "-passlogfile", "-report"};

constexpr std::array<std::string_view, 13> denied_filters = {
    "movie", "amovie", "sendcmd", "asendcmd", "zmq", "azmq", "ladspa",
    "lv2",   "frei0r", "lensfun", "subtitles", "ass", "drawtext"};

// Every filter the job builder and the effect, look, transition and sound catalogues emit. A
// graph naming any other filter is refused, whatever its spelling in the text.
constexpr std::string_view builder_filters[] = {
    // The picture and sound chains.
    "null", "anull", "split", "asplit", "color", "anullsrc", "format", "scale", "overlay", "setpts", "fps",
    "trim", "tpad", "select", "reverse", "hflip", "vflip", "crop", "setsar", "eq", "lutyuv",
    "colortemperature", "colorbalance", "curves", "vignette", "unsharp", "gblur", "lut1d", "lut3d", "pad",
    "rotate", "geq", "colorchannelmixer", "fade", "xfade", "concat", "palettegen", "paletteuse", "amix",
    "loudnorm", "aresample", "atrim", "asetpts", "areverse", "atempo", "asetrate", "aformat", "volume", "pan",
    "afade", "adelay",
    // Picture effects and looks.
    "lutrgb", "remap", "dblur", "chromakey", "despill", "colorhold", "rgbashift", "lenscorrection",
    "alphaextract", "alphamerge", "maskedmerge", "blend", "drawbox", "fillborders", "noise", "chromashift",
    "boxblur", "negate", "hue", "edgedetect", "colorlevels", "transpose", "mix", "tmix",
    // Sound effects.
    "acompressor", "acrusher", "aecho", "aeval", "aevalsrc", "afftdn", "afir", "agate", "alimiter", "aphaser",
    "apulsator", "asoftclip", "bandpass", "bandreject", "biquad", "chorus", "deesser", "equalizer",
    "extrastereo", "flanger", "highpass", "highshelf", "lowpass", "lowshelf", "rubberband", "tremolo",
    "vibrato", "stereotools", "stereowiden", "crystalizer", "compand", "dynaudnorm", "silenceremove", "aloop",
    "sine", "anoisesrc"};

// Option keys that name files in filters that have them; only the LUT filters' "file" is
// accepted, and only for the job's own side files.
constexpr std::string_view file_keys[] = {"file", "filename", "f", "psfile", "fontfile", "textfile",
                                          "stats_file", "stats", "map", "clut"};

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
    return s.size() <= 40 && s.front() != '-' &&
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

enum class Kind { flag, value, input, format, progress, script, graph };

struct OptionSpec {
    std::string_view name;
    Kind kind;
    bool (*accepts)(std::string_view) = nullptr;
};

bool loglevel_text(std::string_view s) {
    return one_of(s, {"quiet", "panic", "fatal", "error", "warning", "info", "verbose"});
}
bool fps_mode_text(std::string_view s) { return one_of(s, {"cfr", "vfr", "passthrough", "auto"}); }
bool movflags_text(std::string_view s) { return one_of(s, {"+faststart", "faststart"}); }
bool strict_text(std::string_view s) { return one_of(s, {"-2", "-1", "0", "experimental", "unofficial", "normal"}); }
bool size_text(std::string_view s) {
    auto x = s.find('x');
    return x != std::string_view::npos && s.size() <= 11 && all_of(s.substr(0, x), is_digit) &&
           all_of(s.substr(x + 1), is_digit);
}

// Exactly the options the job builder emits, with what each one's value may be.
constexpr OptionSpec option_specs[] = {
    {"-hide_banner", Kind::flag}, {"-nostats", Kind::flag}, {"-y", Kind::flag}, {"-vn", Kind::flag},
    {"-an", Kind::flag}, {"-sn", Kind::flag}, {"-dn", Kind::flag},
    {"-loglevel", Kind::value, loglevel_text}, {"-v", Kind::value, loglevel_text},
    {"-progress", Kind::progress}, {"-f", Kind::format}, {"-i", Kind::input},
    {"-filter_complex_script", Kind::script}, {"-/filter_complex", Kind::script},
    {"-vf", Kind::graph}, {"-af", Kind::graph}, {"-lavfi", Kind::graph}, {"-filter:v", Kind::graph},
    {"-filter:a", Kind::graph}, {"-filter_complex", Kind::graph},
    {"-loop", Kind::value, integer_text}, {"-stream_loop", Kind::value, integer_text},
    {"-framerate", Kind::value, rate_text}, {"-r", Kind::value, rate_text}, {"-s", Kind::value, size_text},
    {"-map", Kind::value, map_text}, {"-fps_mode", Kind::value, fps_mode_text},
    {"-vsync", Kind::value, fps_mode_text},
    {"-c:v", Kind::value, word_text}, {"-c:a", Kind::value, word_text}, {"-codec:v", Kind::value, word_text},
    {"-codec:a", Kind::value, word_text}, {"-pix_fmt", Kind::value, word_text},
    {"-start_number", Kind::value, integer_text}, {"-compression_algo", Kind::value, word_text},
    {"-crf", Kind::value, number_text}, {"-b:v", Kind::value, bitrate_text}, {"-b:a", Kind::value, bitrate_text},
    {"-preset", Kind::value, word_text}, {"-profile:v", Kind::value, word_text}, {"-tag:v", Kind::value, word_text},
    {"-colorspace", Kind::value, word_text}, {"-color_primaries", Kind::value, word_text},
    {"-color_trc", Kind::value, word_text}, {"-color_range", Kind::value, word_text},
    {"-rc", Kind::value, word_text}, {"-cq", Kind::value, number_text}, {"-q:v", Kind::value, number_text},
    {"-global_quality", Kind::value, integer_text}, {"-qp_i", Kind::value, integer_text},
    {"-qp_p", Kind::value, integer_text}, {"-qp_b", Kind::value, integer_text},
    {"-vendor", Kind::value, word_text}, {"-alpha_bits", Kind::value, integer_text},
    {"-deadline", Kind::value, word_text}, {"-cpu-used", Kind::value, integer_text},
    {"-row-mt", Kind::value, integer_text}, {"-compression_level", Kind::value, integer_text},
    {"-ar", Kind::value, integer_text}, {"-ac", Kind::value, integer_text},
    {"-movflags", Kind::value, movflags_text}, {"-t", Kind::value, number_text},
    {"-strict", Kind::value, strict_text},
};

// Muxers of the file types the exporter writes, and the lavfi input device.
constexpr std::string_view formats[] = {"mp4", "mov", "matroska", "mxf", "webm", "gif", "image2",
                                        "ipod", "wav", "aiff", "mp3", "flac", "opus", "lavfi"};

const OptionSpec* find_spec(std::string_view name) {
    for (const auto& spec : option_specs)
        if (spec.name == name) return &spec;
    return nullptr;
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

struct GraphContext {
    const FfmpegJob* job;
    const ArgumentContext* context;
};

// A LUT file value: a side file of this job, directly inside its work folder.
bool side_file_value_ok(std::string_view value, const GraphContext& g) {
    if (!g.context->work_folder || !g.job->files) return false;
    std::string text = normalize_path_text(value);
    if (text.empty() || text.front() != '/' || has_dotdot(text)) return false;
    auto canonical = canonical_path(text);
    if (!canonical) return false;
    fs::path p(canonical.value());
    if (p.parent_path().string() != *g.context->work_folder) return false;
    std::string name = p.filename().string();
    if (!is_cube_file(name) || !side_file_name_ok(name)) return false;
    return std::any_of(g.job->files->begin(), g.job->files->end(), [&](const JobFile& f) { return f.name == name; });
}

// Every filter of the graph is one the builder uses, and no option reads a file other than
// this job's own LUT side files.
Result<void> check_graph(std::string_view graph, const GraphContext& g, std::string_view reason) {
    auto filters = parse_filter_graph(graph);
    if (!filters) return refused(reason);
    for (const auto& filter : *filters) {
        if (!is_builder_filter(filter.name)) return refused(reason);
        bool lut = filter.name == "lut1d" || filter.name == "lut3d";
        bool positional = true;
        for (std::size_t i = 0; i < filter.options.size(); ++i) {
            const auto& option = filter.options[i];
            if (option.key) positional = false;
            // Keys beginning with '/' load the value from a file in newer ffmpeg.
            if (option.key && !option.key->empty() && option.key->front() == '/') return refused("file");
            bool names_lut_file = lut && ((option.key && *option.key == "file") || (positional && i == 0));
            if (names_lut_file) {
                if (!side_file_value_ok(option.value, g)) return refused("file");
                continue;
            }
            if (option.key && std::find(std::begin(file_keys), std::end(file_keys), *option.key) != std::end(file_keys))
                return refused("file");
        }
    }
    return {};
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

bool is_builder_filter(std::string_view name) {
    return std::find(std::begin(builder_filters), std::end(builder_filters), name) != std::end(builder_filters);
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

Result<std::vector<std::string>> check_arguments(const FfmpegJob& job, const ArgumentContext& context) {
    std::vector<std::string> args = job.args;
    if (args.empty() || args.size() > 4000 || args.back() != job.output) return refused("output");
    // A pattern in a single-file output would make the muxer write several files under names
    // that the run never moves or removes.
    if (!job.sequence && job.output.find('%') != std::string::npos) return refused("output");
    (void)TRY(scope_check_write(*context.scope, job.output));
    const GraphContext graph{&job, &context};
    if (job.filter_script) {
        if (job.filter_script->size() > 67108864 || is_denied_filter(*job.filter_script)) return refused("filter");
        TRY(check_graph(*job.filter_script, graph, "filter"));
    }

    bool lavfi = false;
    bool script_taken = false;
    const std::size_t last = args.size() - 1;
    std::size_t i = 0;
    while (i < last) {
        const std::string a = args[i];
        if (std::find(denied_options.begin(), denied_options.end(), a) != denied_options.end()) return refused("option");
        const OptionSpec* spec = find_spec(a);
        // Every bare argument but the last would be one more output.
        if (spec == nullptr) return refused(!a.empty() && a.front() == '-' ? "option" : "output");
        if (spec->kind == Kind::flag) {
            ++i;
            continue;
        }
        // An option whose value would be the output leaves no output at all.
        if (i + 1 >= last) return refused("option");
        const std::string& v = args[i + 1];
        switch (spec->kind) {
            case Kind::flag:
                break;
            case Kind::value:
                if (!spec->accepts(v)) return refused("option");
                break;
            case Kind::format:
                if (std::find(std::begin(formats), std::end(formats), v) == std::end(formats)) return refused("option");
                lavfi = v == "lavfi";
                break;
            case Kind::progress:
                if (v != "pipe:1") return refused("progress");
                break;
            case Kind::input:
                if (lavfi) {
                    if (is_denied_filter(v) || has_protocol_prefix(v)) return refused("source");
                    TRY(check_graph(v, graph, "source"));
                } else {
                    if (has_protocol_prefix(v)) return refused("input");
                    if (v.find('%') != std::string::npos) {
                        // Numbered pictures are only ever read from this job's work folder.
                        auto slash = v.rfind('/');
                        std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : v.substr(0, slash);
                        std::string folder = TRY(scope_check_read(*context.scope, parent));
                        if (!context.work_folder || !path_inside(folder, *context.work_folder)) return refused("input");
                    } else {
                        (void)TRY(scope_check_read(*context.scope, v));
                    }
                }
                lavfi = false;
                break;
            case Kind::script:
                if (!context.script_path || script_taken) return refused("option");
                args[i + 1] = *context.script_path;
                if (a == "-/filter_complex" && !context.takes_new_script_form) args[i] = "-filter_complex_script";
                script_taken = true;
                break;
            case Kind::graph:
                if (is_denied_filter(v)) return refused("filter");
                TRY(check_graph(v, graph, "filter"));
                break;
        }
        i += 2;
    }
    if (job.filter_script && !script_taken) return refused("filter");
    if (!has_progress_option(args)) return refused("progress");
    return args;
}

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
