// Filmstrips: a row of small JPEG frames taken at even intervals across a media file, cached in a
// folder named by the file's fingerprint, the frame height and the frame count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
struct AppState;
}

namespace mirvane_lib::media {

std::uint32_t strip_count(std::uint32_t count);    // within 1..120
std::uint32_t strip_height(std::uint32_t height);  // within 24..360
std::string strip_folder(const std::string& cache_dir, const std::string& hash, std::uint32_t height,
                         std::uint32_t count);
std::vector<std::string> strip_frame_paths(const std::string& folder, std::uint32_t count);
bool is_per_frame_codec(const std::string& codec);
std::vector<std::string> one_pass_args(const std::string& input, const std::string& folder, std::uint32_t count,
                                       std::uint32_t height, double duration);
std::vector<std::string> frame_args(const std::string& input, const std::string& frame_path, double time,
                                    std::uint32_t height);

// The filmstrip command: the frame paths as text, in frame order.
asio::awaitable<Result<std::vector<std::string>>> filmstrip(Runtime& runtime, const AppState& state,
                                                            std::string path, std::uint32_t count,
                                                            std::uint32_t height);

}  // namespace mirvane_lib::media
