#pragma once
// base64url as tokens and addresses use it: the URL-safe alphabet without "=" padding.

#include <optional>
#include <string>
#include <string_view>

namespace mirvane_lib {

std::string base64url_encode(std::string_view bytes);
// Refuses "=" padding, characters outside the URL-safe alphabet and non-zero trailing bits, so each
// text has exactly one reading.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace mirvane_lib
