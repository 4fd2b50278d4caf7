// Music metadata: the tags, length and sound properties of audio files, read through ffprobe, and
// a cover thumbnail from the library's thumbnail cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace mirvane_lib::library {

struct MusicMetadata {
    std::string path;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::uint32_t> year;
    std::optional<std::uint32_t> track;
    double duration = 0;
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint8_t> channels;
    std::optional<std::string> artwork;
};
nlohmann::ordered_json to_json(const MusicMetadata& m);

inline constexpr std::size_t kMaxMusicPaths = 500;

// Trimmed, cut to 300 characters; an empty result is no value.
std::optional<std::string> clean_tag_text(std::string_view text);
std::optional<std::uint32_t> year_from_text(std::string_view text);
std::optional<std::uint32_t> track_from_text(std::string_view text);
// Reads a metadata record out of ffprobe's JSON report.
MusicMetadata metadata_from_report(std::string path, const nlohmann::json& report);

// Never fails: an unreadable file answers its path and duration 0.
asio::awaitable<MusicMetadata> read_audio_metadata(std::string path);

}  // namespace mirvane_lib::library
