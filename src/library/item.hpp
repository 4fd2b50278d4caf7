// The one record of the media library: one media file of one source, and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "library/kinds.hpp"

namespace mirvane_lib::library {

struct Location {
    double lat = 0;
    double lon = 0;
};

struct LibraryItem {
    std::string id;  // the file's absolute path as text
    std::string source;
    std::string name;
    MediaKind kind = MediaKind::video;
    std::optional<std::uint64_t> size;
    std::optional<double> duration;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::int64_t> created;   // milliseconds after the Unix epoch
    std::optional<std::int64_t> modified;  // milliseconds after the Unix epoch
    std::optional<std::string> thumbnail;  // in memory only
    std::optional<Location> location;
    std::string folder;  // relative to the source root, "/"-joined, empty at the root
    bool cloud_only = false;
    bool live = false;
    bool favourite = false;
};

nlohmann::ordered_json to_json(const LibraryItem& item);

// An item's id: its file's absolute path when that is UTF-8. A path that is not would lose bytes
// in its text form, and two files (a\xff.mp4, a\xfe.mp4) would share one id; such a path's id is
// instead "bytes:" followed by the path with every byte outside a UTF-8 sequence, and every "%",
// written as "%" and two upper-case hexadecimal digits. It cannot begin with "/", so it never
// equals the id of a path that is UTF-8, and it gives back the path's bytes.
std::string item_id_for_path(std::string_view path);
// The same, taking the path's text when it is its own id.
std::string item_id_taking_path(std::string&& path);
// The path an id names, as bytes; none for an id that names no absolute path in either form.
std::optional<std::string> path_for_item_id(std::string_view id);
// The id form of `path`'s range in the store: the ids of `path` and of everything below it begin
// with this text.
inline constexpr std::string_view kBytesIdPrefix = "bytes:";
std::string escaped_path_id(std::string_view path);

}  // namespace mirvane_lib::library
