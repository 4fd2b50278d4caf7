// JSON that comes from outside the program (the page's messages, the control server's requests,
// other servers' answers, files), read with a limit on how deeply arrays and objects nest.
// nlohmann-json copies, compares and writes values recursively, so a value nested a hundred
// thousand deep would overflow the stack wherever it is later used; the limit is judged on the
// text, before any value exists.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirvane_lib {

inline constexpr std::size_t kJsonDepthLimit = 256;

// True when no array or object in `text` lies deeper than `limit` levels. Only the text is looked
// at, never parsed: brackets inside strings (escapes included) do not count.
bool json_depth_within(std::string_view text, std::size_t limit = kJsonDepthLimit);

// The value of `text`, or a discarded value (is_discarded()) when it is not JSON or nests deeper
// than the limit: what nlohmann's parse(text, nullptr, false) answers for any sane text.
nlohmann::json read_json(std::string_view text);
nlohmann::ordered_json read_ordered_json(std::string_view text);

// Throws nlohmann's parse error, as a throwing parse would for text that is not JSON, when `text`
// nests deeper than the limit; for readers that parse with a callback of their own.
void require_json_depth(std::string_view text);

}  // namespace mirvane_lib
