// Fontsource fonts: font files from the Fontsource file server, fetched once into the data
// folder's fonts/fontsource and answered from there afterwards.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
struct Services;
}

namespace mirvane_lib::fonts {

// The file server's base address; a file is this, "fonts/", the font's id, "/" and the file name.
inline constexpr std::string_view kFontsourceFilesBase = "https://cdn.jsdelivr.net/fontsource/";

// One variable part of a file address: 1 to 120 bytes of ASCII letters, digits, "-", "_", "." and
// "@", not beginning with a dot.
bool is_fontsource_segment(std::string_view text);

// The font's id and file name of an address of the accepted shape.
struct FontsourceFile {
    std::string id;
    std::string file;
};
Result<FontsourceFile> parse_fontsource_url(std::string_view url);

// Where the file of that address is kept.
std::string fontsource_local_path(std::string_view data_dir, const FontsourceFile& file);

// The local copy of the address's file: at once when it was fetched before, else after
// downloading it (at most 30 MiB) and checking that it is a font. Two requests for one file
// share the download: the second waits for the first and then finds its file.
asio::awaitable<Result<std::string>> fontsource_fetch(Services& app, const std::string& data_dir, const std::string& url);

}  // namespace mirvane_lib::fonts
