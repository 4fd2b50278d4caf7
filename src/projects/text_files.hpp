// Small text documents the page reads and writes through dialogs: caption files, chapter lists,
// marker and edit lists. Only a fixed set of text extensions, with size limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib::text_files {

inline constexpr std::size_t kMaxSubtitleBytes = 5'242'880;
inline constexpr std::size_t kMaxTextFileBytes = 8'388'608;
inline constexpr std::size_t kMaxSavedTextBytes = 8'388'608;

struct TextFile {
    std::string name;
    std::string text;
};
nlohmann::ordered_json to_json(const TextFile& file);

// srt, vtt, txt, json, csv, edl, xml.
bool is_text_extension(std::string_view extension);

// For pick_text_file: leading dots removed, lower-cased; refused when empty or any is not a text
// extension ("That file type isn't supported.").
Result<std::vector<std::string>> clean_text_extensions(const std::vector<std::string>& extensions);
// For save_text_file: lower-cased only (a leading dot makes it unsupported).
Result<std::string> clean_save_extension(std::string_view extension);

// Reads the file when its size (links followed) is at most `limit`; otherwise invalid `too_big`.
// The content is decoded as UTF-8, ill-formed bytes replaced.
Result<std::string> read_text_capped(const std::string& path, std::size_t limit, const std::string& too_big);

// The caption name: the final component without its extension, "Captions" when there is none.
std::string subtitle_name(const std::string& path);
// The whole final component, "File" when there is none.
std::string text_file_name(const std::string& path);

}  // namespace mirvane_lib::text_files
