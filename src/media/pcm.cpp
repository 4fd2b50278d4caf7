#include "media/pcm.hpp"

#include <algorithm>
#include <cmath>

#include <asio.hpp>

#include "media/regular_file.hpp"
#include "media/runner.hpp"
#include "media/slots.hpp"
#include "media/text.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

PcmSettings pcm_settings(const PcmRequest& r) {
    PcmSettings s{};
    s.rate = std::clamp(r.sample_rate, 4000u, 96000u);
    s.channels = !r.channels || *r.channels == 0 ? 1 : std::min(*r.channels, 2u);
    s.duration = r.duration && std::isfinite(*r.duration) && *r.duration > 0 ? std::min(*r.duration, 3600.0) : 3600.0;
    if (r.start && std::isfinite(*r.start) && *r.start > 0) s.start = r.start;
    return s;
}

std::vector<std::string> pcm_args(const std::string& input, const PcmSettings& s) {
    std::vector<std::string> a = {"-v", "error"};
    if (s.start) a.insert(a.end(), {"-ss", fixed_decimals(*s.start, 4)});
    a.insert(a.end(), {"-i", input, "-vn", "-ac", std::to_string(s.channels), "-ar", std::to_string(s.rate), "-t",
                       fixed_decimals(s.duration, 4), "-f", "f32le", "-"});
    return a;
}

asio::awaitable<Result<std::vector<std::uint8_t>>> decode_pcm(const AppState& state, PcmRequest request) {
    auto canonical = CO_TRY(scope_check_read(state.scope, request.path));
    // ffmpeg would wait for ever on a FIFO, holding its slot: only a regular file is decoded.
    CO_TRY(check_regular(canonical));
    auto slot = co_await acquire_media_slot();
    PcmSettings s = pcm_settings(request);
    // Shut in to the file, which it only reads: a playlist or list inside it must not reach files
    // the scope does not allow. The sound comes back through the pipe.
    std::vector<std::string> read(1, canonical);
    auto command = CO_TRY(confined_sidecar_command("ffmpeg", std::move(read)));
    command.args = pcm_args(canonical, s);
    auto ex = co_await asio::this_coro::executor;
    auto child = CO_TRY(Child::spawn(ex, command, ChildOptions{.out = Stdio::pipe, .err = Stdio::null, .out_pipe_bytes = 1048576}));
    if (child->out() == nullptr) co_return AppError::ffmpeg("no output");

    const std::uint64_t limit = static_cast<std::uint64_t>(s.rate) * s.channels * 14400;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(1048576);
    std::vector<std::uint8_t> buf(262144);
    for (;;) {
        std::error_code ec;
        std::size_t n = co_await child->out()->async_read_some(asio::buffer(buf),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (bytes.size() > limit) {
            bytes.resize(limit);
            break;
        }
        if (ec == asio::error::eof) break;
        if (ec) co_return io_error(ec);
    }
    child->close_out();
    // Whatever ffmpeg wrote counts, whatever its exit; a failed wait changes nothing.
    (void)co_await child->wait();
    const std::size_t frame = static_cast<std::size_t>(s.channels) * 4;
    bytes.resize(bytes.size() / frame * frame);
    if (bytes.empty()) co_return AppError::ffmpeg("couldn't read the sound");
    co_return bytes;
}

}  // namespace mirvane_lib::media
