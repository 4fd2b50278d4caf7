// The program's entries in the system keyring (the desktop Secret Service): one secret per user
// name under the application identifier. The browser sign-in and the web site's session each keep
// their refresh token here, and nowhere else. Blocking D-Bus calls.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"

namespace mirvane_lib {

// The secret of the entry, none when the keyring has no such entry, or "keychain" when the
// keyring cannot be used.
Result<std::optional<std::string>> keyring_load(const char* user);
// Creates or replaces the entry; "keychain" when the keyring cannot be used.
Result<void> keyring_store(const char* user, const char* label, const std::string& secret);
// Deletes the entry; a missing entry or an unusable keyring is not reported.
void keyring_clear(const char* user);

// The same three under another service name (the social accounts keep theirs apart).
Result<std::optional<std::string>> keyring_load_in(const char* service, const char* user);
Result<void> keyring_store_in(const char* service, const char* user, const char* label, const std::string& secret);
void keyring_clear_in(const char* service, const char* user);

}  // namespace mirvane_lib
