// Which files of a folder belong in the media library: the kind of a file from its extension, and
// the rules that skip hidden, temporary and package-like names. Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane_lib::library {

// The integer is the code kept in the database; do not reorder.
enum class MediaKind : std::uint8_t { photo = 0, video = 1, audio = 2 };

std::string_view kind_text(MediaKind kind);
std::optional<MediaKind> kind_from_text(std::string_view text);
int kind_code(MediaKind kind);
// 0 photo, 2 audio, anything else video: rows written by a newer version still read as something.
MediaKind kind_from_code(long long code);

// Full Unicode lower-casing of UTF-8 text (ill-formed bytes come out as U+FFFD).
std::string lower_text(std::string_view text);

// The extension of a path's last component as the library reads it: none when the component has
// no dot or its only dot is its first character.
std::optional<std::string_view> library_extension(std::string_view path);

std::optional<MediaKind> media_kind_for_extension(std::string_view path);
bool is_skipped_name(std::string_view name);
bool is_skipped_folder(std::string_view name);
// The folder rule for every component below `root` but the last, the name rule for the last.
// False for a path that is not under the root or is the root itself.
bool is_skipped_path(std::string_view root, std::string_view path);

// Whether `path` equals `root` or lies below it, compared component by component.
bool path_under(std::string_view root, std::string_view path);
// The components of `path` after `root` joined with "/" (as bytes); none when not under it.
std::optional<std::string> relative_below(std::string_view root, std::string_view path);

}  // namespace mirvane_lib::library
