/*
 * Asks ffmpeg for its encoder and filter listings and turns the text into lists of names. One
 * shared line walker does the parsing, and each listing supplies its own test for the flags
 * column. Encoder names that are also hardware candidates then go through short trial encodes that
 * run side by side, and the ones that fail are taken out without disturbing the listing order. The
 * public getters go through a cell in AppState, whose turn lets one caller detect while the others
 * wait for its result.
 */
#include "media/detect.hpp"

#include <functional>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "media/runner.hpp"
#include "media/spawned.hpp"
#include "media/text.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

namespace {

constexpr const char* kCandidates[] = {
    "h264_videotoolbox", "hevc_videotoolbox", "prores_videotoolbox", "h264_nvenc", "hevc_nvenc",
    "av1_nvenc",         "h264_qsv",          "hevc_qsv",            "av1_qsv",    "h264_amf",
    "hevc_amf",          "av1_amf",           "h264_vaapi",          "hevc_vaapi", "av1_vaapi",
};

// Walks the listing's lines (trimmed). With a separator line ("------") only the lines after it
// count; ffmpeg 5.1 prints none before its filter list, so without one every line is offered and
// the legend is told apart by its "=".
template <class Keep>
std::vector<std::string> walk_listing(std::string_view raw, Keep keep) {
    // The views in `lines` point into this repaired copy, so it has to live until the chosen names
    // have been copied into strings.
    std::string text = utf8_lossy(raw);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        lines.push_back(trim_unicode(rest.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        rest = rest.substr(nl + 1);
    }
    // Stays 0 when no separator is found, so the walk then starts at the very first line.
    std::size_t first = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with("------")) {
            first = i + 1;
            break;
        }
    std::vector<std::string> names;
    for (std::size_t i = first; i < lines.size(); ++i) {
        auto words = split_unicode_ws(lines[i]);
        // A legend row such as "V..... = Video" has "=" as its second word, while a real row has
        // the name there.
        if (words.size() < 2 || words[1] == "=" || lines[i].starts_with("------")) continue;
        if (keep(words[0])) names.emplace_back(words[1]);
    }
    return names;
}

}  // namespace

std::vector<std::string> parse_encoder_listing(std::string_view text) {
    // Six flag characters led by the media type: "V....D libx264" yields "libx264", while a
    // heading such as "Encoders:" has too few words to get this far.
    return walk_listing(text, [](std::string_view flags) {
        return flags.size() == 6 && (flags[0] == 'V' || flags[0] == 'A' || flags[0] == 'S');
    });
}

std::vector<std::string> parse_filter_listing(std::string_view text) {
    // Every one of the three characters must be a known flag or a dot, so "T.C" and "..." pass and
    // a three-letter word such as "the" does not.
    return walk_listing(text, [](std::string_view flags) {
        if (flags.size() != 3) return false;
        for (char c : flags)
            if (c != '.' && c != 'T' && c != 'S' && c != 'C') return false;
        return true;
    });
}

bool is_hardware_candidate(std::string_view name) {
    for (const char* c : kCandidates)
        if (name == c) return true;
    return false;
}

std::vector<std::string> test_encoder_args(std::string_view name) {
    bool vaapi = name.ends_with("_vaapi");
    std::vector<std::string> a = {"-hide_banner", "-v", "error"};
    if (vaapi) a.insert(a.end(), {"-vaapi_device", "/dev/dri/renderD128"});
    a.insert(a.end(), {"-f", "lavfi", "-i", "color=c=black:s=256x256:r=30:d=0.1", "-frames:v", "1"});
    // VAAPI encoders take frames in GPU memory, so the generated picture is converted to nv12 and
    // uploaded first.
    if (vaapi) a.insert(a.end(), {"-vf", "format=nv12,hwupload"});
    a.insert(a.end(), {"-c:v", std::string(name), "-f", "null", "-"});
    return a;
}

asio::awaitable<bool> test_encoder(std::string name, double limit_seconds) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, std::chrono::milliseconds(static_cast<long long>(limit_seconds * 1000)));
    // Whichever ends first wins; the loser is cancelled, and a dropped run kills its child.
    auto args = test_encoder_args(name);
    // Index 0 of the result is the ffmpeg run and index 1 the timer, so a time-out counts as an
    // encoder that does not work.
    auto r = co_await (run_sidecar("ffmpeg", std::move(args)) || timer.async_wait(asio::use_awaitable));
    if (r.index() != 0) co_return false;
    co_return std::get<0>(r).ok();
}

namespace {

struct Tested {
    bool ok = false;
};

asio::awaitable<Tested> tested(std::string name) {
    // Each test runs on a strand of its own: the time-out race cancels across coroutines.
    bool ok = co_await test_encoder(std::move(name));
    co_return Tested{ok};
}

}  // namespace

asio::awaitable<std::vector<std::string>> detect_encoder_list() {
    std::vector<std::string> listing_args = {"-hide_banner", "-encoders"};
    auto listing = co_await run_sidecar("ffmpeg", std::move(listing_args));
    if (!listing) co_return std::vector<std::string>{};
    auto listed = parse_encoder_listing(listing.value());
    auto ex = co_await asio::this_coro::executor;
    // Each test keeps its position in `listed`, since the tests cover only some of the entries.
    std::vector<std::pair<std::size_t, Spawned<Tested>>> tests;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (is_hardware_candidate(listed[i]))
            tests.emplace_back(i, spawn_task(asio::make_strand(ex), tested(listed[i])));
    std::vector<bool> drop(listed.size(), false);
    // All tests have been started by now, so waiting for them in turn costs about as long as the
    // slowest, not the sum.
    for (auto& [index, test] : tests) {
        auto r = co_await test.get();
        // A task that ended without an answer drops its encoder just as a failed encode does.
        drop[index] = !r || !r->ok;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (!drop[i]) out.push_back(std::move(listed[i]));
    co_return out;
}

asio::awaitable<std::vector<std::string>> detect_filter_list() {
    std::vector<std::string> args = {"-hide_banner", "-filters"};
    auto listing = co_await run_sidecar("ffmpeg", std::move(args));
    if (!listing) co_return std::vector<std::string>{};
    co_return parse_filter_listing(listing.value());
}

namespace {

asio::awaitable<std::vector<std::string>> fill_once(ListCell& cell,
                                                    std::function<asio::awaitable<std::vector<std::string>>()> detect) {
    {
        // The inner block releases the mutex before the coroutine can suspend on the turn below.
        std::lock_guard guard(cell.lock);
        if (cell.list) co_return *cell.list;
    }
    auto turn = co_await cell.turn.acquire();
    {
        // Look again once the turn is ours: the caller ahead may have filled the cell while this
        // one waited, and the detection must not run twice.
        std::lock_guard guard(cell.lock);
        if (cell.list) co_return *cell.list;
    }
    auto list = co_await detect();
    std::lock_guard guard(cell.lock);
    cell.list = list;
    co_return list;
}

}  // namespace

asio::awaitable<std::vector<std::string>> available_encoders(AppState& state) {
    co_return co_await fill_once(state.encoder_list, detect_encoder_list);
}

asio::awaitable<std::vector<std::string>> available_filters(AppState& state) {
    co_return co_await fill_once(state.filter_list, detect_filter_list);
}

}  // namespace mirvane_lib::media
