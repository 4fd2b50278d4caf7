// Bringing the user's font files in: one file checked by its first bytes and its tables, then
// copied under a name made from its content and listed; a folder walked for font files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "fonts/store.hpp"

namespace mirvane_lib::fonts {

inline constexpr std::size_t kMaxPickedFonts = 100;
inline constexpr std::size_t kMaxFolderFonts = 500;
inline constexpr int kMaxFolderDepth = 3;

// The extensions the dialog offers and the folder walk collects, in that order.
const std::vector<std::string>& font_extensions();

// Checks and copies one file into the imported fonts folder and lists it. A file already imported
// (the same bytes under any name) answers the stored record and changes nothing. Blocking.
Result<ImportedFont> import_font_file(std::string_view data_dir, const std::string& source);

// The font files of a folder, in the order they are imported: the folder's own files by name,
// then its subfolders depth first, the last by name first; at most three levels down, hidden
// folders and symbolic links left alone, at most 500 files. Blocking.
std::vector<std::string> collect_font_folder(const std::string& root);

// One file's outcome: {"font": record} or {"name": file name, "error": {code, message}}.
nlohmann::ordered_json import_outcome(const std::string& source, const Result<ImportedFont>& result);
// Imports each path in order and answers the array of outcomes. Blocking.
nlohmann::ordered_json import_picked_fonts(std::string_view data_dir, const std::vector<std::string>& paths);
// Collects the folder's font files and imports them. Blocking.
nlohmann::ordered_json import_font_folder(std::string_view data_dir, const std::string& root);

}  // namespace mirvane_lib::fonts
