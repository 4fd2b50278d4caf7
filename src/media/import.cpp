/*
 * Probes a batch of files side by side and answers one outcome per path, in the order the paths
 * were given. Each path passes the scope check before its probe, and each outcome is also sent as
 * an event as soon as it is known, so events may arrive in another order than the answer. Files
 * that probed well are then handed to a detached coroutine that makes their posters and reports
 * each one by event after the command may already have answered. Events carry the batch name and
 * the file's index in the original list, which lets the receiver match them up.
 */
#include "media/import.hpp"

#include <algorithm>
#include <deque>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "media/poster.hpp"
#include "media/spawned.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

// Other characters are dropped, not replaced, so "a b/1" becomes "ab1". The limit of 64 counts the
// characters kept, and the result may be empty.
std::string batch_identifier(std::string_view batch) {
    std::string out;
    for (char c : batch) {
        if (out.size() == 64) break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) out += c;
    }
    return out;
}

unsigned import_concurrency(unsigned threads) { return std::clamp(threads, 2u, 8u); }

namespace {

// `index` is the file's place in the list that was imported, which differs from the job's place in
// `jobs` once a file has failed.
struct PosterJob {
    std::size_t index;
    MediaInfo info;
    std::string canonical;
};

asio::awaitable<MediaOutcome> import_one(Runtime& runtime, Emit emit, std::string batch, std::size_t index,
                                         std::string sent, Result<std::string> checked) {
    MediaOutcome outcome;
    if (!checked) {
        // A failure names the path as it was sent, so that the caller recognises it; no ffprobe is
        // started for a path outside the scope.
        outcome = MediaOutcome{.ok = std::nullopt, .path = std::move(sent), .error = checked.error()};
    } else {
        auto r = co_await run_ffprobe(runtime, checked.value());
        if (r)
            outcome = MediaOutcome{.ok = std::move(r.value()), .path = {}, .error = {}};
        else
            outcome = MediaOutcome{.ok = std::nullopt, .path = std::move(sent), .error = r.error()};
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["batch"] = batch;
    payload["index"] = index;
    payload["item"] = to_json(outcome);
    if (emit) emit("media-probed", std::move(payload));
    co_return outcome;
}

struct PosterDone {
    std::optional<std::string> path;
};

asio::awaitable<PosterDone> poster_one(PosterRequest request) {
    auto r = co_await make_poster(std::move(request));
    // A failed poster and a file without one look the same here: the path stays empty and no event
    // is sent.
    if (!r || !r.value()) co_return PosterDone{};
    co_return PosterDone{std::move(*r.value())};
}

// The detached poster work of one batch: at most poster_concurrency requests at a time (each also
// holds a permit of the program-wide poster semaphore), events in the order posters finish.
asio::awaitable<void> make_batch_posters(Runtime& runtime, std::shared_ptr<const AppState> state, Emit emit,
                                         std::string batch, std::vector<PosterJob> jobs, std::uint32_t height) {
    const std::size_t limit = poster_concurrency();
    std::size_t next = 0;
    std::size_t running = 0;
    auto ex = co_await asio::this_coro::executor;
    // Each job sends exactly one message, so with room for all of them try_send never fails for
    // want of space, even while the receiver is busy.
    asio::experimental::concurrent_channel<void(asio::error_code, std::size_t, PosterDone)> done(ex, jobs.size() + 1);
    auto start = [&] {
        while (next < jobs.size() && running < limit) {
            const auto& job = jobs[next];
            // Widened to 64 bits before multiplying, since 70000 by 70000 is 4.9 billion and would
            // overflow 32 bits. 0 stands for unknown dimensions.
            std::uint64_t pixels = job.info.width && job.info.height
                                       ? static_cast<std::uint64_t>(*job.info.width) * *job.info.height
                                       : 0;
            PosterRequest request{.input = job.canonical,
                                  .kind = job.info.kind,
                                  .hash = job.info.hash,
                                  .height = height,
                                  .pixels = pixels,
                                  .cache_dir = state->cache_dir};
            std::size_t slot = next;
            asio::co_spawn(asio::make_strand(runtime.io()), poster_one(std::move(request)),
                           [&done, slot](std::exception_ptr e, PosterDone d) {
                               // An exception still sends a message, because the loop below would
                               // otherwise wait for ever for `running` to reach 0.
                               if (e) d = PosterDone{};
                               done.try_send(asio::error_code{}, slot, std::move(d));
                           });
            ++next;
            ++running;
        }
    };
    start();
    while (running > 0) {
        auto [ec, slot, d] = co_await done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) break;
        --running;
        if (d.path) {
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["batch"] = batch;
            // Translates back from job to file: if files 0 and 2 of three probed well, slot 1 is
            // reported as index 2.
            payload["index"] = jobs[slot].index;
            payload["hash"] = jobs[slot].info.hash;
            payload["path"] = utf8_lossy(*d.path);
            if (emit) emit("media-poster", std::move(payload));
        }
        start();
    }
}

}  // namespace

asio::awaitable<Result<std::vector<MediaOutcome>>> import_media(Runtime& runtime, std::shared_ptr<const AppState> state,
                                                               Emit emit, std::string batch_text,
                                                               std::vector<std::string> paths,
                                                               std::optional<std::uint32_t> poster_height) {
    // Refused as a whole before any check or probe starts, so no events are sent for such a batch.
    if (paths.size() > kMaxPathsAtOnce) co_return too_many_files_error();
    std::string batch = batch_identifier(batch_text);
    std::vector<Result<std::string>> checks;
    checks.reserve(paths.size());
    for (const auto& p : paths) checks.push_back(scope_check_read(state->scope, p));
    std::vector<std::string> canonical(paths.size());
    // Copied now because the checks are moved into the probe tasks below, while the poster jobs
    // need the canonical paths afterwards. Refused paths leave an empty string, which is not used.
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (checks[i]) canonical[i] = checks[i].value();

    const std::size_t window = import_concurrency(usable_threads());
    std::vector<MediaOutcome> outcomes;
    outcomes.reserve(paths.size());
    std::deque<Spawned<MediaOutcome>> running;
    std::size_t next = 0;
    auto start = [&] {
        while (next < paths.size() && running.size() < window) {
            running.push_back(spawn_task(asio::make_strand(runtime.io()),
                                         import_one(runtime, emit, batch, next, paths[next], std::move(checks[next]))));
            ++next;
        }
    };
    start();
    while (!running.empty()) {
        // Tasks are queued and collected in path order, so the number of outcomes so far is the
        // index of the one at the front. A slow file at the front holds back new starts, but not
        // the tasks already running.
        std::size_t index = outcomes.size();
        auto outcome = co_await running.front().get();
        running.pop_front();
        // A lost task may not have sent its event, so the failure is announced here as well as put
        // in the answer.
        if (!outcome) {
            // The job ended without an answer: report it like any other failed probe.
            outcome = MediaOutcome{.ok = std::nullopt, .path = paths[index], .error = AppError::io("interrupted")};
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["batch"] = batch;
            payload["index"] = index;
            payload["item"] = to_json(*outcome);
            if (emit) emit("media-probed", std::move(payload));
        }
        outcomes.push_back(std::move(*outcome));
        start();
    }

    std::vector<PosterJob> jobs;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (outcomes[i].ok) jobs.push_back(PosterJob{.index = i, .info = *outcomes[i].ok, .canonical = canonical[i]});
    // Started on its own strand and not waited for, so posters do not delay the answer. The shared
    // pointer keeps the state alive for it, but `runtime` is only a reference and must outlive the
    // work.
    if (!jobs.empty())
        asio::co_spawn(asio::make_strand(runtime.io()),
                       make_batch_posters(runtime, state, emit, batch, std::move(jobs), poster_height.value_or(180)),
                       asio::detached);
    co_return outcomes;
}

}  // namespace mirvane_lib::media
