/*
 * Passes answers and switch changes between threads. A waiting call sits in the pending map under
 * its id until the page's answer or a switch-off takes it out, and `deliver` then stores the
 * answer and wakes the waiting task. Each lock is held only long enough to take or copy what is
 * needed, so delivery and watchers run with the map and watcher locks released.
 */
#include "control/state.hpp"

#include <openssl/crypto.h>

#include <asio/post.hpp>

namespace mirvane_lib::control {

void deliver(const std::shared_ptr<PendingCall>& call, nlohmann::json answer) {
    {
        std::lock_guard lock(call->lock);
        if (call->answer) return;
        call->answer = std::move(answer);
    }
    asio::post(call->wake.get_executor(), [call] { call->wake.cancel(); });
}

void control_watch_switch(ControlState& state, std::function<void(bool on)> watcher) {
    std::lock_guard lock(state.watchers_lock);
    state.watchers.push_back(std::move(watcher));
}

void control_set_enabled(ControlState& state, bool on) {
    // Stored before the drain, so code that reads the switch while calls are being refused already
    // sees it off.
    state.enabled.exchange(on);
    if (!on) {
        std::unordered_map<std::string, std::shared_ptr<PendingCall>> drained;
        {
            std::lock_guard lock(state.pending_lock);
            // The swap empties the map in one step; an answer arriving later finds no entry and is
            // ignored.
            drained.swap(state.pending);
        }
        for (auto& [id, call] : drained) deliver(call, control_refusal("AI access was turned off in Mirvane."));
    }
    std::vector<std::function<void(bool)>> watchers;
    {
        std::lock_guard lock(state.watchers_lock);
        // Copied so that a watcher may itself register another without deadlocking on this lock.
        watchers = state.watchers;
    }
    for (auto& watcher : watchers) watcher(on);
}

void control_answer_call(ControlState& state, const std::string& id, nlohmann::json answer) {
    std::shared_ptr<PendingCall> call;
    {
        std::lock_guard lock(state.pending_lock);
        auto it = state.pending.find(id);
        if (it == state.pending.end()) return;
        call = std::move(it->second);
        state.pending.erase(it);
    }
    deliver(call, std::move(answer));
}

std::string control_token(ControlState& state) {
    std::lock_guard lock(state.token_lock);
    return state.token;
}

bool control_tokens_equal(std::string_view presented, std::string_view expected) {
    // `CRYPTO_memcmp` reads the same number of bytes from both sides, so lengths must match first.
    if (presented.size() != expected.size()) return false;
    return CRYPTO_memcmp(presented.data(), expected.data(), presented.size()) == 0;
}

nlohmann::json control_refusal(std::string_view sentence) {
    return nlohmann::json{{"error", std::string(sentence)}, {"ok", false}};
}

}  // namespace mirvane_lib::control
