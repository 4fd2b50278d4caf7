// Drive paths and project identifiers, checked once where they come in, and the service addresses
// built from them. A checked value is its own type, so nothing unchecked reaches an address or a
// file name.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mirvane_lib::drive {

// A drive path that passed the rules: 1 to 512 bytes of UTF-8, segments joined by "/", no empty,
// "." or ".." segment, no backslash, no control character.
struct DrivePath {
    std::string text;
};

// A project identifier: 1 to 64 ASCII letters, digits, "-" and "_".
struct ProjectId {
    std::string text;
};

AppError drive_path_refused();

Result<DrivePath> parse_drive_path(std::string_view text);
Result<ProjectId> check_project_id(std::string_view text);

// "/api/apps/v1/drive/files/" and the path, each segment percent-encoded.
std::string drive_file_path(const DrivePath& path);
inline Result<std::string> drive_file_path(std::string_view text) {
    return drive_file_path(TRY(parse_drive_path(text)));
}

// The listing address for a prefix; a prefix holding ".." anywhere is refused.
Result<std::string> drive_list_path(std::string_view prefix);

// The text after the last "/": the file name a download is stored under.
std::string last_segment(const DrivePath& path);

}  // namespace mirvane_lib::drive
