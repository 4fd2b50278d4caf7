// Font files read with FreeType. A fresh FT_Library per call keeps the reading free of shared
// state, so imports on several pool threads never meet.
#include "fonts/face.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "core/utf8.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::fonts {

namespace {

struct LibraryDone {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDone>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDone>;

std::uint16_t be16(const std::vector<FT_Byte>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::int32_t be32(const std::vector<FT_Byte>& b, std::size_t at) {
    return static_cast<std::int32_t>((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                     (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]});
}

// The whole table, or none when the face has no such table.
std::optional<std::vector<FT_Byte>> sfnt_table(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return std::nullopt;
    std::vector<FT_Byte> bytes(length);
    if (length > 0 && FT_Load_Sfnt_Table(face, tag, 0, bytes.data(), &length) != 0) return std::nullopt;
    return bytes;
}

// Strict UTF-16 big-endian: an odd length or an unpaired surrogate is no text at all.
std::optional<std::u32string> utf16be(const FT_Byte* bytes, FT_UInt length) {
    if (length % 2 != 0) return std::nullopt;
    std::u32string out;
    for (FT_UInt i = 0; i < length; i += 2) {
        char32_t unit = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= length) return std::nullopt;
            char32_t low = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            out += 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else {
            out += unit;
        }
    }
    return out;
}

// Unicode's White_Space property.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool unicode_record(const FT_SfntName& name) {
    return name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
           (name.platform_id == TT_PLATFORM_MICROSOFT &&
            (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS));
}

// The first Unicode record of the name id, in table order, trimmed and cut; none when no record
// qualifies.
std::optional<std::string> family_record(FT_Face face, FT_UShort name_id) {
    FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name{};
        if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
        if (name.name_id != name_id || !unicode_record(name)) continue;
        auto text = utf16be(name.string, name.string_len);
        if (!text) continue;
        auto first = std::find_if_not(text->begin(), text->end(), white_space);
        auto last = std::find_if_not(text->rbegin(), std::u32string::reverse_iterator(first), white_space).base();
        std::string out;
        std::size_t kept = 0;
        for (auto it = first; it != last && kept < kMaxFamilyChars; ++it, ++kept) append_utf8(out, *it);
        return out;
    }
    return std::nullopt;
}

// The OS/2 table's weight class and italic bit, when the table is one a reader can trust: a known
// version and at least as long as that version requires.
struct Os2 {
    std::uint16_t weight;
    bool italic;
};
std::optional<Os2> read_os2(FT_Face face) {
    auto table = sfnt_table(face, TTAG_OS2);
    if (!table || table->size() < 2) return std::nullopt;
    static constexpr std::array<std::size_t, 6> kLengths = {78, 86, 96, 96, 96, 100};
    std::uint16_t version = be16(*table, 0);
    if (version >= kLengths.size() || table->size() < kLengths[version]) return std::nullopt;
    return Os2{.weight = be16(*table, 4), .italic = (be16(*table, 62) & 1) != 0};
}

bool post_slanted(FT_Face face) {
    auto table = sfnt_table(face, TTAG_post);
    return table && table->size() >= 8 && be32(*table, 4) != 0;
}

}  // namespace

std::string_view format_name(FontFormat format) {
    switch (format) {
        case FontFormat::ttf: return "ttf";
        case FontFormat::otf: return "otf";
        case FontFormat::woff: return "woff";
        case FontFormat::woff2: return "woff2";
    }
    std::abort();
}

std::optional<FontFormat> format_from_name(std::string_view name) {
    for (FontFormat f : {FontFormat::ttf, FontFormat::otf, FontFormat::woff, FontFormat::woff2})
        if (format_name(f) == name) return f;
    return std::nullopt;
}

std::optional<FontFormat> sniff_font_format(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    std::string_view head = bytes.substr(0, 4);
    if (head == std::string_view("\x00\x01\x00\x00", 4) || head == "true") return FontFormat::ttf;
    if (head == "OTTO") return FontFormat::otf;
    if (head == "wOFF") return FontFormat::woff;
    if (head == "wOF2") return FontFormat::woff2;
    return std::nullopt;
}

FaceDescription family_from_file_name(std::string_view path) {
    std::string_view name = final_component(path);
    // A path ending in "/" or "/." names a folder, and ".." names none: no stem in either case.
    if (name.empty() || name == "." || name == "..") return FaceDescription{.family = "Font"};
    auto dot = name.rfind('.');
    std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
    std::string family = lossy_utf8(stem);
    std::replace(family.begin(), family.end(), '_', ' ');
    std::replace(family.begin(), family.end(), '-', ' ');
    return FaceDescription{.family = first_chars(family, kMaxFamilyChars)};
}

AppError damaged_font_error() { return AppError::invalid("That font file is damaged."); }
AppError not_a_font_error() { return AppError::invalid("That isn't a font file."); }

Result<FaceDescription> read_face(std::string_view bytes) {
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0) return damaged_font_error();
    LibraryPtr library(raw_library);
    FT_Face raw_face = nullptr;
    if (FT_New_Memory_Face(library.get(), reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &raw_face) != 0)
        return damaged_font_error();
    FacePtr face(raw_face);
    // FreeType opens a face whose table directory lost its character map or outlines (it skips
    // records it cannot use), so the face must also map a character and load that glyph.
    if (face->num_glyphs <= 0 || face->num_charmaps <= 0) return damaged_font_error();
    FT_UInt glyph = 0;
    FT_Get_First_Char(face.get(), &glyph);
    if (glyph == 0) return damaged_font_error();
    FT_Int32 load = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING;
    if (!FT_IS_SCALABLE(face.get())) {
        // Bitmap-only faces (colour emoji) have glyphs only at their fixed sizes.
        if (face->num_fixed_sizes <= 0 || FT_Select_Size(face.get(), 0) != 0) return damaged_font_error();
        load = FT_LOAD_DEFAULT;
    }
    if (FT_Load_Glyph(face.get(), glyph, load) != 0) return damaged_font_error();

    FaceDescription out;
    auto family = family_record(face.get(), TT_NAME_ID_TYPOGRAPHIC_FAMILY);
    if (!family) family = family_record(face.get(), TT_NAME_ID_FONT_FAMILY);
    out.family = family.value_or("");
    auto os2 = read_os2(face.get());
    out.weight = os2 ? os2->weight : 400;
    out.italic = (os2 && os2->italic) || post_slanted(face.get());
    return out;
}

}  // namespace mirvane_lib::fonts
