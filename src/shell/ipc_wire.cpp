/*
 * Translates between the page's requests and the shell's answers. On the way in, the path yields
 * the command name, and the content type decides whether the body is parsed as JSON or passed on
 * as raw bytes. On the way out, each kind of answer becomes a status, a content type and a body.
 */
#include "shell/ipc_wire.hpp"

#include "shell/asset_access.hpp"

#include "core/json_repeats.hpp"

namespace mirvane_lib::shell {

namespace {

// Merges one lambda per answer type into a single visitor; in encode_answer, an answer type that
// no lambda accepts fails to compile.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Invalid UTF-8 in a text (a file name from an odd disk) becomes the replacement character rather
// than an exception that would leave the page without its answer.
std::string dump_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> command_from_path(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return std::nullopt;
    // The same decoding as an asset path, minus the leading-slash rule.
    auto decoded = asset_path_from_url_path("/" + std::string(path));
    // A result of just the slash names no command.
    if (!decoded || decoded->size() < 2) return std::nullopt;
    return decoded->substr(1);
}

std::variant<std::variant<nlohmann::json, Bytes>, TextAnswer> body_from_request(
    const std::map<std::string, std::string>& headers, Bytes body, std::vector<std::string>* repeated) {
    auto it = headers.find("content-type");
    // A prefix match, so "application/json; charset=utf-8" counts too. The comparison is
    // case-sensitive, and the header name must be stored in lower case.
    bool json = it != headers.end() && it->second.rfind("application/json", 0) == 0;
    if (!json) return std::variant<nlohmann::json, Bytes>(std::move(body));
    // Empty text is not valid JSON, so an empty body stands for no arguments rather than an error.
    if (body.empty()) return std::variant<nlohmann::json, Bytes>(nlohmann::json::object());
    try {
        std::vector<std::string> seen;
        std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        auto parsed = parse_json_noting_repeats(text, seen);
        // Handed over only once the parse has succeeded: a failed parse leaves the caller's list
        // as it was.
        if (repeated != nullptr) *repeated = std::move(seen);
        return std::variant<nlohmann::json, Bytes>(std::move(parsed));
    } catch (const nlohmann::json::exception& e) {
        return TextAnswer{std::string("the IPC call's arguments are not JSON: ") + e.what()};
    }
}

WireAnswer text_failure(std::string text) {
    return {400, "text/plain; charset=utf-8", std::move(text)};
}

WireAnswer encode_answer(const Answer& answer) {
    return std::visit(
        overloaded{
            [](const JsonAnswer& a) { return WireAnswer{200, "application/json", dump_json(a.value)}; },
            [](const AppError& e) { return WireAnswer{400, "application/json", dump_json(error_to_json(e))}; },
            [](const TextAnswer& t) { return text_failure(t.text); },
            [](const BytesAnswer& b) {
                return WireAnswer{200, "application/octet-stream", std::string(b.bytes.begin(), b.bytes.end())};
            },
        },
        answer);
}

}  // namespace mirvane_lib::shell
