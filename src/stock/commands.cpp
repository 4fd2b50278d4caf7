// The stock media commands: a preview into the cache, a rendition into the data folder.
#include <asio.hpp>

#include "core/dispatcher.hpp"
#include "core/json_repeats.hpp"
#include "core/state.hpp"
#include "core/path_text.hpp"
#include "stock/stock.hpp"

namespace mirvane_lib {

namespace {

using json = nlohmann::ordered_json;

asio::awaitable<Answer> stock_preview_command(Call& call) {
    auto url = CO_TRY(arg<std::string>(call.inv, "url"));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto work = stock::stock_preview(call.app, *state, url);
    Result<std::string> path = co_await std::move(work);
    if (!path.ok()) co_return std::move(path).error();
    co_return JsonAnswer{json(lossy_utf8(*path))};
}

asio::awaitable<Answer> stock_download_command(Call& call) {
    auto transfer_id = CO_TRY(arg<std::string>(call.inv, "transferId"));
    auto raw = CO_TRY(arg<nlohmann::json>(call.inv, "file"));
    auto file = CO_TRY(stock::read_stock_file(call.inv, raw, repeats_under(call.inv.repeated_keys, "/file")));
    AppState* state = CO_TRY(managed(call.app.managed.state, "state", call));
    auto work = stock::stock_download(call.app, *state, transfer_id, file);
    Result<std::string> path = co_await std::move(work);
    if (!path.ok()) co_return std::move(path).error();
    co_return JsonAnswer{json(lossy_utf8(*path))};
}

}  // namespace

void register_stock_commands(CommandTable& table) {
    table.add_task("stock_preview", stock_preview_command);
    table.add_task("stock_download", stock_download_command);
}

}  // namespace mirvane_lib
