// JSON parsing that remembers keys given twice in one object. nlohmann keeps the last of two
// equal keys without a word, so a reader that must refuse a repeated field learns of it here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvane_lib {

// Parses `text` (throwing nlohmann's parse error as nlohmann::json::parse does) and appends to
// `repeated` the JSON pointer of every key that appears again in the same object ("/job/args").
nlohmann::json parse_json_noting_repeats(std::string_view text, std::vector<std::string>& repeated);

// The pointers among `repeated` that lie inside `prefix`, made relative to it ("/job/args" with
// prefix "/job" gives "/args").
std::vector<std::string> repeats_under(const std::vector<std::string>& repeated, std::string_view prefix);

}  // namespace mirvane_lib
