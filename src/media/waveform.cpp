#include "media/waveform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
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

namespace {

// The loudest level of `n` whole samples, each as sample() reads it. The comparisons are written
// so that NaN and infinities fall through to 0 without a call, and eight lanes run side by side,
// which the compiler turns into vector instructions.
float loudest(const std::uint8_t* bytes, std::size_t n, float start) {
    constexpr std::size_t kLanes = 8;
    float lanes[kLanes];
    for (float& l : lanes) l = start;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        float v[kLanes];
        std::memcpy(v, bytes + 4 * i, sizeof v);
        for (std::size_t k = 0; k < kLanes; ++k) {
            float a = std::fabs(v[k]);
            a = a <= 1.0f ? a : (a <= std::numeric_limits<float>::max() ? 1.0f : 0.0f);
            lanes[k] = a > lanes[k] ? a : lanes[k];
        }
    }
    float m = start;
    for (float l : lanes) m = l > m ? l : m;
    for (; i < n; ++i) {
        float v;
        std::memcpy(&v, bytes + 4 * i, 4);
        float a = std::fabs(v);
        a = a <= 1.0f ? a : (a <= std::numeric_limits<float>::max() ? 1.0f : 0.0f);
        m = a > m ? a : m;
    }
    return m;
}

}  // namespace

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
    // Whole samples a window at a time: the running maximum and count change once per stretch.
    std::size_t whole = (bytes.size() - i) / 4;
    while (whole > 0) {
        std::size_t take = std::min<std::size_t>(whole, window_ - count_);
        max_ = loudest(bytes.data() + i, take, max_);
        count_ += static_cast<std::uint32_t>(take);
        i += 4 * take;
        whole -= take;
        if (count_ == window_) {
            peaks_.push_back(round_peak(max_));
            max_ = 0;
            count_ = 0;
        }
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

namespace {

// A rounded peak is one of the 1001 values k / 1000: their texts and numbers are made once, and a
// result of tens of thousands of peaks is then written without formatting a single number.
struct PeakForms {
    std::string text[1001];
    double value[1001];
    PeakForms() {
        for (int k = 0; k <= 1000; ++k) {
            float peak = static_cast<float>(k) / 1000.0f;
            text[k] = shortest_float(peak);
            value[k] = parse_double(text[k]).value_or(static_cast<double>(peak));
        }
    }
};
const PeakForms& peak_forms() {
    static const PeakForms forms;
    return forms;
}

// The table index of a rounded peak, or nothing for any other float.
std::optional<std::size_t> rounded_index(float peak) {
    if (!(peak >= 0.0f && peak <= 1.0f)) return std::nullopt;
    auto k = static_cast<std::size_t>(std::lround(peak * 1000.0f));
    if (static_cast<float>(k) / 1000.0f != peak) return std::nullopt;
    return k;
}

}  // namespace

std::string peaks_json(const std::vector<float>& peaks) {
    const PeakForms& forms = peak_forms();
    std::string out;
    out.reserve(2 + peaks.size() * 6);
    out += '[';
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        if (i > 0) out += ',';
        if (auto k = rounded_index(peaks[i]))
            out += forms.text[*k];
        else
            out += shortest_float(peaks[i]);
    }
    out += ']';
    return out;
}

double peak_as_double(float peak) {
    if (auto k = rounded_index(peak)) return peak_forms().value[*k];
    std::string text = shortest_float(peak);
    return parse_double(text).value_or(static_cast<double>(peak));
}

std::optional<std::vector<double>> parse_peaks(const std::string& text) {
    auto j = mirvane_lib::read_json(text);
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

// ffmpeg writes its samples in small pieces, one resampled frame of a few hundred bytes at a
// time. A reader that waits on the pipe, or an event loop that watches it, is woken by every one
// of them: tens of thousands of wake-ups a decode, each paid in part by ffmpeg's own write, which
// made the decode markedly slower than into /dev/null. So the pipe is taken out of the event loop
// and drained at a pace that keeps it about a quarter full: ffmpeg writes without waking anyone,
// and each visit reads many pieces at once (64 KiB a read).
class PacedPipe {
public:
    explicit PacedPipe(int fd) : fd_(fd) {
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        int capacity = ::fcntl(fd_, F_GETPIPE_SZ);
        capacity_ = capacity > 0 ? static_cast<std::size_t>(capacity) : 65536;
    }
    ~PacedPipe() { ::close(fd_); }
    PacedPipe(const PacedPipe&) = delete;
    PacedPipe& operator=(const PacedPipe&) = delete;

    // Reads everything there is, piece by piece; answers false at the end of output.
    template <class Sink>
    Result<bool, std::error_code> drain(std::vector<std::uint8_t>& buf, Sink&& sink) {
        std::size_t drained = 0;
        for (;;) {
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n > 0) {
                sink(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
                drained += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return std::error_code(errno, std::generic_category());
        }
        // Fuller than half: come back sooner; under an eighth: later.
        if (drained > capacity_ / 2)
            pause_ = std::max(pause_ / 2, kShortest);
        else if (drained < capacity_ / 8)
            pause_ = std::min(pause_ * 2, kLongest);
        return true;
    }
    std::chrono::microseconds pause() const { return pause_; }

private:
    static constexpr std::chrono::microseconds kShortest{250};
    static constexpr std::chrono::microseconds kLongest{8000};
    int fd_;
    std::size_t capacity_;
    std::chrono::microseconds pause_{1000};
};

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
    // Shut in to the file, which it only reads: a playlist or list inside it must not reach files
    // the scope does not allow. The sound comes back through the pipe.
    std::vector<std::string> read(1, canonical);
    auto command = CO_TRY(confined_sidecar_command("ffmpeg", std::move(read)));
    command.args = {"-v", "error", "-i", canonical, "-vn", "-ac", "1", "-ar", "8000", "-f", "f32le", "-"};
    auto ex = co_await asio::this_coro::executor;
    auto child = CO_TRY(Child::spawn(ex, command, ChildOptions{.out = Stdio::pipe, .err = Stdio::null, .out_pipe_bytes = 1048576}));
    if (child->out() == nullptr) co_return AppError::ffmpeg("no output");

    PeakFolder folder(density);
    {
        PacedPipe pipe(child->out()->release());
        child->close_out();
        std::vector<std::uint8_t> buf(65536);
        asio::steady_timer timer(ex);
        for (;;) {
            auto drained = pipe.drain(buf, [&](std::span<const std::uint8_t> piece) { folder.feed(piece); });
            if (!drained) co_return io_error(drained.error());
            if (!drained.value()) break;
            timer.expires_after(pipe.pause());
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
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
