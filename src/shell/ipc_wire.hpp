// The command channel's wire form. The page POSTs to "ipc://localhost/<command>": a JSON body
// ("content-type: application/json") carries the arguments; any other body is a raw body whose text
// arguments travel in "x-" headers. Answers:
//   200 application/json          the command's result
//   200 application/octet-stream  raw bytes (decode_pcm)
//   400 application/json          the command error record {code, message}
//   400 text/plain                the shell's own failure text (unknown command, bad arguments)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/ipc.hpp"

namespace mirvane_lib::shell {

inline constexpr const char* kIpcScheme = "ipc";

// The command name from the request path ("/settings_get" -> "settings_get"), percent-decoded;
// nullopt for an empty or malformed name.
std::optional<std::string> command_from_path(std::string_view path);

// The invocation's body from the request: JSON when the content type says so, else raw bytes.
// A JSON body that does not parse gives the shell's text. Keys given twice in one object are
// added to `repeated` as JSON pointers.
std::variant<std::variant<nlohmann::json, Bytes>, TextAnswer> body_from_request(
    const std::map<std::string, std::string>& headers, Bytes body, std::vector<std::string>* repeated = nullptr);

struct WireAnswer {
    unsigned status;
    std::string content_type;
    std::string body;
};

WireAnswer encode_answer(const Answer& answer);
WireAnswer text_failure(std::string text);

}  // namespace mirvane_lib::shell
