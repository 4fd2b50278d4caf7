// What a font file is and what it says about itself: the format by its first bytes, and the
// family, weight and style read from its own tables with FreeType.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mirvane_lib::fonts {

enum class FontFormat : std::uint8_t { ttf, otf, woff, woff2 };

// "ttf", "otf", "woff" or "woff2": the JSON text and the stored copy's extension.
std::string_view format_name(FontFormat format);
std::optional<FontFormat> format_from_name(std::string_view name);

inline constexpr std::uint64_t kMaxFontBytes = 31457280;  // 30 MiB, included
inline constexpr std::size_t kMaxFamilyChars = 80;

// The format by the file's first four bytes; none for anything else (collections included).
std::optional<FontFormat> sniff_font_format(std::string_view bytes);

struct FaceDescription {
    std::string family;
    std::uint16_t weight = 400;
    bool italic = false;

    friend bool operator==(const FaceDescription&, const FaceDescription&) = default;
};

// The stem of the file's name with underscores and hyphens as spaces, cut to 80 characters;
// "Font" when the path has no stem. Weight 400, not italic.
FaceDescription family_from_file_name(std::string_view path);

// What the tables of face 0 say. Family is empty when no usable name record was found (the caller
// then names the font after its file). Fails with "That font file is damaged." when FreeType can
// make no face of the bytes, whatever their format: a web font is checked as thoroughly as any
// other before it is kept.
Result<FaceDescription> read_face(std::string_view bytes);

AppError damaged_font_error();
AppError not_a_font_error();

}  // namespace mirvane_lib::fonts
