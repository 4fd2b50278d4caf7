// ffmpeg's "-progress pipe:1" output: key=value lines in blocks, each block closed by "progress".
#pragma once

#include <optional>
#include <string_view>

namespace mirvane_lib::media {

struct FfmpegProgress {
    double out_time = 0;  // seconds of output written so far, never negative
    double speed = 0;     // multiple of real time
    bool end = false;     // true only on the final block's snapshot
};

// Folds one line into `state`; answers a copy of it when the line closes a block.
std::optional<FfmpegProgress> parse_progress_line(FfmpegProgress& state, std::string_view line);

}  // namespace mirvane_lib::media
