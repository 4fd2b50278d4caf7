// The listener on 127.0.0.1 that the browser is sent back to at the end of a sign-in, for the
// account service and for connecting social accounts alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace mirvane_lib {

// Owns the listening socket; closing happens when it goes out of scope.
class LoopbackListener {
public:
    LoopbackListener() = default;
    explicit LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener();

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A listener on 127.0.0.1 with a port the system chose.
Result<LoopbackListener> loopback_bind();

// Serves connections one after another until one brings the sign-in's answer or the time limit
// (counted from the call, never moved) passes. Answers the authorization code. Blocking; the
// listener is closed when it returns.
Result<std::string> loopback_wait_callback(LoopbackListener listener, std::string_view expected_state,
                                           std::string_view expected_issuer, std::chrono::milliseconds limit);

// The one-line result page the browser shows.
std::string loopback_page(std::string_view heading, std::string_view text);

// Writes one whole answer ("200 OK", "400 Bad Request" or "404 Not Found") and shuts down sending.
void loopback_respond(int fd, std::string_view status, std::string_view body);

// application/x-www-form-urlencoded pairs in order ("+" is a space, bad escapes kept as written).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

}  // namespace mirvane_lib
