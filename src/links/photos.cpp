/*
 * Gives access states and albums the form the interface reads, and answers the library queries
 * with constants, so no call here waits or fails.
 */
#include "links/photos.hpp"

namespace mirvane_lib::links {

std::string_view photos_access_text(PhotosAccess access) {
    switch (access) {
        case PhotosAccess::unsupported: return "unsupported";
        case PhotosAccess::not_determined: return "notDetermined";
        case PhotosAccess::denied: return "denied";
        case PhotosAccess::restricted: return "restricted";
        case PhotosAccess::authorized: return "authorized";
        case PhotosAccess::limited: return "limited";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state lacks its text.
    std::abort();
}

nlohmann::ordered_json to_json(const PhotoAlbum& album) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = album.id;
    out["title"] = album.title;
    out["kind"] = album.kind;
    if (album.count) out["count"] = *album.count;
    return out;
}

PhotosAccess photos_access_state() { return PhotosAccess::unsupported; }
PhotosAccess photos_request_access() { return PhotosAccess::unsupported; }
std::vector<PhotoAlbum> photos_album_list() { return {}; }

}  // namespace mirvane_lib::links
