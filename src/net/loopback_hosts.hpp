// Test builds only: the build option's list of host names that the program sends to stand-ins on
// 127.0.0.1, for the stories that drive the real program from outside (in-process tests set the
// network seam themselves).
#pragma once

#if MIRVANE_TEST_SEAMS

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane_lib {

// Reads "host=port" entries separated by ',' or ';' (empty entries are skipped). A host is lower
// case letters, digits, '.' and '-'; a port is 1 to 65535. Nothing when any entry is malformed,
// so that a mistyped option stops the program instead of letting it reach the real host.
std::optional<std::map<std::string, std::uint16_t>> parse_loopback_hosts(std::string_view list);

}  // namespace mirvane_lib

#endif
