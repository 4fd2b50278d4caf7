// Library thumbnails: a small JPEG per media file and height, made by ffmpeg (a video or photo
// frame, or an audio file's embedded cover), cached under a name that changes whenever the file's
// path, size or modification time or the height changes, so a cached file needs no validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "library/kinds.hpp"

namespace mirvane_lib {
class Runtime;
}

namespace mirvane_lib::library {

inline constexpr const char* kThumbFolder = "library-thumbs";

struct ThumbnailRequest {
    std::string cache_dir;
    std::string path;  // resolved media file, as bytes
    MediaKind kind = MediaKind::video;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    std::uint32_t height = 180;
};

std::uint32_t thumb_height(std::uint32_t asked);
std::string library_thumbnail_name(const std::string& path_text, std::uint64_t size,
                                   std::optional<std::int64_t> modified, std::uint32_t h);
std::string library_thumbnail_path(const std::string& cache_dir, const std::string& path_text, std::uint64_t size,
                                   std::optional<std::int64_t> modified, std::uint32_t asked_height);
std::vector<std::string> library_thumbnail_args(const std::string& input, const std::string& output, std::uint32_t h,
                                                double seek);

struct CoverArt {
    std::string bytes;
    std::string mime;  // "image/png" or "image/jpeg"
};
// The embedded picture of an audio file, front covers first, PNG or JPEG under 20 MiB; none when
// it has none. `scratch` is a file name the copy may pass through.
asio::awaitable<std::optional<CoverArt>> audio_cover_art(std::string path, std::string scratch);

// The thumbnail file's path, none when nothing could be made, or the error of making it.
asio::awaitable<Result<std::optional<std::string>>> library_thumbnail(Runtime& runtime, ThumbnailRequest request);

}  // namespace mirvane_lib::library
