// The web site's address, and the interface's read of the JSON services it may reach (net.hpp
// says which).
#include <asio.hpp>

#include "core/dispatcher.hpp"
#include "core/handoff.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "net/net.hpp"

namespace mirvane_lib {

namespace {

Answer site_url(Call&) { return JsonAnswer{service_base_url()}; }

// The blocking fetch is handed to the network pool and awaited, so the coroutine is suspended
// rather than blocked while the request runs.
asio::awaitable<Answer> http_get_json(Call& call) {
    auto url = arg<std::string>(call.inv, "url");
    if (!url.ok()) co_return url.error();
    struct Outcome {
        // Empty until the pool hands back an Outcome; the catch below returns, so the later
        // dereference finds it set.
        std::optional<Result<HttpJsonReply>> result;
    };
    Outcome outcome;
    try {
        // The url is copied into the closure, so the work carries its own string on the pool.
        auto work = [u = url.value()] { return Outcome{http_get_json_blocking(u)}; };
        outcome = co_await on_network_pool(*call.app.runtime, work);
    } catch (const std::exception&) {
        co_return AppError::network();
    }
    if (!outcome.result->ok()) co_return outcome.result->error();
    co_return JsonAnswer{http_json_reply_to_json(outcome.result->value())};
}

}  // namespace

void register_net_commands(CommandTable& table) {
    table.add_quick("site_url", site_url);
    table.add_task("http_get_json", http_get_json);
}

}  // namespace mirvane_lib
