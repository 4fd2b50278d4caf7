// The back end's single error type: a closed set of failures, each with a code the interface acts
// on and a finished sentence it shows unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace mirvane_lib {

enum class ErrorKind : std::uint8_t {
    path_not_allowed,
    not_found,
    io,
    not_media,
    bad_project,
    ffmpeg,
    ffmpeg_missing,
    cancelled,
    offline,
    network,
    server,
    signed_out,
    sign_in,
    sign_in_timeout,
    drive_full,
    conflict,
    too_big,
    keychain,
    invalid,
    platform,
    reconnect,
    not_set_up,
    paused,
};

// `text` is used only by the kinds that carry one (io, ffmpeg, server, sign_in, invalid, platform,
// reconnect, not_set_up); the constructors below keep it empty for every other kind.
struct AppError {
    ErrorKind kind;
    std::string text;

    static AppError path_not_allowed() { return {ErrorKind::path_not_allowed, {}}; }
    static AppError not_found() { return {ErrorKind::not_found, {}}; }
    static AppError io(std::string description) { return {ErrorKind::io, std::move(description)}; }
    static AppError not_media() { return {ErrorKind::not_media, {}}; }
    static AppError bad_project() { return {ErrorKind::bad_project, {}}; }
    static AppError ffmpeg(std::string reason) { return {ErrorKind::ffmpeg, std::move(reason)}; }
    static AppError ffmpeg_missing() { return {ErrorKind::ffmpeg_missing, {}}; }
    static AppError cancelled() { return {ErrorKind::cancelled, {}}; }
    static AppError offline() { return {ErrorKind::offline, {}}; }
    static AppError network() { return {ErrorKind::network, {}}; }
    static AppError server(std::string said) { return {ErrorKind::server, std::move(said)}; }
    static AppError signed_out() { return {ErrorKind::signed_out, {}}; }
    static AppError sign_in(std::string why) { return {ErrorKind::sign_in, std::move(why)}; }
    static AppError sign_in_timeout() { return {ErrorKind::sign_in_timeout, {}}; }
    static AppError drive_full() { return {ErrorKind::drive_full, {}}; }
    static AppError conflict() { return {ErrorKind::conflict, {}}; }
    static AppError too_big() { return {ErrorKind::too_big, {}}; }
    static AppError keychain() { return {ErrorKind::keychain, {}}; }
    static AppError invalid(std::string sentence) { return {ErrorKind::invalid, std::move(sentence)}; }
    static AppError platform(std::string sentence) { return {ErrorKind::platform, std::move(sentence)}; }
    static AppError reconnect(std::string platform_name) { return {ErrorKind::reconnect, std::move(platform_name)}; }
    static AppError not_set_up(std::string platform_name) { return {ErrorKind::not_set_up, std::move(platform_name)}; }
    static AppError paused() { return {ErrorKind::paused, {}}; }

    friend bool operator==(const AppError&, const AppError&) = default;
};

// The code text, e.g. "not_found".
std::string_view error_code(const AppError& error);
// The sentence the user reads.
std::string error_message(const AppError& error);
// {"code": ..., "message": ...}, in that order.
nlohmann::ordered_json error_to_json(const AppError& error);
// Appends `,"error":{"code":...,"message":...}` (no comma when `first`) to compact JSON text.
void write_error_field(std::string& out, bool first, const AppError& error);

// Operating-system file errors: ENOENT becomes not_found, everything else io with the kind's short
// description. The system's own strerror text never reaches the user.
AppError io_error(int errno_value);
AppError io_error(const std::error_code& error);
// Short lower-case description of an errno value's kind ("permission denied", ...).
std::string_view io_kind_description(int errno_value);
// Made-up kinds that do not come from an errno.
inline AppError unexpected_eof_error() { return AppError::io("unexpected end of file"); }
inline AppError invalid_data_error() { return AppError::io("invalid data"); }

// Any failure to read or write JSON; the parser's detail is dropped on purpose.
inline AppError bad_data_error() { return AppError::invalid("Mirvane got data it didn't understand."); }

// A value or a failure. Expected failures travel as values; call sites return early with TRY.
template <class T, class E = AppError>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace mirvane_lib

// Unwraps a Result or returns its error from the enclosing function (a GNU statement expression,
// which g++ and clang both accept). CO_TRY is the same for coroutines.
#define TRY(expr)                                                 \
    ({                                                            \
        auto _try_result = (expr);                                \
        if (!_try_result.ok()) return std::move(_try_result).error(); \
        std::move(_try_result).value();                           \
    })
#define CO_TRY(expr)                                                 \
    ({                                                               \
        auto _try_result = (expr);                                   \
        if (!_try_result.ok()) co_return std::move(_try_result).error(); \
        std::move(_try_result).value();                              \
    })
