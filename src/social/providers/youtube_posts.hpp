// Readers of YouTube's answers that differ from the other platforms': counts written as decimal
// text and lengths written as ISO 8601 durations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "social/insights/cache.hpp"

namespace mirvane_lib::social {

// The member as a count: decimal digits with an optional leading "+" (within 64 bits), or a JSON
// non-negative integer; anything else none.
std::optional<std::uint64_t> read_youtube_count(const nlohmann::json& object, const char* name);
// "PT1H2M3S" as 3723 seconds; none for a text that is not such a duration.
std::optional<double> parse_iso_duration(std::string_view text);
// One video resource of the videos answer; none without a text id.
std::optional<FetchedPost> parse_youtube_video(const nlohmann::json& video);

}  // namespace mirvane_lib::social
