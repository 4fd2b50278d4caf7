#pragma once
// Form encoding (application/x-www-form-urlencoded): reading query strings and form bodies, and
// writing the forms of token requests.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvane_lib {

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

// '+' is a space, a valid %XX is its byte, anything else stays as it is.
std::string form_decode(std::string_view text);

// application/x-www-form-urlencoded pairs, a space as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace mirvane_lib
