// Poster frames: one small JPEG per media file and height, cached under the file's fingerprint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
struct AppState;
}

namespace mirvane_lib::media {

struct PosterRequest {
    std::string input;  // canonical path that passed the scope check
    std::string kind;   // "video", "image" or "audio"
    std::string hash;
    std::uint32_t height = 180;
    std::uint64_t pixels = 0;  // source width x height, 0 when unknown
    std::string cache_dir;
};

// The requested height kept within 48 to 720.
std::uint32_t poster_height(std::uint32_t requested);
std::string poster_path(const std::string& cache_dir, const std::string& hash, std::uint32_t requested_height);
std::vector<std::string> poster_args(const std::string& input, const std::string& partial, const std::string& kind,
                                     std::uint32_t requested_height, std::uint64_t pixels);
// Half the usable hardware threads rounded up, kept within 2 to 6.
unsigned poster_concurrency(unsigned threads);
unsigned poster_concurrency();

// The poster's path, or nothing for a sound file without a picture.
asio::awaitable<Result<std::optional<std::string>>> make_poster(PosterRequest request);

// The poster_frame command: the poster path as text, or null.
asio::awaitable<Result<std::optional<std::string>>> poster_frame(Runtime& runtime, const AppState& state,
                                                                 std::string path, std::string kind,
                                                                 std::uint32_t height, std::uint64_t pixels);

}  // namespace mirvane_lib::media
