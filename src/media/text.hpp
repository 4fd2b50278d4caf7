// Small text helpers shared by the media engine: UTF-8 checks and repair, Unicode white space,
// and numbers written without the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvane_lib::media {

// True when the bytes are well-formed UTF-8.
bool utf8_valid(std::string_view bytes);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Trims Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// Splits valid UTF-8 text at runs of Unicode white space; empty pieces are skipped.
std::vector<std::string_view> split_unicode_ws(std::string_view text);
// The first `n` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n);
// ASCII white space only (space, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view text);

// `value` with exactly `decimals` digits after the point, never with a comma: "12.5000".
std::string fixed_decimals(double value, int decimals);
// The shortest decimal that reads back as the same float, with ".0" on whole values: 0.051, 1.0.
std::string shortest_float(float value);
// Unsigned decimal integer: an optional leading '+', then digits only, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);
// Signed decimal integer: an optional leading '+' or '-', then digits only, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);
// A decimal number as from_chars reads it (an optional leading '+' accepted); nothing on junk.
std::optional<double> parse_double(std::string_view text);

// Lower-case hexadecimal of bytes.
std::string to_hex(const unsigned char* data, std::size_t size);
// A fresh random version-4 UUID in its 32-digit lower-case form without hyphens.
std::string random_uuid_hex();

}  // namespace mirvane_lib::media
