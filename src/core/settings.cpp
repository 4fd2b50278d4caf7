/*
 * Loads and saves the notification setting as a small JSON file. Reading treats a missing,
 * unreadable or malformed file alike and answers with the default, so callers have no error to
 * handle; writing reports its failure.
 */
#include "core/settings.hpp"

#include <fstream>
#include <iterator>
#include <optional>

#include "core/atomic.hpp"
#include "core/json_reader.hpp"

namespace mirvane_lib {

std::string settings_path(const std::string& data_dir) { return data_dir + "/settings.json"; }

Settings read_settings(const std::string& data_dir) {
    std::ifstream in(settings_path(data_dir), std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal and sets other flags; bad() singles out a real read
    // error.
    if (in.bad()) return {};

    // The parser keeps only the last of repeated keys; count them as they go by, so that a file
    // naming "notifications" twice counts as damaged and falls back to the default.
    int seen = 0;
    auto count_keys = [&seen](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Depth 1 means a key of the outermost object, so the same name nested deeper is not
        // counted.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "notifications") ++seen;
        return true;
    };
    nlohmann::json value;
    try {
        mirvane_lib::require_json_depth(text);
        value = nlohmann::json::parse(text, count_keys);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    // {"notifications":false,"notifications":false} counts 2 and gives true, the default.
    if (!value.is_object() || seen > 1) return {};
    auto it = value.find("notifications");
    if (it == value.end() || !it->is_boolean()) return {};
    return Settings{.notifications = it->get<bool>()};
}

Result<void> write_settings(const std::string& data_dir, const Settings& settings) {
    // The text is the whole file, so other keys in an existing one are not carried over.
    std::string text = settings.notifications ? "{\n  \"notifications\": true\n}"
                                              : "{\n  \"notifications\": false\n}";
    return write_file_atomic(settings_path(data_dir), text);
}

nlohmann::ordered_json settings_to_json(const Settings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["notifications"] = settings.notifications;
    return out;
}

}  // namespace mirvane_lib
