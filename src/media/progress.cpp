/*
 * Keeps ffmpeg's latest progress in a state the caller holds between calls, so a snapshot can
 * carry a time or speed read in an earlier block when the current one gives no readable value.
 */
#include "media/progress.hpp"

#include <cmath>

#include "media/text.hpp"

namespace mirvane_lib::media {

namespace {

// Infinities and NaN are dropped along with text that does not parse, so neither gets into the
// state.
std::optional<double> plain_number(std::string_view text) {
    auto v = parse_double(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<FfmpegProgress> parse_progress_line(FfmpegProgress& state, std::string_view line) {
    line = trim_unicode(line);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, eq);
    std::string_view value = trim_unicode(line.substr(eq + 1));

    // ffmpeg names both keys in microseconds, whatever the "_ms" says.
    if (key == "out_time_us" || key == "out_time_ms") {
        // 2500000 gives 2.5 seconds; a negative time counts as 0, and an unreadable one leaves the
        // earlier time standing.
        if (auto us = parse_i64(value)) state.out_time = static_cast<double>(*us < 0 ? 0 : *us) / 1e6;
    } else if (key == "out_time") {
        std::string_view parts[3];
        std::size_t n = 0;
        std::string_view rest = value;
        // 00:01:02.5 splits into 00, 01 and 02.5, which makes 62.5 seconds; with fewer than three
        // parts the time stays as it was.
        while (n < 3) {
            std::size_t colon = rest.find(':');
            parts[n++] = rest.substr(0, colon);
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
        if (n == 3) {
            auto h = plain_number(parts[0]);
            auto m = plain_number(parts[1]);
            auto s = plain_number(parts[2]);
            if (h && m && s && *h >= 0 && *m >= 0 && *s >= 0) state.out_time = *h * 3600 + *m * 60 + *s;
        }
    } else if (key == "speed") {
        std::string_view v = value;
        while (!v.empty() && v.back() == 'x') v.remove_suffix(1);
        if (auto s = plain_number(trim_unicode(v))) state.speed = *s;
    } else if (key == "progress") {
        state.end = value == "end";
        return state;
    }
    return std::nullopt;
}

}  // namespace mirvane_lib::media
