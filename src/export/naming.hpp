// Names of the files the program produces: a safe stem from any text, the first free name in a
// folder, and the partial sibling that work is written to before a rename puts it in place.
// Nothing here creates, opens or removes a file; the free-name search only looks entries up.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvane_lib::exporting {

// The marker of a partial file or folder.
inline constexpr std::string_view part_marker = ".mirvane-part";

// A stem without control characters, path separators, the characters \ : * ? " < > |, reserved
// device names or leading and trailing dots and spaces; at most 120 characters; never empty.
std::string sanitize_file_name(std::string_view text);

// Caller's test of whether a candidate path is already spoken for.
using InUse = std::function<bool(const std::string&)>;

// The first free name in `folder`: the stem, then the stem with " 2", " 3" ... up to 9999, each
// followed by "." and the extension unless `folder_mode`. A candidate is taken when anything
// exists at it or at its partial name (links not followed), when `in_use` says so, or when it is
// one of `planned`. After 9999 taken names, the stem and a random UUID, without a look-up.
std::string unique_output_name(const std::string& folder, std::string_view stem, std::string_view extension,
                               bool folder_mode, const InUse& in_use, const std::vector<std::string>& planned);

// The partial folder (the target's name + ".mirvane-part") in folder mode, else the partial file.
std::string part_file_name(const std::string& target, bool folder_mode);

// "stem.mirvane-part.ext" beside the target ("stem.mirvane-part" without an extension; the stem
// "export" when the target has no file name).
std::string part_file_for_target(const std::string& target);

}  // namespace mirvane_lib::exporting
