// decode_pcm: a span of a media file's sound as raw 32-bit float samples, interleaved by channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
struct AppState;
}

namespace mirvane_lib::media {

struct PcmRequest {
    std::string path;
    std::uint32_t sample_rate = 0;
    std::optional<double> start;
    std::optional<double> duration;
    std::optional<std::uint32_t> channels;
};

struct PcmSettings {
    std::uint32_t rate;
    std::uint32_t channels;
    double duration;
    std::optional<double> start;
};
// Clamps the request; nothing is refused.
PcmSettings pcm_settings(const PcmRequest& request);
std::vector<std::string> pcm_args(const std::string& input, const PcmSettings& settings);

asio::awaitable<Result<std::vector<std::uint8_t>>> decode_pcm(const AppState& state, PcmRequest request);

}  // namespace mirvane_lib::media
