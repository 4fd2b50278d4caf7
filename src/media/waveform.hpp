// Waveform peaks: the loudest level of each short window of a file's sound, a fixed number per
// second, decoded once per file content and density and kept as a small JSON file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
struct AppState;
}

namespace mirvane_lib::media {

std::uint32_t waveform_density(std::uint32_t peaks_per_second);  // within 1..200
std::string waveform_cache_path(const std::string& cache_dir, const std::string& hash, std::uint32_t density);

// Folds mono f32le samples into peaks, window by window; carries partial samples between pieces.
class PeakFolder {
public:
    explicit PeakFolder(std::uint32_t density);
    void feed(std::span<const std::uint8_t> bytes);
    // Appends the peak of a last short window, if any, and answers the list.
    std::vector<float> finish();

private:
    std::uint32_t window_;
    float max_ = 0;
    std::uint32_t count_ = 0;
    std::uint8_t carry_[4];
    std::size_t carried_ = 0;
    std::vector<float> peaks_;
    void sample(float v);
};

// round(level x 1000) / 1000 in 32-bit floats, halves away from zero.
float round_peak(float level);
// "[0.0,0.051,1.0]": compact, each number the shortest text that reads back as the same float.
std::string peaks_json(const std::vector<float>& peaks);
// A JSON array of numbers, or nothing.
std::optional<std::vector<double>> parse_peaks(const std::string& text);

// The waveform command's answer: the peaks as numbers in their shortest form.
asio::awaitable<Result<std::vector<double>>> waveform(Runtime& runtime, const AppState& state, std::string path,
                                                      std::uint32_t peaks_per_second);

// A float peak as the double whose shortest text is the float's (0.051f answers 0.051).
double peak_as_double(float peak);

}  // namespace mirvane_lib::media
