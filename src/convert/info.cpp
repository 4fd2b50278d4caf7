/*
 * Runs ffprobe on one file and turns its output into JSON or a list of times. Both coroutines
 * build their arguments in a helper and allow the process to read that file alone. media_info asks
 * for the whole description first and then goes through probe_keyframes, which parses the packet
 * lines with parse_keyframe_lines. Paths must already be checked, as nothing here consults the
 * scope.
 */
#include "convert/info.hpp"

#include <cmath>
#include <filesystem>

#include "core/json_reader.hpp"
#include "media/runner.hpp"

namespace mirvane_lib::convert {

// Lines that don't fit are skipped, not reported: "12.5,K__" gives 12.5, while "12.5,___" is no
// keyframe and "N/A,K__" has no time.
std::vector<double> parse_keyframe_lines(std::string_view text) {
    std::vector<double> out;
    while (!text.empty() && out.size() < 200000) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        auto comma = line.find(',');
        if (comma == std::string_view::npos || line.substr(comma + 1, 1) != "K") continue;
        std::string number(line.substr(0, comma));
        char* end = nullptr;
        double t = std::strtod(number.c_str(), &end);
        // strtod stops at the first character it can't use, so the end must be the end of the
        // text; "12x" is dropped.
        if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(t)) continue;
        out.push_back(t);
    }
    return out;
}

std::optional<std::string> keyframe_interval(double from, double to) {
    if (!std::isfinite(from) || !std::isfinite(to) || from > to) return std::nullopt;
    char text[96];
    // Negative times become 0 and "%%" prints one percent sign: -2 and 5 give "0.000%5.000".
    std::snprintf(text, sizeof text, "%.3f%%%.3f", std::max(0.0, from), std::max(0.0, to));
    return std::string(text);
}

namespace {

// Argument lists are made outside the coroutines: g++ 12 cannot keep a braced list of literals in
// a coroutine frame.
std::vector<std::string> keyframe_args(const std::string& canonical, const std::string& interval) {
    return {"-v", "error", "-select_streams", "v:0", "-read_intervals", interval, "-show_entries",
            "packet=pts_time,flags", "-of", "csv=p=0", canonical};
}

std::vector<std::string> describe_args(const std::string& canonical) {
    return {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters", canonical};
}

}  // namespace

asio::awaitable<std::vector<double>> probe_keyframes(std::string canonical, std::string interval) {
    std::vector<std::string> read(1, canonical);
    auto out = co_await media::run_sidecar_confined("ffprobe", keyframe_args(canonical, interval), std::move(read));
    if (!out) co_return std::vector<double>{};
    co_return parse_keyframe_lines(out.value());
}

asio::awaitable<Result<nlohmann::ordered_json>> media_info(std::string canonical) {
    // Confined to the file itself: a playlist or list in scope must not describe files outside it.
    std::vector<std::string> read(1, canonical);
    auto out = co_await media::run_sidecar_confined("ffprobe", describe_args(canonical), std::move(read));
    if (!out) {
        // When ffprobe itself fails, the file is taken not to be media; other errors are passed on
        // unchanged.
        if (out.error().kind == ErrorKind::ffmpeg) co_return AppError::not_media();
        co_return std::move(out).error();
    }
    auto probe = mirvane_lib::read_ordered_json(out.value());
    if (probe.is_discarded()) co_return AppError::not_media();
    std::error_code ec;
    auto size = std::filesystem::file_size(canonical, ec);
    auto keyframes = co_await probe_keyframes(canonical, "%+60");
    nlohmann::ordered_json report;
    report["probe"] = std::move(probe);
    report["keyframes"] = keyframes;
    // An unreadable size is reported as 0 and doesn't spoil the rest of the report.
    report["size"] = ec ? 0 : size;
    co_return report;
}

}  // namespace mirvane_lib::convert
