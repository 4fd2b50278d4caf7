#include "relay/loop.hpp"

#include <algorithm>
#include <chrono>

#include <asio.hpp>

#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "relay/site.hpp"

namespace mirvane_lib::relay {

namespace {

using namespace std::chrono_literals;

constexpr long kPollSeconds = 40;
constexpr long kAnswerSeconds = 20;
constexpr std::size_t kCallsPerPoll = 16;
constexpr auto kIdleWait = 30s;
constexpr auto kLongestBackOff = 30s;

// One relayed call: run it, post its answer. Whatever happens to the post is ignored: the site
// has no way to hear about it, and the assistant sees the call go unanswered.
asio::awaitable<void> relay_answer_call(Runtime& runtime, std::shared_ptr<RelayState> state, RelayHooks hooks,
                                        std::string credential, nlohmann::json item, std::string id) {
    // Named before it is awaited, as core/runtime.hpp asks of work taken into a coroutine.
    asio::awaitable<nlohmann::json> running = hooks.call_method(std::move(item));
    nlohmann::json answer = co_await std::move(running);
    auto post = [state, credential = std::move(credential), body = answer_body(answer, id)] {
        (void)relay_request(*state, "POST", "answer", credential, body, kAnswerSeconds);
        return true;
    };
    co_await on_network_pool(runtime, post);
}

asio::awaitable<void> relay_loop(Runtime& runtime, std::shared_ptr<RelayState> state, RelayHooks hooks) {
    std::chrono::seconds back_off = 1s;
    for (;;) {
        std::optional<std::string> credential = load_relay_credential(*state);
        if (!credential || !hooks.enabled()) {
            co_await state->wake_up.wait(kIdleWait);
            continue;
        }
        auto poll = [state, credential] {
            return relay_request(*state, "GET", "next", credential, {}, kPollSeconds);
        };
        std::optional<SiteReply> reply = co_await on_network_pool(runtime, poll);
        if (reply && reply->status == 401) {
            auto forget = [state, refused = *credential] {
                forget_relay_credential(*state, refused);
                return true;
            };
            co_await on_blocking_pool(runtime, forget);
            continue;
        }
        if (reply && reply->status >= 200 && reply->status <= 299) {
            back_off = 1s;
            // Each call runs on its own, so a slow one holds up neither the others nor the next poll.
            std::vector<nlohmann::json> items = calls_to_run(reply->body);
            for (nlohmann::json& item : items) {
                std::string id = item["id"].get<std::string>();
                auto task = relay_answer_call(runtime, state, hooks, *credential, std::move(item), std::move(id));
                asio::co_spawn(runtime.io(), std::move(task), [](std::exception_ptr error) {
                    if (error) log_line("a relayed call stopped before it was answered");
                });
            }
            continue;
        }
        co_await state->wake_up.wait(back_off);
        back_off = std::min(back_off * 2, std::chrono::seconds(kLongestBackOff));
    }
}

}  // namespace

std::string answer_body(const nlohmann::json& answer, const std::string& id) {
    nlohmann::ordered_json body;
    body["answer"] = answer;
    body["id"] = id;
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<nlohmann::json> calls_to_run(const std::string& body) {
    std::vector<nlohmann::json> out;
    auto value = mirvane_lib::read_json(body);
    if (!value.is_object()) return out;
    auto calls = value.find("calls");
    if (calls == value.end() || !calls->is_array()) return out;
    std::size_t seen = 0;
    for (auto& item : *calls) {
        if (seen++ == kCallsPerPoll) break;
        if (!item.is_object()) continue;
        auto id = item.find("id");
        if (id == item.end() || !id->is_string()) continue;
        out.push_back(std::move(item));
    }
    return out;
}

void start_relay_task(Runtime& runtime, std::shared_ptr<RelayState> state, RelayHooks hooks) {
    // The loop's waits are cancelled through this strand (see WakeSignal).
    auto strand = asio::make_strand(runtime.io());
    asio::co_spawn(strand, relay_loop(runtime, std::move(state), std::move(hooks)), [](std::exception_ptr error) {
        if (error) log_line("the relay loop stopped");
    });
}

}  // namespace mirvane_lib::relay
