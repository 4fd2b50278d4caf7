// Whole-file reads and replacements for the project files, the recent list and the thumbnails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mirvane_lib::projects {

// Replaces the file whole through the atomic write (missing parent folders are created), so a
// reader, or a later start after a crash, sees the old bytes or the new ones and never a mix.
Result<void> replace_file(const std::string& path, std::string_view bytes);

// Reads at most `limit` + 1 bytes, so the caller can tell a file over the limit without holding
// all of it. File errors go through io_error.
Result<std::string> read_file_capped(const std::string& path, std::size_t limit);

}  // namespace mirvane_lib::projects
