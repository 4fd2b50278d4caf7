// The kind of a downloaded media file from its first bytes, whatever its link said.
#pragma once

#include <optional>
#include <string_view>

namespace mirvane_lib::links {

// How many first bytes the sniffer looks at.
inline constexpr std::size_t kSniffBytes = 64;

// The file extension of the media whose signature starts `head`, or none.
std::optional<std::string_view> sniff_media_kind(std::string_view head);

}  // namespace mirvane_lib::links
