// A plain poll() loop rather than an HTTP library: the listener answers one fixed kind of request,
// and the less it parses the less a hostile local page can reach.
#include "net/loopback.hpp"

#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/form_text.hpp"
#include "core/path_text.hpp"
#include "core/pkce.hpp"

namespace mirvane_lib {

namespace {

using Clock = std::chrono::steady_clock;

// Tested before each read of up to 1024 bytes, so a head can end a little over it: 8191 bytes plus
// a full read gives 9215.
constexpr std::size_t kHeadLimit = 8192;
constexpr auto kReadLimit = std::chrono::seconds(5);
constexpr const char* kBackToMirvane = "Go back to Mirvane and try again.";
constexpr const char* kCloseWindow = "You can close this window and go back to Mirvane.";

// Whole milliseconds left, capped at 1000 so that the cast to int can't overflow and the calling
// loops look at the clock again at least once a second: 2500 ms left gives 1000. Under one
// millisecond left gives 0.
int poll_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// For IPv4 the whole 127 block counts, not one address alone; ntohl puts the first octet on top so
// that the shift leaves just that. Any family but the two IP ones is refused.
bool peer_is_loopback(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Reads until the end of the head, 8 KiB, the end of the stream, or five seconds.
std::string read_head(int fd) {
    std::string head;
    auto until = Clock::now() + kReadLimit;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadLimit) {
        pollfd p{fd, POLLIN, 0};
        int ms = poll_ms(until);
        // A timeout or an interrupted poll() ends the read only once the five seconds are over;
        // otherwise the loop goes round with a fresh remainder.
        if (ms == 0 || ::poll(&p, 1, ms) <= 0) {
            if (Clock::now() >= until) break;
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A closed stream or an error stops the reading, and serve() judges whatever had arrived
        // by then.
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}



// The pointer is into `pairs`, so it lasts only as long as that vector is left alone. With a
// repeated name the earliest pair wins.
const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
    for (const auto& [k, v] : pairs)
        if (k == name) return &v;
    return nullptr;
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx) and cuts just before the character
// that would exceed the limit, so no character is split: "aéb" with limit 2 gives "aé", three
// bytes.
std::string first_chars(const std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == limit) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

// What one connection amounted to: keep waiting, or end the wait with a code or an error.
struct Outcome {
    bool done = false;
    Result<std::string> result = AppError::sign_in_timeout();
};

// The order of the checks matters: path and state come first and leave `done` false, so a stray
// request, such as one for an icon, gets its answer without ending the wait. Once the state
// matches, every outcome is final, be it a code or an error.
Outcome serve(int fd, std::string_view expected_state, std::string_view expected_issuer) {
    std::string head = read_head(fd);
    std::string_view line(head);
    line = line.substr(0, line.find('\n'));
    auto sp1 = line.find(' ');
    std::string_view method = line.substr(0, sp1);
    std::string_view target;
    if (sp1 != std::string_view::npos) {
        // For "GET /callback?code=a HTTP/1.1" the target is what stands between the two spaces,
        // "/callback?code=a"; the version and the trailing CR fall away.
        auto rest = line.substr(sp1 + 1);
        target = rest.substr(0, rest.find(' '));
    }
    auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    if (method != "GET" || path != "/callback") {
        loopback_respond(fd, "404 Not Found", "");
        return {};
    }
    // The npos case needs its own branch: npos + 1 wraps to 0 and would parse the path itself as a
    // form.
    auto pairs = parse_form(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    const std::string* state = first_value(pairs, "state");
    if (state == nullptr || !constant_time_eq(*state, expected_state)) {
        loopback_respond(fd, "400 Bad Request", loopback_page("That link is not for this sign-in", kBackToMirvane));
        return {};
    }
    // An issuer is compared only when the answer carries one. Trailing slashes are trimmed from
    // the received value alone, so `expected_issuer` has to come without them.
    if (const std::string* iss = first_value(pairs, "iss"); iss && trim_trailing_slashes(*iss) != expected_issuer) {
        loopback_respond(fd, "400 Bad Request", loopback_page("Sign-in stopped", kBackToMirvane));
        return {true, AppError::sign_in("the answer came from someone else")};
    }
    if (const std::string* error = first_value(pairs, "error")) {
        loopback_respond(fd, "200 OK", loopback_page("Sign-in stopped", kCloseWindow));
        const std::string* description = first_value(pairs, "error_description");
        // The description is preferred over the bare error code and cut to 120 characters; it goes
        // into the returned error and not into the page.
        return {true, AppError::sign_in(first_chars(description ? *description : *error, 120))};
    }
    const std::string* code = first_value(pairs, "code");
    if (code && !code->empty() && code->size() <= 2047) {
        loopback_respond(fd, "200 OK", loopback_page("You're signed in", kCloseWindow));
        return {true, *code};
    }
    loopback_respond(fd, "200 OK", loopback_page("Sign-in stopped", kCloseWindow));
    return {true, AppError::sign_in("no code came back")};
}

}  // namespace

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed before the new one is taken, and `other` is left with
        // -1 so that its destructor closes nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

// The port in `addr` stays 0, which lets the system pick a free one; getsockname() then overwrites
// `addr` with the real port. A failure in any of the three calls closes the socket before
// returning.
Result<LoopbackListener> loopback_bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return AppError::sign_in("couldn't listen for the answer");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return AppError::sign_in("couldn't listen for the answer");
    }
    return LoopbackListener(fd, ntohs(addr.sin_port));
}

// Connections are served one at a time, and each has its own five-second read limit, so one
// accepted just before the deadline can make the call return later than `limit`.
Result<std::string> loopback_wait_callback(LoopbackListener listener, std::string_view expected_state,
                                           std::string_view expected_issuer, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (Clock::now() >= deadline) return AppError::sign_in_timeout();
        pollfd p{listener.fd(), POLLIN, 0};
        if (::poll(&p, 1, poll_ms(deadline)) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // The listener is non-blocking, so if the connection has vanished since poll() this fails
        // at once and the loop goes on. The accepted socket does not inherit that flag on Linux.
        int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!peer_is_loopback(peer)) {
            ::close(fd);
            continue;
        }
        Outcome outcome = serve(fd, expected_state, expected_issuer);
        ::close(fd);
        if (outcome.done) return std::move(outcome.result);
    }
}

// Both texts go into the markup unescaped, so they must be plain wording without HTML characters;
// serve() passes only fixed phrases. The heading is used twice, as title and as h1.
std::string loopback_page(std::string_view heading, std::string_view text) {
    std::string h(heading);
    std::string t(text);
    return "<!doctype html><html lang=\"en-GB\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><title>" +
           h +
           "</title><style>body{margin:0;display:grid;place-items:center;min-height:100vh;font:16px/1.5 "
           "-apple-system,system-ui,\"Segoe UI\",sans-serif;background:#f5f5f7;color:#1d1d1f}main{max-width:420px;"
           "padding:28px;text-align:center}h1{font-size:20px;font-weight:600}@media (prefers-color-scheme:dark){body{"
           "background:#0e0e10;color:#f2f2f5}}</style><main><h1>" +
           h + "</h1><p>" + t + "</p></main></html>";
}

void loopback_respond(int fd, std::string_view status, std::string_view body) {
    // The policy blocks everything but inline styles, which the page's own style block needs. The
    // content length counts bytes, not characters.
    std::string out = "HTTP/1.1 " + std::string(status) +
                      "\r\ncontent-type: text/html; charset=utf-8\r\ncache-control: no-store\r\n"
                      "content-security-policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
                      "referrer-policy: no-referrer\r\nconnection: close\r\ncontent-length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    std::size_t done = 0;
    while (done < out.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a browser that
        // has already gone into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

// Splitting comes before decoding, so an escaped "&" or "=" stays inside its value. "a=b=c&&d"
// gives ("a", "b=c") and ("d", ""): the first "=" divides, empty pieces are skipped, and a name
// without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        out.emplace_back(form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    return out;
}

}  // namespace mirvane_lib
