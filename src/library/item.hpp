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
    // The file's path as bytes, in memory only, kept only for a path that is not UTF-8 (whose text
    // form in `id` has lost bytes); empty when `id` names the file.
    std::string path;
};

nlohmann::ordered_json to_json(const LibraryItem& item);

}  // namespace mirvane_lib::library
