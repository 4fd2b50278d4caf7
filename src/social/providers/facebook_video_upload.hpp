// The readers of Facebook's resumable Page video answers: the next byte range it wants, written
// by Facebook as decimal text or as a JSON number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "social/uploads/job.hpp"

namespace mirvane_lib::social {

// Decimal digits (one leading "+" allowed) that fit in 64 bits, or a JSON integer from 0 to
// 2^64 - 1; none for anything else or a missing member.
std::optional<std::uint64_t> read_offset_member(const nlohmann::json& object, std::string_view name);
// Stores "start_offset" and "end_offset" of the answer as the session's "start" and "end"; with
// either missing, the platform error "Facebook lost track of the upload." and nothing written.
Result<void> read_facebook_offsets(const nlohmann::json& answer, Job& job);
std::string decimal_text(std::int64_t number);

}  // namespace mirvane_lib::social
