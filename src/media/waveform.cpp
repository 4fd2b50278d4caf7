#include "media/waveform.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "media/fingerprint.hpp"
#include "media/runner.hpp"
#include "media/slots.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

namespace fs = std::filesystem;

std::uint32_t waveform_density(std::uint32_t pps) { return std::clamp(pps, 1u, 200u); }

std::string waveform_cache_path(const std::string& cache_dir, const std::string& hash, std::uint32_t density) {
    return cache_dir + "/waveforms/" + hash + "-" + std::to_string(density) + ".json";
}

PeakFolder::PeakFolder(std::uint32_t density) : window_(std::max(8000u / density, 1u)) {}

void PeakFolder::sample(float v) {
    float level = std::isfinite(v) ? std::min(std::fabs(v), 1.0f) : 0.0f;
    if (level > max_) max_ = level;
    if (++count_ == window_) {
        peaks_.push_back(round_peak(max_));
        max_ = 0;
        count_ = 0;
    }
}

void PeakFolder::feed(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (carried_ > 0 && carried_ < 4 && i < bytes.size()) carry_[carried_++] = bytes[i++];
    if (carried_ == 4) {
        float v;
        std::memcpy(&v, carry_, 4);
        sample(v);
        carried_ = 0;
    }
    static_assert(std::endian::native == std::endian::little, "samples arrive little-endian");
    for (; i + 4 <= bytes.size(); i += 4) {
        float v;
        std::memcpy(&v, bytes.data() + i, 4);
        sample(v);
    }
    while (i < bytes.size()) carry_[carried_++] = bytes[i++];
}

std::vector<float> PeakFolder::finish() {
    if (count_ > 0) {
        peaks_.push_back(round_peak(max_));
        max_ = 0;
        count_ = 0;
    }
    return std::move(peaks_);
}

float round_peak(float level) { return std::round(level * 1000.0f) / 1000.0f; }

std::string peaks_json(const std::vector<float>& peaks) {
    std::string out = "[";
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        if (i > 0) out += ',';
        out += shortest_float(peaks[i]);
    }
    out += ']';
    return out;
}

double peak_as_double(float peak) {
    std::string text = shortest_float(peak);
    return parse_double(text).value_or(static_cast<double>(peak));
}

std::optional<std::vector<double>> parse_peaks(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(j.size());
    for (const auto& v : j) {
        if (!v.is_number()) return std::nullopt;
        out.push_back(v.get<double>());
    }
    return out;
}

namespace {

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

}  // namespace

asio::awaitable<Result<std::vector<double>>> waveform(Runtime& runtime, const AppState& state, std::string path,
                                                      std::uint32_t peaks_per_second) {
    auto canonical = CO_TRY(scope_check_read(state.scope, path));
    auto fp_r = co_await fingerprint_checked(runtime, canonical);
    if (!fp_r) co_return std::move(fp_r).error();
    auto fp = std::move(fp_r).value();
    const std::uint32_t density = waveform_density(peaks_per_second);
    const std::string cache = waveform_cache_path(state.cache_dir, fp.hex, density);
    if (auto text = read_whole(cache))
        if (auto peaks = parse_peaks(*text)) co_return std::move(*peaks);

    auto slot = co_await acquire_media_slot();
    auto command = CO_TRY(sidecar_command("ffmpeg"));
    command.args = {"-v", "error", "-i", canonical, "-vn", "-ac", "1", "-ar", "8000", "-f", "f32le", "-"};
    auto ex = co_await asio::this_coro::executor;
    auto child = CO_TRY(Child::spawn(ex, command, ChildOptions{.out = Stdio::pipe, .err = Stdio::null, .out_pipe_bytes = 1048576}));
    if (child->out() == nullptr) co_return AppError::ffmpeg("no output");

    PeakFolder folder(density);
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        std::error_code ec;
        std::size_t n = co_await child->out()->async_read_some(asio::buffer(buf),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        folder.feed(std::span<const std::uint8_t>(buf.data(), n));
        if (ec == asio::error::eof) break;
        if (ec) co_return io_error(ec);
    }
    child->close_out();
    auto status_r = co_await child->wait();
    if (!status_r) co_return std::move(status_r).error();
    auto status = std::move(status_r).value();
    if (!status.success()) co_return AppError::ffmpeg("couldn't read the sound");
    auto peaks = folder.finish();

    std::error_code ec;
    fs::create_directories(state.cache_dir + "/waveforms", ec);
    if (ec) co_return io_error(ec);
    {
        std::string text = peaks_json(peaks);
        std::ofstream out(cache, std::ios::binary | std::ios::trunc);
        if (!out) co_return io_error(errno);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) co_return io_error(errno == 0 ? EIO : errno);
    }
    std::vector<double> answer;
    answer.reserve(peaks.size());
    for (float p : peaks) answer.push_back(peak_as_double(p));
    co_return answer;
}

}  // namespace mirvane_lib::media
