// Export credits: the stock-media credit lines of an exported project, stored as a text file
// beside the exported file.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/scope.hpp"

namespace mirvane_lib::exporting {

inline constexpr std::size_t credits_limit = 262144;

// At most 262,144 bytes and at least one character that is not white space.
bool credits_text_ok(std::string_view text);

// The credits file beside an exported file: its stem (the name up to its last '.', the whole
// name when its only '.' leads) followed by " credits.txt".
std::string credits_path(const std::string& output);

// The whole command: checks, writes the file atomically, allows it for reading and answers its
// resolved path.
Result<std::string> write_export_credits(Scope& scope, const std::string& output, const std::string& text);

}  // namespace mirvane_lib::exporting
