// The wall clock as the files and tokens that store times read it: whole seconds or milliseconds
// after 1970-01-01 00:00 UTC.
#pragma once

#include <cstdint>

namespace mirvane_lib {

// Seconds after 1970-01-01 00:00 UTC, 0 when the clock reads a time before that.
std::uint64_t unix_now();

// Milliseconds after 1970-01-01 00:00 UTC, 0 when the clock reads a time before that.
long long unix_millis_now();

}  // namespace mirvane_lib
