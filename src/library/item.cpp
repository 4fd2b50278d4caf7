#include "library/item.hpp"

namespace mirvane_lib::library {

nlohmann::ordered_json to_json(const LibraryItem& item) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = item.id;
    j["source"] = item.source;
    j["name"] = item.name;
    j["kind"] = std::string(kind_text(item.kind));
    if (item.size) j["size"] = *item.size;
    if (item.duration) j["duration"] = *item.duration;
    if (item.width) j["width"] = *item.width;
    if (item.height) j["height"] = *item.height;
    if (item.created) j["created"] = *item.created;
    if (item.modified) j["modified"] = *item.modified;
    if (item.thumbnail) j["thumbnail"] = *item.thumbnail;
    if (item.location) j["location"] = {{"lat", item.location->lat}, {"lon", item.location->lon}};
    j["folder"] = item.folder;
    j["cloudOnly"] = item.cloud_only;
    j["live"] = item.live;
    j["favourite"] = item.favourite;
    return j;
}

}  // namespace mirvane_lib::library
