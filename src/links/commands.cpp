// The commands of link downloads and of the photo library.
#include <asio.hpp>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "links/download.hpp"
#include "links/photos.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib {

namespace {

using json = nlohmann::ordered_json;

// Both arguments and the managed state are fetched before any work starts; a failure in one of
// them ends the command there through CO_TRY.
asio::awaitable<Answer> link_download(Call& call) {
    auto transfer_id = CO_TRY(arg<std::string>(call.inv, "transferId"));
    auto url = CO_TRY(arg<std::string>(call.inv, "url"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    // Kept as a named local because links::link_download takes it by reference and reads it after
    // suspending; a temporary would be gone before the co_await below.
    const links::LinkRequest request{.transfer_id = std::move(transfer_id), .url = std::move(url)};
    auto work = links::link_download(call.app, *state, request);
    Result<std::string> path = co_await std::move(work);
    if (!path.ok()) co_return std::move(path).error();
    // A path may hold bytes that are not UTF-8, on which the JSON library's dump throws by
    // default.
    co_return JsonAnswer{json(lossy_utf8(*path))};
}

// Each photo-library query runs as one job on the blocking pool, where a platform's library
// may keep it waiting; a job that does not complete is the io error "interrupted".
template <class Query>
asio::awaitable<Answer> photos_query(Call& call, Query query) {
    auto job = [q = std::move(query)]() -> Result<json> { return q(); };
    std::optional<Result<json>> out;
    try {
        auto pending = on_blocking_pool_checked<json>(*call.app.runtime, job);
        out.emplace(co_await std::move(pending));
    } catch (...) {
        // Anything thrown while starting or awaiting the job ends here, so `out` holds a result on
        // both ways out of the try.
        out.emplace(AppError::io("interrupted"));
    }
    if (!out->ok()) co_return std::move(*out).error();
    co_return JsonAnswer{std::move(*out).value()};
}

// Not a coroutine itself: it hands on the awaitable of photos_query, which owns the lambda by
// value but only refers to `call`.
asio::awaitable<Answer> photos_access(Call& call) {
    return photos_query(call, [] { return json(links::photos_access_text(links::photos_access_state())); });
}

asio::awaitable<Answer> photos_request(Call& call) {
    return photos_query(call, [] { return json(links::photos_access_text(links::photos_request_access())); });
}

asio::awaitable<Answer> photos_albums(Call& call) {
    return photos_query(call, [] {
        // Starting from an explicit array makes an empty album list answer [] and not null.
        json out = json::array();
        for (const auto& album : links::photos_album_list()) out.push_back(links::to_json(album));
        return out;
    });
}

}  // namespace

void register_link_commands(CommandTable& table) {
    table.add_task("link_download", link_download);
}

void register_photos_commands(CommandTable& table) {
    table.add_task("photos_access", photos_access);
    table.add_task("photos_request", photos_request);
    table.add_task("photos_albums", photos_albums);
}

}  // namespace mirvane_lib
