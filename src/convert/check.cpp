/*
 * Decides whether a planned ffmpeg job may run, by allowing only what is listed. `check_job_steps`
 * walks each step's arguments as options and values, hands each value to `check_value`, and then
 * judges the final argument as the output. The shared `CheckContext` carries state from step to
 * step: files that earlier steps produced become known, so steps must be checked in the order they
 * run. The first refusal ends the whole check. What comes back is a copy of the arguments in which
 * some input paths may have been replaced by link names.
 */
#include "convert/check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "ffmpeg_args/graph_check.hpp"

namespace mirvane_lib::convert {

namespace {

// Matched without the dot and in lower case only, so "a.srt" fits and "a.SRT" does not.
constexpr std::array<std::string_view, 8> side_extensions = {"txt", "ts", "srt", "vtt", "ass", "ssa", "trf", "log"};

// Options a planned step may use; all take a value but the last four.
constexpr std::array<std::string_view, 70> options = {
    "-ss", "-t", "-i", "-f", "-safe", "-skip_frame", "-filter_complex", "-vf", "-af", "-filter", "-map", "-c", "-b",
    "-maxrate", "-bufsize", "-crf", "-preset", "-profile", "-x265-params", "-tag", "-q", "-rc", "-cq",
    "-global_quality", "-qp_i", "-qp_p", "-qp_b", "-rc_mode", "-qp", "-allow_sw", "-cpu-used", "-row-mt",
    "-deadline", "-vendor", "-alpha_bits", "-quality", "-level", "-g", "-slices", "-slicecrc", "-compression_level",
    "-compression_algo", "-ar", "-ac", "-id3v2_version", "-map_metadata", "-map_chapters", "-metadata", "-fflags",
    "-flags", "-movflags", "-rf64", "-loop", "-plays", "-pred", "-start_number", "-pass", "-passlogfile", "-frames",
    "-update", "-fps_mode", "-r", "-pix_fmt", "-avoid_negative_ts", "-vaapi_device", "-strict", "-shortest", "-an", "-vn",
    "-sn"};
// Index of "-shortest", the first option without a value. A new option that takes one must go
// before it, and both this number and the array size must grow with it; otherwise the walk in
// `check_job_steps` would mistake values for options.
constexpr std::size_t options_with_value = 66;

// Formats accepted for a "-f" that still has an "-i" after it; the next list serves a "-f" that
// has none.
constexpr std::array<std::string_view, 2> input_formats = {"lavfi", "concat"};
constexpr std::array<std::string_view, 18> output_formats = {
    "mp4", "mov", "matroska", "webm", "avi", "mxf", "gif", "webp", "apng",
    "image2", "ipod", "mp3", "wav", "aiff", "flac", "opus", "null", "mpegts"};

constexpr std::size_t max_args = 4000;
constexpr std::size_t max_arg_bytes = 262144;

// What "{loudnorm}" stands for when a graph is checked: the runner puts in exactly this shape,
// five measured numbers with two decimals each, and nothing else.
constexpr std::string_view measured_sample =
    "measured_I=-23.00:measured_TP=-1.00:measured_LRA=7.00:measured_thresh=-33.00:offset=0.00";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Leaves out dots, slashes and spaces, so a name made of these characters cannot point into
// another folder.
bool ascii_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty, or the loop would insert without end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A filter graph of a step: every filter, option and value must be in the converter's table, and
// every file a filter names a side file.
// Files named inside a graph are the job's own: a side file or an earlier step's output, or one of
// the two files ffmpeg's tools keep in the job's folder between passes.
bool graph_ok(std::string_view graph, const CheckContext& context) {
    auto own = [&context](std::string_view name) {
        return is_side_file_name(name) &&
               (name == "transforms.trf" || name == "x265.log" || contains(context.known, name));
    };
    ffmpeg_args::GraphRules rules{.side_file_ok = own, .table = ffmpeg_args::Table::conversion};
    // Only this copy is filled in; the step's own argument keeps the placeholder for the runner to
    // replace later.
    std::string filled = replace_all(std::string(graph), loudnorm_placeholder, measured_sample);
    return !ffmpeg_args::check_graph(filled, rules).has_value();
}


// Judges one value by its option's base name. `output_format` and `pending_input` belong to the
// caller and live for one step, since a "-f" has to be remembered until the "-i" or the output it
// describes. `planned_value` is changed only for an input that must be read through a link.
Result<void> check_value(std::string_view base, std::string_view value, const std::vector<std::string>& args,
                         std::size_t value_index, std::string& output_format, std::string& pending_input,
                         CheckContext& context, std::string& planned_value) {
    const std::size_t final_index = args.size() - 1;
    if (base == "-f") {
        bool input_follows = false;
        // "-f" describes the next input if an "-i" still follows, otherwise the output. With seven
        // arguments "-f lavfi -i color -f mp4" and the output, the first value sits at index 1 and
        // finds "-i" at 2, so it is an input format; the second sits at 5, finds none, and is an
        // output format.
        for (std::size_t k = value_index + 1; k < final_index; ++k)
            if (args[k] == "-i") input_follows = true;
        if (input_follows) {
            if (!listed(input_formats, value)) return refusal("format");
            pending_input = std::string(value);
        } else {
            if (!listed(output_formats, value)) return refusal("format");
            output_format = std::string(value);
        }
        return {};
    }
    if (base == "-i") {
        // Taking the format also clears it, so it covers this input alone and the next "-i" starts
        // without one.
        std::string format = std::exchange(pending_input, std::string());
        if (format == "concat") {
            // Being a known file is not enough here: the name must be in `text_lists`, because a
            // concat list names further files for ffmpeg to open.
            if (!is_side_file_name(value) || !contains(context.text_lists, value)) return refusal("list");
            return {};
        }
        if (format == "lavfi") {
            // A lavfi source is itself a filter graph and passes the same table. The word "file"
            // is refused anywhere in it, even inside a longer word.
            if (looks_like_url(value) || value.find("file") != std::string_view::npos || !graph_ok(value, context))
                return refusal("source");
            return {};
        }
        // A bare name with a side extension counts as the job's own file and never reaches the
        // folder check below, so it must already be known. A path with a slash cannot match, as
        // slashes are not allowed in the stem or extension.
        if (is_side_file_name(value)) {
            if (!contains(context.known, value)) return refusal("input");
            return {};
        }
        if (looks_like_url(value)) return refusal("input");
        // ffmpeg reads a '%' in a picture's name as a number pattern; such a file is read
        // through a link of a plain name instead.
        bool pattern_like = value.find('%') != std::string_view::npos;
        // Without a place to record links, a name with '%' cannot be rewritten and is refused.
        if (pattern_like && context.links == nullptr) return refusal("input");
        if (context.scope == nullptr) return AppError::path_not_allowed();
        std::string canonical = TRY(check_input_file(*context.scope, context.data_dir, value));
        if (pattern_like) planned_value = link_input(*context.links, canonical);
        // The real path is recorded even when the planned argument becomes a link name.
        if (context.inputs != nullptr) context.inputs->push_back(std::move(canonical));
        return {};
    }
    if (base == "-strict") {
        // Only for what this ffmpeg still calls experimental and the planner writes (FLAC in MP4).
        if (value != "experimental") return refusal("value");
        return {};
    }
    if (base == "-r") {
        if (!std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '/'; }))
            return refusal("value");
        return {};
    }
    if (base == "-vf" || base == "-af" || base == "-filter" || base == "-filter_complex") {
        if (!graph_ok(value, context)) return refusal("filter");
        return {};
    }
    if (base == "-metadata") {
        if (value.size() > 1024) return refusal("metadata");
        return {};
    }
    if (base == "-passlogfile") {
        // One to 32 word characters, so the log's prefix stays a plain name without dots or
        // slashes.
        if (value.empty() || value.size() > 32 || !std::all_of(value.begin(), value.end(), ascii_word))
            return refusal("pass");
        return {};
    }
    if (base == "-x265-params") {
        if (!x265_params_ok(value)) return refusal("encoder");
        return {};
    }
    if (base == "-vaapi_device") {
        if (value != "/dev/dri/renderD128") return refusal("device");
        return {};
    }
    // The rule for the options not handled above: a short value without slashes, so that it cannot
    // carry a path.
    if (value.size() > 256 || value.find_first_of("/\\") != std::string_view::npos) return refusal("value");
    return {};
}

}  // namespace

Result<std::string> check_input_file(const Scope& scope, std::string_view data_dir, std::string_view path) {
    // The path returned by the scope check is the one examined and handed on, not the path that
    // was asked for. `stat` then turns away folders, devices and pipes, as well as files that are
    // missing.
    std::string canonical = TRY(scope_check_shared_read(scope, data_dir, path));
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refusal("input");
    return canonical;
}

// Returns the existing name when the same file was linked before, so two inputs from one source
// share a link. `links` must hold only link entries, as `std::get` throws on other content. The
// space in "input 1.mp4" keeps these names apart from side files, whose names cannot contain one.
std::string link_input(std::vector<PlanFile>& links, const std::string& canonical) {
    for (const auto& l : links)
        if (std::get<PlanFile::Link>(l.content).source == canonical) return l.name;
    // The extension is kept, as ffmpeg picks some readers by it; one it could misread is dropped.
    std::string extension;
    auto slash = canonical.rfind('/');
    auto dot = canonical.rfind('.');
    // The dot must belong to the last path component and not start it, and at most eleven
    // characters may follow it. "/v/50%.mp4" gives "input 1.mp4", "/v/.mp4" gives "input 1", and
    // "/v/a.50%" loses its extension to the character test below.
    if (dot != std::string::npos && dot > slash + 1 && canonical.size() - dot <= 12) {
        extension = canonical.substr(dot);
        if (!std::all_of(extension.begin() + 1, extension.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            }))
            extension.clear();
    }
    std::string name = "input " + std::to_string(links.size() + 1) + extension;
    links.push_back(PlanFile{.name = name, .content = PlanFile::Link{canonical}});
    return name;
}

AppError refusal(std::string_view reason) {
    return AppError::invalid("Mirvane refused this conversion (" + std::string(reason) + ").");
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte of a UTF-8 sequence gives its length, so the cut counts characters and
        // does not split one: "é1" with n = 1 keeps the two bytes of "é". The `min` below stops a
        // sequence cut short at the end from running past the text.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return std::string(text.substr(0, i));
}

bool is_side_file_name(std::string_view name) {
    // Splitting at the last dot leaves earlier dots in the stem, where `ascii_word` rejects them:
    // "x265.log" passes, "a.b.srt" and ".srt" do not.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() > 48 || dot == 0) return false;
    std::string_view stem = name.substr(0, dot);
    std::string_view extension = name.substr(dot + 1);
    return std::all_of(stem.begin(), stem.end(), ascii_word) && listed(side_extensions, extension);
}

std::string_view option_base_name(std::string_view option) {
    auto colon = option.find(':');
    // Drops a stream specifier, so "-c:v:0" is looked up as "-c" and the option list needs no
    // entry per stream.
    if (colon != std::string_view::npos && colon >= 2) return option.substr(0, colon);
    return option;
}

bool looks_like_url(std::string_view text) {
    auto colon = text.find(':');
    // A scheme needs at least two characters, so "C:/x" is not taken for a URL while "file:x" is.
    // In "/a/b:c" the slash before the colon rules it out.
    if (colon == std::string_view::npos || colon < 2) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    });
}

bool x265_params_ok(std::string_view value) {
    while (true) {
        auto colon = value.find(':');
        // Without a colon, `substr` takes the whole rest. "pass=1:stats=x265.log" is read as
        // "pass=1", then "stats=x265.log", and passes; an empty value or a trailing colon leaves a
        // part without '=' and fails.
        std::string_view part = value.substr(0, colon);
        auto eq = part.find('=');
        if (eq == std::string_view::npos) return false;
        std::string_view key = part.substr(0, eq), v = part.substr(eq + 1);
        if (key == "stats") {
            if (!is_side_file_name(v)) return false;
        } else if (key == "pass" || key == "log-level" || key == "hdr10-opt" || key == "repeat-headers") {
            if (!std::all_of(v.begin(), v.end(), [](char c) { return ascii_word(c) && c != '_'; })) return false;
        } else {
            return false;
        }
        if (colon == std::string_view::npos) return true;
        value.remove_prefix(colon + 1);
    }
}

// Adds to `context` as it goes, and a refusal does not undo what earlier steps added, so a context
// should serve one job only.
Result<std::vector<PlanStep>> check_job_steps(const std::vector<StepIn>& steps, CheckContext& context) {
    std::vector<PlanStep> out;
    bool measured_before = false;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const StepIn& step = steps[s];
        const bool last = s + 1 == steps.size();
        const auto& args = step.args;
        const std::size_t n = args.size();
        if (n == 0 || n > max_args) return refusal("size");
        for (const auto& a : args)
            if (a.size() > max_arg_bytes) return refusal("size");
        // The finite test comes first because NaN would slip through the comparison with zero. A
        // negative weight is not refused but becomes 0 in the plan.
        if (!std::isfinite(step.duration) || step.duration < 0 || !std::isfinite(step.weight)) return refusal("size");

        std::string output_format, pending_input;
        std::vector<std::string> planned = args;
        std::size_t i = 0;
        // Stops before the final argument, which is the output. As each position must be a listed
        // option or the value of one, a stray word is refused and cannot become a second output.
        while (i + 1 < n) {
            std::string_view base = option_base_name(args[i]);
            auto at = std::find(options.begin(), options.end(), base);
            if (at == options.end()) return refusal("option");
            if (static_cast<std::size_t>(at - options.begin()) >= options_with_value) {
                ++i;
                continue;
            }
            // An option may not take the output as its value: in "-an -c" plus the output, "-c" at
            // index 1 would reach index 2, the last, and is refused.
            if (i + 1 >= n - 1) return refusal("option");
            const std::string& value = args[i + 1];
            if (value.find(out_placeholder) != std::string::npos) return refusal("option");
            if (value.find(loudnorm_placeholder) != std::string::npos && base != "-af" && base != "-filter" &&
                base != "-filter_complex")
                return refusal("option");
            auto checked = check_value(base, value, args, i + 1, output_format, pending_input, context, planned[i + 1]);
            if (!checked) return std::move(checked).error();
            i += 2;
        }

        const std::string& final_arg = args[n - 1];
        if (final_arg == "-") {
            // "-" would send data to standard output, so it is accepted only with the null format,
            // which writes none.
            if (output_format != "null") return refusal("output");
        } else if (final_arg != out_placeholder) {
            if (!is_side_file_name(final_arg)) return refusal("output");
            // Added after this step's arguments were checked, so a step cannot read its own output
            // but later ones can.
            context.known.push_back(final_arg);
        }
        context.known.emplace_back("x265.log");
        context.known.emplace_back("transforms.trf");

        bool measure = false;
        if (step.measure) {
            if (*step.measure != "loudness") return refusal("step");
            measure = true;
        }
        bool wants_loudness = std::any_of(args.begin(), args.end(), [](const std::string& a) {
            return a.find(loudnorm_placeholder) != std::string::npos;
        });
        // `measured_before` is updated at the end of the loop, so the measurement must come from
        // an earlier step, not this one.
        if (wants_loudness && !measured_before) return refusal("loudness");
        // The placeholder must be the output of the last step and of no other: in a three-step
        // job, steps one and two end in a side file or "-".
        if ((final_arg == out_placeholder) != last) return refusal("output");

        out.push_back(PlanStep{.label = first_chars(step.label, 60),
                               .args = std::move(planned),
                               .duration = step.duration,
                               .weight = step.weight > 0 ? step.weight : 0.0,
                               .measure = measure});
        measured_before = measured_before || measure;
    }
    return out;
}

}  // namespace mirvane_lib::convert
