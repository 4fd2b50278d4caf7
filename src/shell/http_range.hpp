// The byte-range requests that media elements send for local files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirvane_lib::shell {

struct ByteRange {
    std::uint64_t first;  // inclusive
    std::uint64_t last;   // inclusive
};

enum class RangeOutcome { whole, partial, unsatisfiable };

struct RangeAnswer {
    RangeOutcome outcome;
    ByteRange range{};    // for `partial`
};

// Reads a "Range" header against a file of `size` bytes. A missing or unreadable header, or one
// asking for several ranges, means the whole file; a single range beyond the end is unsatisfiable.
// A partial answer is cut to at most `max_length` bytes (the reader asks again for the rest).
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t max_length);

}  // namespace mirvane_lib::shell
