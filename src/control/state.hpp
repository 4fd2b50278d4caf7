// The state that the control server, the assistant calls and the relay share: the control token,
// the calls waiting for the page's answer, and the AI-access switch.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

namespace mirvane_lib::control {

// One call waiting for the page. The waiting task parks on `wake`, a timer of its own strand that
// the answering side cancels through a post to that strand, so the timer is only ever touched on
// one thread at a time and an answer never races the start of the wait.
struct PendingCall {
    explicit PendingCall(asio::any_io_executor strand) : wake(std::move(strand)) {}

    std::mutex lock;  // guards `answer`
    std::optional<nlohmann::json> answer;
    asio::steady_timer wake;
};

// Hands the answer to the waiting task; a second answer for the same call is dropped.
void deliver(const std::shared_ptr<PendingCall>& call, nlohmann::json answer);

struct ControlState {
    std::mutex token_lock;  // "control lock"
    // Empty until the server has made the token of this run; the empty token matches nothing.
    std::string token;

    std::mutex pending_lock;  // "control lock"
    std::unordered_map<std::string, std::shared_ptr<PendingCall>> pending;

    // The AI-access switch, read without a lock by the server, the calls and the relay.
    std::atomic<bool> enabled{false};

    // How long a call waits for the page after its event went out.
    std::chrono::milliseconds answer_timeout{std::chrono::seconds(120)};

    std::mutex watchers_lock;  // guards `watchers`
    // Told of every change of the switch, outside every lock (the relay loop wakes up on it).
    std::vector<std::function<void(bool on)>> watchers;
};

// Registers a function that is called with the new value whenever `control_set_enabled` runs, on
// the thread that flips the switch (the dispatcher's): it must only post work, never wait.
void control_watch_switch(ControlState& state, std::function<void(bool on)> watcher);

// The AI-access switch. Turning it off answers every waiting call with a refusal.
void control_set_enabled(ControlState& state, bool on);

// Hands the page's answer to the call with that id; an id nobody waits for is ignored.
void control_answer_call(ControlState& state, const std::string& id, nlohmann::json answer);

// The token copied under its lock.
std::string control_token(ControlState& state);

// Equal lengths and equal bytes, compared in a time that does not depend on where they differ.
bool control_tokens_equal(std::string_view presented, std::string_view expected);

// {"error": sentence, "ok": false}: every refusal the back end makes itself.
nlohmann::json control_refusal(std::string_view sentence);

}  // namespace mirvane_lib::control
