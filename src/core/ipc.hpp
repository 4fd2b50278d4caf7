// What travels between the page and the back end: an invocation of a named command and its one
// answer. The shell (or mirvane-cli) builds invocations; commands answer through the responder.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace mirvane_lib {

using Bytes = std::vector<std::uint8_t>;

// The one answer of a command.
struct JsonAnswer { nlohmann::ordered_json value; };
// A failure before the body ran (missing argument, wrong type, unknown state): a plain text.
struct TextAnswer { std::string text; };
// decode_pcm's raw samples.
struct BytesAnswer { Bytes bytes; };
using Answer = std::variant<JsonAnswer, AppError, TextAnswer, BytesAnswer>;

// Called exactly once, from any thread; the shell marshals it to where the page is.
using Responder = std::function<void(Answer)>;

// An opaque handle of the web view that invoked the command (null outside the shell).
struct WindowHandle {
    void* view = nullptr;
};

struct Invocation {
    std::string command;
    // JSON arguments, or a raw byte body whose text arguments travel in headers.
    std::variant<nlohmann::json, Bytes> body = nlohmann::json::object();
    // Request headers with lower-case names.
    std::map<std::string, std::string> headers;
    // JSON pointers of keys the body gave twice in one object (the parsed body keeps the last);
    // readers that must refuse a repeated field look here.
    std::vector<std::string> repeated_keys = {};
    WindowHandle window;
    Responder respond;
};

// Why a JSON value is not a T, or nothing when it is one. JSON's own conversions are lenient with
// numbers (true reads as 1, -5 as 4294967291 for an unsigned, 2.5 as 2 for an integer), so numbers
// and booleans are judged here: a boolean must be a boolean, an integer a whole number within its
// type's range, any other number a number.
template <class T>
std::optional<std::string> wrong_value(const nlohmann::json& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return std::string("expected a boolean, got ") + v.type_name();
    } else if constexpr (std::is_integral_v<T>) {
        auto range = [] {
            return "expected a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
                   std::to_string(std::numeric_limits<T>::max());
        };
        if (v.is_number_unsigned()) {
            if (!std::in_range<T>(v.get<std::uint64_t>())) return range();
        } else if (v.is_number_integer()) {
            if (!std::in_range<T>(v.get<std::int64_t>())) return range();
        } else if (v.is_number_float()) {
            // A whole number may arrive written as a float (1e3); a fraction may not.
            double d = v.get<double>();
            if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
                d > static_cast<double>(std::numeric_limits<T>::max()))
                return range();
        } else {
            return range() + ", got " + v.type_name();
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return std::string("expected a number, got ") + v.type_name();
        double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
            return std::string("expected a finite number");
    }
    return std::nullopt;
}

// The value as T, or the shell's plain text naming the argument.
template <class T>
Result<T, TextAnswer> arg_value(const Invocation& inv, std::string_view key, const nlohmann::json& v) {
    auto bad = [&](const std::string& why) {
        return TextAnswer{"invalid args `" + std::string(key) + "` for command `" + inv.command + "`: " + why};
    };
    if constexpr (std::is_arithmetic_v<T>) {
        if (auto why = wrong_value<T>(v)) return bad(*why);
        return v.template get<T>();
    } else {
        try {
            return v.template get<T>();
        } catch (const nlohmann::json::exception& e) {
            return bad(e.what());
        }
    }
}

// Reads the argument `key` of the invocation as T. Failures are the shell's plain texts.
template <class T>
Result<T, TextAnswer> arg(const Invocation& inv, std::string_view key) {
    const auto* json = std::get_if<nlohmann::json>(&inv.body);
    if (json == nullptr)
        return TextAnswer{"command " + inv.command + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload"};
    auto it = json->is_object() ? json->find(key) : json->end();
    if (it == json->end())
        return TextAnswer{"command " + inv.command + " missing required key " + std::string(key)};
    return arg_value<T>(inv, key, *it);
}

// An optional argument: absent or null gives nullopt.
template <class T>
Result<std::optional<T>, TextAnswer> opt_arg(const Invocation& inv, std::string_view key) {
    const auto* json = std::get_if<nlohmann::json>(&inv.body);
    if (json == nullptr || !json->is_object()) return std::optional<T>{};
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) return std::optional<T>{};
    auto value = arg_value<T>(inv, key, *it);
    if (!value.ok()) return std::move(value).error();
    return std::optional<T>(std::move(value).value());
}

// The header `name` (lower case) of a raw-body invocation, if sent.
inline std::optional<std::string> header(const Invocation& inv, const std::string& name) {
    auto it = inv.headers.find(name);
    if (it == inv.headers.end()) return std::nullopt;
    return it->second;
}

// Turns a body's outcome into an answer.
inline Answer to_answer(Result<nlohmann::ordered_json> r) {
    if (r.ok()) return JsonAnswer{std::move(r).value()};
    return std::move(r).error();
}

}  // namespace mirvane_lib
