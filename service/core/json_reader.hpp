// JSON from outside (request bodies, other servers' answers, files an operator may have edited),
// read with a limit on how deeply arrays and objects nest. nlohmann-json copies, compares and writes
// values recursively, so a value nested a hundred thousand deep, 200 KB of "[[[[", would overflow the
// stack wherever it is used; the limit is judged on the text, before any value exists.
//
// A parsed value takes many times the memory of its text (a megabyte of "[],[]," is some fifty
// megabytes of tree), so what is only passed along, such as a relay call's params or a computer's
// answer, is checked without being parsed and kept as its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace service {

inline constexpr std::size_t kJsonDepthLimit = 256;

// True when no array or object in `text` lies deeper than `limit` levels. Only the text is looked
// at, never parsed: brackets inside strings (escapes included) do not count.
bool json_depth_within(std::string_view text, std::size_t limit = kJsonDepthLimit);

// The value of `text`, or a discarded value (is_discarded()) when it is not JSON or nests deeper
// than the limit: the same answer as nlohmann::json::parse(text, nullptr, false) for any sane text.
// A NUL byte anywhere makes the text not JSON (nlohmann's reader would take it for the end).
nlohmann::json read_json(std::string_view text);

// True when `text` is one JSON value that read_json would take; no value is built.
bool json_valid(std::string_view text);

// The members of a JSON object as text: each name with the text of its value, in order. Made only
// from text that json_valid took.
class JsonMembers {
public:
    // The text of the member's value (the last one, when a name comes twice, as the parser keeps).
    std::optional<std::string_view> find(std::string_view name) const;
    // The member's value when it is a string.
    std::optional<std::string> string(std::string_view name) const;
    // The member's value when it is an object, as its text.
    std::optional<std::string_view> object(std::string_view name) const;

    std::vector<std::pair<std::string, std::string_view>> members;
};

// The members of the object that `text` holds, or nothing when it holds another kind of value.
// `text` must be valid (json_valid); the values are views into it.
std::optional<JsonMembers> json_members(std::string_view text);

// Valid JSON text without the white space between its tokens, as a compact dump writes it.
std::string json_compact(std::string_view text);

}  // namespace service
