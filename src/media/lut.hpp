// read_lut: the text of a .cube file the interface may read, at most 48 MiB.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
struct AppState;
}

namespace mirvane_lib::media {

inline constexpr std::uint64_t kMaxLutBytes = 50331648;

// True when the last component's extension is "cube" in any ASCII case (".cube" alone is a name
// without an extension).
bool is_cube_name(const std::string& path);

// Whether a text reads as a .cube look-up table: comments, TITLE, DOMAIN_MIN/MAX and input-range
// lines, exactly one LUT_1D_SIZE or LUT_3D_SIZE, then as many rows of three numbers as the size
// asks for. Anything else (a playlist, a list of files) is not a table.
bool is_cube_text(std::string_view text);

asio::awaitable<Result<std::string>> read_lut(Runtime& runtime, const AppState& state, std::string path);

}  // namespace mirvane_lib::media
