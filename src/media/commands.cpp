// The media engine's commands: probe, import, posters, filmstrips, PCM, waveform peaks, proxies,
// encoder and filter detection, LUT files.
#include <asio.hpp>

#include "core/dispatcher.hpp"
#include "media/detect.hpp"
#include "media/filmstrip.hpp"
#include "media/import.hpp"
#include "media/lut.hpp"
#include "media/pcm.hpp"
#include "media/poster.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "media/waveform.hpp"
#include "core/notify.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

using media::MediaOutcome;

// Unwraps an argument or answers the shell's plain text.
#define ARG(type, key)                                        \
    ({                                                        \
        auto _arg = arg<type>(call.inv, key);                 \
        if (!_arg.ok()) co_return std::move(_arg).error();    \
        std::move(_arg).value();                              \
    })
// Like ARG, but yields an optional value. The co_return inside the statement expression leaves the
// whole enclosing coroutine, so it belongs in the command itself, where `call` is in scope, and
// not in a helper.
#define OPT_ARG(type, key)                                    \
    ({                                                        \
        auto _arg = opt_arg<type>(call.inv, key);             \
        if (!_arg.ok()) co_return std::move(_arg).error();    \
        std::move(_arg).value();                              \
    })
// Answers managed()'s error when the state can't be had; otherwise yields a copy of the handle,
// which the command keeps in its own frame. Commands run it first, before they read arguments.
#define STATE()                                                           \
    ({                                                                    \
        auto _state = managed(call.app.managed.state, "state", call);     \
        if (!_state.ok()) co_return std::move(_state).error();            \
        call.app.managed.state;                                           \
    })

// Each command's coroutine tree runs on a strand of its own: races between a child's output and a
// time-out or a cancel signal then never cancel across threads.
// The body is a named closure owned by the caller's frame, as every hand-off into a coroutine takes
// its work (core/runtime.hpp).
template <class Body>
asio::awaitable<Answer> on_strand(Call& call, Body&& body) {
    require_named_work<Body>();
    // A new strand for each call keeps the steps of one command in sequence while different
    // commands can still run in parallel on the io threads.
    auto strand = asio::make_strand(call.app.runtime->io());
    // body() only creates the coroutine; co_spawn starts it on the strand. This frame stays
    // suspended until the body ends, which keeps the locals it captured by reference alive. An
    // exception from the body is rethrown here.
    co_return co_await asio::co_spawn(strand, body(), asio::use_awaitable);
}

// Starts from array() because a default JSON value is null: an empty list must answer [] and not
// null. The order of the outcomes is kept.
nlohmann::ordered_json outcomes_json(const std::vector<MediaOutcome>& outcomes) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& o : outcomes) out.push_back(media::to_json(o));
    return out;
}

// Serves any element type the JSON library can convert, so waveform peaks go through it as well as
// encoder and filter names.
template <class T>
nlohmann::ordered_json texts_json(const std::vector<T>& items) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& i : items) out.push_back(i);
    return out;
}

// The pattern of the commands below: state and arguments are read first, so a bad argument answers
// before any media work starts, and then the body runs on its strand.
asio::awaitable<Answer> probe_media_command(Call& call) {
    auto state = STATE();
    auto paths = ARG(std::vector<std::string>, "paths");
    // Captures by reference into this frame, so the command must await on_strand and not detach
    // it. The body moves `paths` out and can therefore run only once.
    auto body = [&]() -> asio::awaitable<Answer> {
        auto r = co_await media::probe_media(*call.app.runtime, *state, std::move(paths));
        if (!r) co_return r.error();
        co_return JsonAnswer{outcomes_json(r.value())};
    };
    co_return co_await on_strand(call, body);
}

asio::awaitable<Answer> import_media_command(Call& call) {
    auto state = STATE();
    auto batch = ARG(std::string, "batch");
    auto paths = ARG(std::vector<std::string>, "paths");
    auto height = OPT_ARG(std::uint32_t, "posterHeight");
    auto body = [&]() -> asio::awaitable<Answer> {
        // Gets the state handle itself, where the other commands pass what it points to. A missing
        // posterHeight stays an empty optional, so import_media can tell it from a number.
        auto r = co_await media::import_media(*call.app.runtime, state, call.app.emit, std::move(batch),
                                              std::move(paths), height);
        if (!r) co_return r.error();
        co_return JsonAnswer{outcomes_json(r.value())};
    };
    co_return co_await on_strand(call, body);
}

asio::awaitable<Answer> poster_frame_command(Call& call) {
    auto state = STATE();
    auto path = ARG(std::string, "path");
    auto kind = ARG(std::string, "kind");
    auto height = ARG(std::uint32_t, "height");
    auto pixels = OPT_ARG(std::uint64_t, "pixels");
    auto body = [&]() -> asio::awaitable<Answer> {
        // A missing `pixels` becomes 0, so poster_frame can't tell it from a 0 that was sent.
        auto r = co_await media::poster_frame(*call.app.runtime, *state, std::move(path), std::move(kind), height,
                                              pixels.value_or(0));
        if (!r) co_return r.error();
        // Two levels of result: a failure has already answered its error, while success without a
        // poster answers JSON null. Both branches are written as ordered_json to give the
        // conditional one type.
        co_return JsonAnswer{r.value() ? nlohmann::ordered_json(*r.value()) : nlohmann::ordered_json(nullptr)};
    };
    co_return co_await on_strand(call, body);
}

asio::awaitable<Answer> filmstrip_command(Call& call) {
    auto state = STATE();
    auto path = ARG(std::string, "path");
    auto count = ARG(std::uint32_t, "count");
    auto height = ARG(std::uint32_t, "height");
    auto body = [&]() -> asio::awaitable<Answer> {
        auto r = co_await media::filmstrip(*call.app.runtime, *state, std::move(path), count, height);
        if (!r) co_return r.error();
        co_return JsonAnswer{texts_json(r.value())};
    };
    co_return co_await on_strand(call, body);
}

// The optional fields stay unset when the caller leaves them out. Arguments are read one by one,
// and the first bad one ends the command with the request half filled, which harms nothing because
// it is local.
asio::awaitable<Answer> decode_pcm_command(Call& call) {
    auto state = STATE();
    media::PcmRequest request;
    request.path = ARG(std::string, "path");
    request.sample_rate = ARG(std::uint32_t, "sampleRate");
    request.start = OPT_ARG(double, "start");
    request.duration = OPT_ARG(double, "duration");
    request.channels = OPT_ARG(std::uint32_t, "channels");
    auto body = [&]() -> asio::awaitable<Answer> {
        auto r = co_await media::decode_pcm(*state, std::move(request));
        if (!r) co_return r.error();
        // Answers raw bytes, which spares turning each sample into JSON text; the move avoids
        // copying the buffer.
        co_return BytesAnswer{std::move(r.value())};
    };
    co_return co_await on_strand(call, body);
}

// The peaks answer as one JSON array in the order media::waveform gives them.
asio::awaitable<Answer> waveform_command(Call& call) {
    auto state = STATE();
    auto path = ARG(std::string, "path");
    auto pps = ARG(std::uint32_t, "peaksPerSecond");
    auto body = [&]() -> asio::awaitable<Answer> {
        auto r = co_await media::waveform(*call.app.runtime, *state, std::move(path), pps);
        if (!r) co_return r.error();
        co_return JsonAnswer{texts_json(r.value())};
    };
    co_return co_await on_strand(call, body);
}

asio::awaitable<Answer> make_proxy_command(Call& call) {
    auto state = STATE();
    auto asset_id = ARG(std::string, "assetId");
    auto path = ARG(std::string, "path");
    // The hooks live in this frame and are passed on by name, so they last until make_proxy has
    // finished.
    media::ProxyHooks hooks;
    hooks.emit = call.app.emit;
    // The notification is a blocking D-Bus call: it goes to the blocking pool.
    hooks.ready = [&app = call.app](const std::string& name) {
        // The job may run after the command has answered, so it holds its own copy of `name` and
        // refers to the app, never to `call`. The app must outlive the work queued on the pool.
        // Nothing waits for the notification.
        asio::post(app.runtime->blocking(), [&app, name] { notify_job_done(app, job_done::OptimisedCopyReady{name}); });
    };
    auto body = [&]() -> asio::awaitable<Answer> {
        auto r = co_await media::make_proxy(*call.app.runtime, *state, hooks, std::move(asset_id), std::move(path));
        if (!r) co_return r.error();
        co_return JsonAnswer{r.value()};
    };
    co_return co_await on_strand(call, body);
}

// Takes no arguments and has no error branch: available_encoders gives a plain list, so the only
// error answered here is that of STATE.
asio::awaitable<Answer> detect_encoders_command(Call& call) {
    auto state = STATE();
    auto body = [&]() -> asio::awaitable<Answer> {
        auto list = co_await media::available_encoders(*state);
        co_return JsonAnswer{texts_json(list)};
    };
    co_return co_await on_strand(call, body);
}

asio::awaitable<Answer> detect_filters_command(Call& call) {
    auto state = STATE();
    auto body = [&]() -> asio::awaitable<Answer> {
        auto list = co_await media::available_filters(*state);
        co_return JsonAnswer{texts_json(list)};
    };
    co_return co_await on_strand(call, body);
}

// The parsed result is converted to JSON as it stands; a file that can't be read or parsed comes
// back as the error of read_lut.
asio::awaitable<Answer> read_lut_command(Call& call) {
    auto state = STATE();
    auto path = ARG(std::string, "path");
    auto body = [&]() -> asio::awaitable<Answer> {
        auto r = co_await media::read_lut(*call.app.runtime, *state, std::move(path));
        if (!r) co_return r.error();
        co_return JsonAnswer{r.value()};
    };
    co_return co_await on_strand(call, body);
}

}  // namespace

// These names, like the argument keys read above, are what callers send: a rename here needs the
// same rename on their side. A new command can't be reached until it is added to this table.
void register_media_commands(CommandTable& table) {
    table.add_task("probe_media", probe_media_command);
    table.add_task("import_media", import_media_command);
    table.add_task("poster_frame", poster_frame_command);
    table.add_task("filmstrip", filmstrip_command);
    table.add_task("decode_pcm", decode_pcm_command);
    table.add_task("waveform", waveform_command);
    table.add_task("make_proxy", make_proxy_command);
    table.add_task("detect_encoders", detect_encoders_command);
    table.add_task("detect_filters", detect_filters_command);
    table.add_task("read_lut", read_lut_command);
}

}  // namespace mirvane_lib
