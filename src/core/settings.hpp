// The back end's one setting: whether a finished background job shows a desktop notification.
#pragma once

#include <string>

#include "core/error.hpp"

namespace mirvane_lib {

struct Settings {
    bool notifications = true;
};

// "<data>/settings.json".
std::string settings_path(const std::string& data_dir);
// Reads settings.json afresh; anything but a well-formed object with one boolean "notifications"
// gives the default (on). Never fails.
Settings read_settings(const std::string& data_dir);
// Replaces settings.json with the three-line pretty form.
Result<void> write_settings(const std::string& data_dir, const Settings& settings);
// {"notifications":true} or {"notifications":false}.
nlohmann::ordered_json settings_to_json(const Settings& settings);

}  // namespace mirvane_lib
