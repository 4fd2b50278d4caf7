/*
 * Carries one assistant request to the page as an event and suspends until the answer or the
 * deadline. Cheap checks come first, then the two methods that name files are prepared on the
 * blocking pool, and only then is a PendingCall registered under a fresh id and the event emitted.
 * The two sides meet in that PendingCall: its lock guards the answer, and its timer is used on a
 * strand of its own.
 */
#include "control/call.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <asio.hpp>

#include "control/prepare.hpp"
#include "control/state.hpp"
#include "core/atomic.hpp"
#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace mirvane_lib::control {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A system clock set before 1970 gives 0, so a generated export name never carries a minus sign.
std::int64_t unix_now() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(0, seconds.count());
}

// Runs on the call's own strand, where its timer lives: answers what the page sent, or nothing
// once the deadline has passed.
asio::awaitable<std::optional<json>> wait_for_answer(std::shared_ptr<PendingCall> call, Clock::time_point deadline) {
    {
        // The event goes out before this coroutine starts, so the answer may already be here; its
        // cancel would have found no wait to end.
        std::lock_guard lock(call->lock);
        if (call->answer) co_return std::move(*call->answer);
    }
    // Nothing between the look above and the start of the wait lets the strand go, so the cancel
    // that follows an answer always finds the wait in place.
    call->wake.expires_at(deadline);
    std::error_code ec;
    // Expiry and cancellation both end up here. The error code is not consulted: the answer's
    // presence decides, so one stored just at the deadline still counts.
    co_await call->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(call->lock);
    if (call->answer) co_return std::move(*call->answer);
    co_return std::nullopt;
}

void forget(ControlState& state, const std::string& id) {
    std::lock_guard lock(state.pending_lock);
    state.pending.erase(id);
}

}  // namespace

asio::awaitable<json> control_call_method(Services& app, ControlState& state, json request, bool from_relay) {
    if (!state.enabled.load()) co_return control_refusal("Turn on Settings > Connections > Let AI assistants use Mirvane.");
    auto method = call_method_name(request);
    if (!method) co_return control_refusal("Say which method to call.");
    json params = call_params(request, *method, from_relay);
    // This copy of the shared pointer keeps the state alive across the suspensions below.
    std::shared_ptr<AppState> app_state = app.managed.state;
    if (!app_state) {
        log_line("control: the application state is not registered");
        std::abort();
    }
    if (*method == "media.import" || *method == "export.start") {
        // The step owns its name and params and shares the state, so it borrows nothing from this
        // coroutine. It moves the params out, so it is good for one run.
        auto step = [app_state, name = *method, p = std::move(params)]() mutable {
            return prepare_call(*app_state, name, std::move(p), unix_now());
        };
        // Preparation looks at the file system, which would hold up the other work on this
        // executor.
        auto prepared = co_await on_blocking_pool(*app.runtime, step);
        if (auto* refusal = std::get_if<Refusal>(&prepared)) co_return control_refusal(refusal->sentence);
        params = std::move(std::get<Prepared>(prepared).params);
    }

    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto call = std::make_shared<PendingCall>(strand);
    std::string id = random_uuid_hex();
    {
        // Registered before the event is emitted, so that even an immediate answer finds its call.
        std::lock_guard lock(state.pending_lock);
        state.pending.emplace(id, call);
    }
    if (!app.emit) {
        forget(state, id);
        co_return control_refusal("Mirvane's window is not ready yet.");
    }
    nlohmann::ordered_json event;
    event["id"] = id;
    event["method"] = *method;
    event["params"] = params;
    app.emit("control-call", std::move(event));
    // Counted from after the emit, so time spent on preparation does not shorten the page's share.
    const auto deadline = Clock::now() + state.answer_timeout;

    auto answer = co_await asio::co_spawn(strand, wait_for_answer(call, deadline), asio::use_awaitable);
    if (answer) co_return std::move(*answer);
    // Without this, each unanswered call would leave its entry in the map.
    forget(state, id);
    co_return control_refusal("Mirvane did not answer in time.");
}

}  // namespace mirvane_lib::control
