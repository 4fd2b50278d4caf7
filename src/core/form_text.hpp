#pragma once
// The reading half of form encoding (application/x-www-form-urlencoded), shared by the places
// that read query strings and form bodies.

#include <string>
#include <string_view>

namespace mirvane_lib {

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

// '+' is a space, a valid %XX is its byte, anything else stays as it is.
std::string form_decode(std::string_view text);

}  // namespace mirvane_lib
