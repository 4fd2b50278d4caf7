// Which encoders and filters the ffmpeg beside the executable offers. Hardware encoders are kept
// only when a one-frame test encode works on this computer. Each list is worked out once per run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/list_cell.hpp"

namespace mirvane_lib {
struct AppState;
}

namespace mirvane_lib::media {

// Names from "ffmpeg -encoders" / "ffmpeg -filters" output, in listing order.
std::vector<std::string> parse_encoder_listing(std::string_view text);
std::vector<std::string> parse_filter_listing(std::string_view text);

bool is_hardware_candidate(std::string_view name);
std::vector<std::string> test_encoder_args(std::string_view name);
// True when a one-frame encode with `name` succeeds within `limit_seconds`.
asio::awaitable<bool> test_encoder(std::string name, double limit_seconds = 15);

asio::awaitable<std::vector<std::string>> detect_encoder_list();
asio::awaitable<std::vector<std::string>> detect_filter_list();

// The cell's list, running the detection first when the cell is empty.
asio::awaitable<std::vector<std::string>> available_encoders(AppState& state);
asio::awaitable<std::vector<std::string>> available_filters(AppState& state);

}  // namespace mirvane_lib::media
