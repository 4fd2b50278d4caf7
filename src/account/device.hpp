// This computer as the web site sees it: a device id that stays for the life of the data folder,
// a display name and the platform. Sent with every sign-in so the site can list where the user is
// signed in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mirvane_lib::account {

struct DeviceIdentity {
    std::string id;        // as stored in device-id: a UUID in one of its written forms
    std::string name;      // at most 60 characters
    std::string platform;  // "linux"
};

// The display name from the text of /etc/machine-info (its PRETTY_HOSTNAME), else from the host
// name (trailing ".local" removed), else "This computer"; cut to 60 characters.
std::string device_name(const std::optional<std::string>& machine_info, const std::optional<std::string>& host_name);

// Whether the text is a UUID: 32 hexadecimal digits, hyphenated, braced or "urn:uuid:".
bool is_uuid_text(std::string_view text);

// Reads (or makes and writes) device-id in the data folder and asks the system for the name.
// Fails only when a new id cannot be written. Short blocking calls.
Result<DeviceIdentity> device_identity(const std::string& data_dir);

}  // namespace mirvane_lib::account
