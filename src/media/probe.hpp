// The media probe: ffprobe's report of one file, read into the description the interface turns
// into a media asset, with the file's fingerprint computed at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
struct AppState;
}

namespace mirvane_lib::media {

struct FrameRate {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

struct MediaInfo {
    std::string path;
    std::string name;
    std::string kind;  // "video", "image" or "audio"
    std::string hash;
    std::uint64_t size = 0;
    double duration = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<FrameRate> fps;
    std::optional<int> rotation;
    bool has_audio = false;
    std::optional<std::uint32_t> audio_channels;
    std::optional<std::string> codec;
};
nlohmann::ordered_json to_json(const MediaInfo& info);

// The answer for one requested path: the description, or the path as sent with its error.
struct MediaOutcome {
    std::optional<MediaInfo> ok;
    std::string path;
    AppError error{ErrorKind::io, {}};
};
nlohmann::ordered_json to_json(const MediaOutcome& outcome);

// A JSON number, or a text that reads as a decimal number, when finite.
std::optional<double> finite_number(const nlohmann::json* value);
// "num/den" with both sides unsigned 32-bit, both at least 1 and at most 1000 frames a second.
std::optional<FrameRate> parse_frame_rate(const std::optional<std::string>& text);

// Reads ffprobe's JSON report into a description without path, name, hash and size; not_media
// when the report has neither a picture nor a sound stream.
Result<MediaInfo> describe_report(const nlohmann::json& report);

// Probes an existing file whose path the caller has checked.
asio::awaitable<Result<MediaInfo>> run_ffprobe(Runtime& runtime, std::string path);
// The scope's read check, then run_ffprobe of the canonical path.
asio::awaitable<Result<MediaInfo>> probe_checked(Runtime& runtime, const AppState& state, std::string path_text);

inline constexpr std::size_t kMaxPathsAtOnce = 500;
inline AppError too_many_files_error() { return AppError::invalid("That's too many files at once."); }

// Probes every path; the outcomes come in the order of `paths`.
asio::awaitable<Result<std::vector<MediaOutcome>>> probe_media(Runtime& runtime, const AppState& state,
                                                              std::vector<std::string> paths);

// A path as text for the interface (bytes that are not UTF-8 replaced) and its last component.
std::string path_text(const std::string& path);
std::string file_name_text(const std::string& path);

}  // namespace mirvane_lib::media
