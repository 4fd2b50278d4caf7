// The system photo library as a media source. This platform has none: access is always
// "unsupported" and there are no albums; the records keep the vocabulary the interface reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvane_lib::links {

enum class PhotosAccess : std::uint8_t { unsupported, not_determined, denied, restricted, authorized, limited };

std::string_view photos_access_text(PhotosAccess access);

struct PhotoAlbum {
    std::string id;
    std::string title;
    std::string kind;
    std::optional<std::int64_t> count;  // left out when the library gives none
};

nlohmann::ordered_json to_json(const PhotoAlbum& album);

// The queries of the photo library. Blocking where a platform has one; here they answer at once
// and never ask the user anything.
PhotosAccess photos_access_state();
PhotosAccess photos_request_access();
std::vector<PhotoAlbum> photos_album_list();

}  // namespace mirvane_lib::links
