// The relay's state: whether this computer is linked to the web site's relay, and with which
// credential. The credential is a secret, so it lives in the system keyring and in memory; the file
// relay.json only records that the keyring holds one. Every change wakes the relay loop.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "relay/wake.hpp"

namespace mirvane_lib::relay {

inline constexpr const char* kRelayKeyringUser = "relay_credential";

struct RelayState {
    std::string relay_file;  // relay.json in the data folder
    std::string site_base;   // the web site's base address, no trailing "/"
    // Plain http only when the site's own address is http (a site on this computer).
    bool allow_http = false;

    std::mutex lock;  // "relay lock": held only to copy or replace the credential
    std::optional<std::string> credential;  // present while this computer is linked

    // "relay file lock": one change of relay.json and the keyring entry at a time, so that two
    // changes racing (a new link and a dropped one) cannot leave the file and the keyring apart.
    std::mutex file_lock;

    WakeSignal wake_up;
};

// Fills a fresh state and reads the link left by an earlier run (blocking: a file, and the keyring
// when the file says it holds the credential). A file from an older version that holds the
// credential itself is migrated: the credential moves to the keyring and the file is rewritten
// without it. A missing, unreadable or foreign file means not linked.
void init_relay_state(RelayState& state, const std::string& data_dir, std::string site_base);

// Keeps (or, with none, forgets) the link: keyring entry and relay.json first, then memory, then
// the loop is woken. Never fails: when the keyring or the file cannot be written, memory still
// changes, so the link holds until the program ends. Blocking.
void save_relay_credential(RelayState& state, const std::optional<std::string>& credential);
// Forgets the link only while `refused` is still the credential in use: a refusal of an old
// credential must not undo a link made while the refused request was on its way. Blocking.
void forget_relay_credential(RelayState& state, const std::string& refused);
// A copy of the credential.
std::optional<std::string> load_relay_credential(RelayState& state);

// The text relay.json holds while linked.
std::string linked_file_text();

}  // namespace mirvane_lib::relay
