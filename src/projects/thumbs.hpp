// Project thumbnails: one JPEG per project id in the cache folder's "thumbs", stored exactly as the
// page sent it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mirvane_lib::projects {

inline constexpr std::size_t kMaxThumbBytes = 2'097'152;

// <cache>/thumbs/<id>.jpg; the id must already have passed check_project_id.
std::string thumb_path(const std::string& cache_dir, const std::string& project_id);

// The checks and the write of save_project_thumb, in their order: a JSON body is refused, then the
// "x-project" header (missing, or any byte other than tab or 0x20-0x7E, counts as empty) must be a
// project id, then the body must be a JPEG of 2 bytes to 2 MiB. Answers the written path.
Result<std::string> save_thumb(const std::string& cache_dir, bool body_is_json, std::string_view body,
                               const std::optional<std::string>& project_header);

}  // namespace mirvane_lib::projects
