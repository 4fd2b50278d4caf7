// The export's work folders and the pictures the interface draws into them (titles, captions,
// stickers, shapes, transition frames) for ffmpeg to read. Blocking file work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/scope.hpp"

namespace mirvane_lib::exporting {

// "export-tmp" in the cache folder.
std::string export_root(const std::string& cache_dir);

// A fresh, empty work folder named by a random UUID directly inside the export root; the path as
// composed, not resolved.
Result<std::string> make_export_temp_dir(const std::string& cache_dir);

// 4..80 bytes ending in ".png", only ASCII letters, digits, '-', '_' and '.', no leading '.'.
bool overlay_name_ok(std::string_view name);

// Header values: visible ASCII and tab only.
bool header_text_ok(std::string_view value);

// Stores one picture in a work folder. A name holding "__" goes into the subfolder named by the
// part before it, under the part after it, so animated overlays become numbered sequences.
Result<std::string> write_overlay_png(const Scope& scope, const std::string& cache_dir,
                                      const std::optional<std::string>& dir, const std::optional<std::string>& name,
                                      std::span<const std::uint8_t> body);

}  // namespace mirvane_lib::exporting
