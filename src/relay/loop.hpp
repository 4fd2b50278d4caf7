// The relay loop: while this computer is linked and the user lets AI assistants in, it keeps one
// long poll open at the web site, runs every call that comes back exactly as a local assistant's
// call (marked as coming from the relay) and posts each answer back.
#pragma once

#include <functional>
#include <memory>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "relay/state.hpp"

namespace mirvane_lib {
class Runtime;
}

namespace mirvane_lib::relay {

// What the relay needs of the assistant control, filled in by the application's set-up.
struct RelayHooks {
    // The AI-access switch; read without a lock, like the control server reads it.
    std::function<bool()> enabled;
    // Runs one call item ({id, method, params}) from the relay and answers the value to post
    // back; never fails (a refusal is an answer too).
    std::function<asio::awaitable<nlohmann::json>(nlohmann::json item)> call_method;
};

// The answer body: {"answer": ..., "id": ...}, compact, in that order.
std::string answer_body(const nlohmann::json& answer, const std::string& id);

// The call items of a poll's answer that will run: at most the first 16 elements of `calls`,
// and of those only the ones with a text id. A body that is not JSON gives none.
std::vector<nlohmann::json> calls_to_run(const std::string& body);

// Starts the loop on its own strand of the runtime. It runs for the rest of the process.
void start_relay_task(Runtime& runtime, std::shared_ptr<RelayState> state, RelayHooks hooks);

}  // namespace mirvane_lib::relay
