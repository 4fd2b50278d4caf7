#include "relay/state.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/atomic.hpp"
#include "core/json_reader.hpp"
#include "core/keyring.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::relay {

namespace {

constexpr const char* kKeyringLabel = "Mirvane relay";

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

// Writes the file owner-only and whole; false on any failure, which leaves the target as it was.
bool write_private_file(const std::string& path, const std::string& text) {
    return write_file_atomic(path, text, 0600).ok();
}

void remove_file(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The keyring and the file; the caller holds the file lock.
void store_held(RelayState& state, const std::optional<std::string>& credential) {
    if (credential) {
        // The file may say "linked" only when the keyring really holds the credential; the
        // credential itself is never written to a file.
        if (keyring_store(kRelayKeyringUser, kKeyringLabel, *credential).ok())
            (void)write_private_file(state.relay_file, linked_file_text());
        else
            remove_file(state.relay_file);
    } else {
        remove_file(state.relay_file);
        keyring_clear(kRelayKeyringUser);
    }
}

void set_memory(RelayState& state, const std::optional<std::string>& credential) {
    {
        std::lock_guard hold(state.lock);
        state.credential = credential;
    }
    state.wake_up.signal();
}

}  // namespace

std::string linked_file_text() { return R"({"linked":true})"; }

void init_relay_state(RelayState& state, const std::string& data_dir, std::string site_base) {
    state.relay_file = data_dir + "/relay.json";
    state.site_base = trim_trailing_slashes(std::move(site_base));
    state.allow_http = state.site_base.rfind("http://", 0) == 0;
    std::lock_guard hold(state.lock);
    state.credential.reset();

    auto text = read_text(state.relay_file);
    if (!text) return;
    auto value = mirvane_lib::read_json(*text);
    if (!value.is_object()) return;
    if (auto old = value.find("credential"); old != value.end()) {
        if (!old->is_string()) return;
        std::string credential = old->get<std::string>();
        // A file written before the keyring held the credential: move it there and rewrite the
        // file without it. When the keyring cannot take it, the file stays as it was (so the link
        // is not lost) and the move is tried again at the next start.
        if (keyring_store(kRelayKeyringUser, kKeyringLabel, credential).ok())
            (void)write_private_file(state.relay_file, linked_file_text());
        state.credential = std::move(credential);
        return;
    }
    auto linked = value.find("linked");
    if (linked == value.end() || *linked != true) return;
    auto stored = keyring_load(kRelayKeyringUser);
    // An unusable keyring leaves the file for a later run; a keyring that has lost the entry
    // makes the file stale.
    if (!stored.ok()) return;
    if (!stored->has_value()) {
        remove_file(state.relay_file);
        return;
    }
    state.credential = std::move(stored).value();
}

void save_relay_credential(RelayState& state, const std::optional<std::string>& credential) {
    std::lock_guard files(state.file_lock);
    store_held(state, credential);
    set_memory(state, credential);
}

void forget_relay_credential(RelayState& state, const std::string& refused) {
    std::lock_guard files(state.file_lock);
    if (load_relay_credential(state) != refused) return;
    store_held(state, std::nullopt);
    set_memory(state, std::nullopt);
}

std::optional<std::string> load_relay_credential(RelayState& state) {
    std::lock_guard hold(state.lock);
    return state.credential;
}

}  // namespace mirvane_lib::relay
