// The imported fonts: copies of the user's font files in the data folder's fonts/imported, named
// by their content, and the index fonts.json beside them. Nothing is kept in memory between calls;
// every change reads the index, changes it and writes it back whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "fonts/face.hpp"

namespace mirvane_lib::fonts {

struct ImportedFont {
    std::string id;  // "font-" + the first 16 hex digits of the SHA-256 of the file's bytes
    std::string family;
    std::string file;  // the stored copy, as text
    FontFormat format;
    std::uint16_t weight = 400;
    bool italic = false;
    std::string original_name;  // "originalName": the imported file's own name

    friend bool operator==(const ImportedFont&, const ImportedFont&) = default;
};

nlohmann::ordered_json to_json(const ImportedFont& font);

std::string imported_fonts_dir(std::string_view data_dir);
std::string fonts_index_path(std::string_view data_dir);

// The index as the file holds it; empty when it is missing, unreadable or breaks any rule of the
// record (a repeated or missing member, a wrong type, a weight past 65535, an unknown format).
std::vector<ImportedFont> read_fonts_index(std::string_view data_dir);
// The same rules applied to text (for the reader and its tests).
std::vector<ImportedFont> parse_fonts_index(std::string_view text);
// Two-space indented, "[]" when empty, no newline at the end.
std::string fonts_index_text(const std::vector<ImportedFont>& fonts);
// Writes the whole list atomically.
Result<void> fonts_index_json(std::string_view data_dir, const std::vector<ImportedFont>& fonts);

// Held across each read-change-write of the index, so that an import and a removal running at the
// same time cannot drop each other's change ("fonts index lock").
std::mutex& fonts_index_lock();

// A name that may become one component of a path: not empty, no "..", no separator, no control
// character. Ids from the page and names from the index pass this before any path is made of them.
bool safe_component(std::string_view name);
AppError unsafe_name_error();

// Takes the font out of the index and deletes its stored copy. An id that is not listed answers the
// list unchanged without writing anything.
Result<std::vector<ImportedFont>> remove_imported_font(std::string_view data_dir, std::string_view id);

}  // namespace mirvane_lib::fonts
