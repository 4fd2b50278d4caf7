// JSON that comes from outside (request bodies, other servers' answers, files an operator may have
// edited), read with a limit on how deeply arrays and objects nest. nlohmann-json copies, compares
// and writes values recursively, so a value nested a hundred thousand deep, 200 KB of "[[[[", would
// overflow the stack wherever it is used; the limit is judged on the text, before any value exists.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace service {

inline constexpr std::size_t kJsonDepthLimit = 256;

// True when no array or object in `text` lies deeper than `limit` levels. Only the text is looked
// at, never parsed: brackets inside strings (escapes included) do not count.
bool json_depth_within(std::string_view text, std::size_t limit = kJsonDepthLimit);

// The value of `text`, or a discarded value (is_discarded()) when it is not JSON or nests deeper
// than the limit: the same answer as nlohmann::json::parse(text, nullptr, false) for any sane text.
nlohmann::json read_json(std::string_view text);

}  // namespace service
