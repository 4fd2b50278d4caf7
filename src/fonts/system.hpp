// The font families installed on the system, found through fontconfig once per run and answered
// from memory afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/list_cell.hpp"

namespace mirvane_lib {
class Runtime;
}

namespace mirvane_lib::fonts {

// One face as the font database gives it: its file and its family names, primary first.
struct SystemFace {
    std::string file;
    std::vector<std::string> families;
};

// Every face of a fresh fontconfig database (its own configuration: FONTCONFIG_FILE, the user's
// fonts.conf, /etc/fonts), in the database's order. Blocking.
std::vector<SystemFace> system_faces();

// The list the page shows: each face of a TrueType or OpenType file (by extension, all lower or all
// upper case) gives its primary family unless that is empty or hidden (a leading dot); sorted by
// the lower-case form, stable, and each name kept once.
std::vector<std::string> family_list(const std::vector<SystemFace>& faces);

// system_faces, then family_list.
std::vector<std::string> scan_system_fonts();

// The cell of this run.
ListCell& system_fonts_cell();

// The cell's list, filled by `scan` on the blocking pool by the first caller while the others wait
// for it. A scan that does not complete fills the cell with the empty list.
asio::awaitable<std::vector<std::string>> system_fonts(Runtime& runtime, ListCell& cell,
                                                       const std::function<std::vector<std::string>()>& scan);

}  // namespace mirvane_lib::fonts
