/*
 * Turns one library record into JSON and converts between file paths and item ids. On the way in,
 * item_id_for_path and item_id_taking_path keep a UTF-8 path as its own id and pass other paths to
 * escaped_path_id. On the way back, path_for_item_id tells the two forms apart by how the id
 * begins and undoes the escaping. No state is shared, so calls need no lock or order.
 */
#include "library/item.hpp"

#include <unicode/utf8.h>

namespace mirvane_lib::library {

// Optional fields with no value are left out instead of written as null, and ordered_json keeps
// the keys in the order they are set here.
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

namespace {

bool is_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Accepts only the digits escaped_path_id writes, so path_for_item_id refuses "%ff" but reads
// "%FF".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string escaped_path_id(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(kBytesIdPrefix);
    out.reserve(out.size() + path.size() + 8);
    const auto* s = reinterpret_cast<const std::uint8_t*>(path.data());
    auto length = static_cast<std::int32_t>(path.size());
    auto escape = [&](std::uint8_t b) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    for (std::int32_t i = 0; i < length;) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // An ill-formed sequence can span several bytes, so everything U8_NEXT stepped over is
            // escaped, from `start` up to the new `i`.
            for (std::int32_t k = start; k < i; ++k) escape(s[k]);
        } else if (c == '%') {
            // Without this, a file name holding the plain text "%41" would come back from
            // path_for_item_id as "A".
            escape('%');
        } else {
            out.append(path.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::string item_id_for_path(std::string_view path) {
    if (is_utf8(path)) return std::string(path);
    return escaped_path_id(path);
}

std::string item_id_taking_path(std::string&& path) {
    if (is_utf8(path)) return std::move(path);
    return escaped_path_id(path);
}

std::optional<std::string> path_for_item_id(std::string_view id) {
    if (id.starts_with('/')) return std::string(id);
    if (!id.starts_with(kBytesIdPrefix)) return std::nullopt;
    id.remove_prefix(kBytesIdPrefix.size());
    std::string out;
    out.reserve(id.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (id[i] != '%') {
            out += id[i];
            continue;
        }
        // An escape cut short by the end of the id gives -1 here, and the whole id is refused.
        int hi = i + 1 < id.size() ? hex_value(id[i + 1]) : -1;
        int lo = i + 2 < id.size() ? hex_value(id[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own step passes the "%". For "%FF" the byte is 15 * 16
        // + 15 = 255.
        i += 2;
    }
    if (!out.starts_with('/')) return std::nullopt;
    return out;
}

}  // namespace mirvane_lib::library
