// The back end's part of an assistant's call before the page sees it: the method name checked, and
// the two methods that name files on this computer (importing media, starting an export) held to
// the same file checks as the user's own import and export, with the paths let into the scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace mirvane_lib {
struct AppState;
}

namespace mirvane_lib::control {

// A refusal sentence for the assistant; the call goes no further.
struct Refusal {
    std::string sentence;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The call's method when it is 1 to 63 ASCII letters, digits, "." or "_".
std::optional<std::string> call_method_name(const nlohmann::json& request);

// The call's params (null when it has none) as the control passes them on. A call that came
// through the relay, from a web assistant, loses an export's "output" and "overwrite".
nlohmann::json call_params(const nlohmann::json& request, std::string_view method, bool from_relay);

// The file-name extension as the checks compare it: after the name's last ".", ASCII-lowercased;
// empty for a name without one or one that only begins with a dot.
std::string lowercase_extension(std::string_view path);

// The stem of a generated export name: at most 80 characters of `name`, each one that is not a
// letter, a digit, a space or "-" replaced by "_", then trimmed of spaces.
std::string export_file_stem(std::string_view name);

// Prepares `params` for the page. `media.import` and `export.start` are checked (and their paths
// let into the scope); every other method passes unchanged. `now_seconds` names generated exports.
// Blocking: it looks at the file system.
struct Prepared {
    nlohmann::json params;
};
std::variant<Prepared, Refusal> prepare_call(AppState& state, std::string_view method, nlohmann::json params,
                                             std::int64_t now_seconds);

}  // namespace mirvane_lib::control
