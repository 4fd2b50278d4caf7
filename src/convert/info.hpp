// What the converter and its media information sheet need beyond the import probe: ffprobe's whole
// description of a file with its size, and the times of its video keyframes in a range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib::convert {

// Keyframe times from ffprobe's "pts_time,flags" lines, at most 200000.
std::vector<double> parse_keyframe_lines(std::string_view text);
// "12.500%80.000" for a range; nothing when the range is not possible.
std::optional<std::string> keyframe_interval(double from, double to);

// Never fails: any failure gives an empty list.
asio::awaitable<std::vector<double>> probe_keyframes(std::string canonical, std::string interval);
// {probe, keyframes (first 60 s), size}
asio::awaitable<Result<nlohmann::ordered_json>> media_info(std::string canonical);

}  // namespace mirvane_lib::convert
