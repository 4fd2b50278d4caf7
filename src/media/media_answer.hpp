// What the media server answers to one request head, decided apart from any socket: the status
// line and headers, and which bytes of which opened file follow them. The server sends it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "media/regular_file.hpp"
#include "media/request_head.hpp"

namespace mirvane_lib {

// From a path text to the canonical path to serve, or a refusal. Called from many tasks at once.
using MediaReadFilter = std::function<Result<std::string>(std::string_view path_text)>;

std::string_view media_content_type(std::string_view path);

}  // namespace mirvane_lib

namespace mirvane_lib::media {

struct MediaAnswer {
    std::string head;  // status line and headers, the blank line included
    // The file whose bytes follow the head, `length` of them from `first`; none for an answer
    // that is its head alone.
    std::optional<RegularFile> file;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// The answer to `head` from a server whose addresses begin with `token`: the preflight, 405 for
// other methods, 404 for another token or a path the filter refuses or that is no regular file,
// 400 for a path that is not base64url of UTF-8, 416 for a range outside the file, else 200 or 206
// with the range's bytes (none for HEAD).
MediaAnswer plan_media_answer(const RequestHead& head, std::string_view token, const MediaReadFilter& filter);

}  // namespace mirvane_lib::media
