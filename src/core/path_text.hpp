// Paths and texts as the page sees them: paths go out as UTF-8 text, names are cut by characters
// (Unicode scalar values), and a file's extension follows one rule everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane_lib {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);
// The bytes as UTF-8 text; each ill-formed sequence (its maximal valid prefix) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The first `count` characters of UTF-8 text (the whole text when it is shorter).
std::string first_chars(std::string_view text, std::size_t count);

// The final component of a path ("" for "/" or an empty text).
std::string_view final_component(std::string_view path);
// The folder part of a path: everything before the final component, without its trailing slash
// ("/" for a file at the root, "" when there is no slash).
std::string_view parent_folder(std::string_view path);
// The text after the last dot of the final component. None when the component has no dot, when
// its only dot is its first character, or when it is "..". "film." has the empty extension.
std::optional<std::string_view> extension_of(std::string_view path);
// `path` with its extension (and that extension's dot) removed, then "." and `extension` added.
std::string replace_extension(std::string_view path, std::string_view extension);
// The final component without its extension and the extension's dot; none when it has no extension.
std::optional<std::string> stem_of(std::string_view path);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text without its trailing "/" characters (an address given with or without one).
std::string trim_trailing_slashes(std::string text);

}  // namespace mirvane_lib
