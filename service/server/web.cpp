// The server's public records (requests, responses, signals) and its set-up: routes, limits and
// hooks, kept in Server::Impl for the session, admission and listener files to use.
#include "server/web.hpp"

#include <algorithm>

#include "server/server_impl.hpp"

namespace web {

namespace {
// Turns raw request text into usable values, builds up responses, and records a server's
// configuration. Header names go through one case-insensitive ordering, used both by the request's
// multimap and by the response's linear search. Percent-decoding works in a single left-to-right
// pass and keeps malformed escapes as they came. The Server methods mostly store what they are
// given in the Impl, while a Signal made here keeps one list of waiting timers per I/O loop and
// wakes them by posting to those loops.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Gives -1 for a non-digit, so callers can tell a bad escape from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Three bytes are enough because the caller passes four hex digits, at most 0xFFFF. For example,
// 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

// An absent header and one sent empty both give an empty string; has_header tells them apart.
std::string Request::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    // A header value never carries a line break into the answer.
    if (value.find_first_of("\r\n") != std::string::npos) return;
    headers.emplace_back(name, value);
}

bool Response::has_header(const std::string& name) const {
    // Two names are equal when neither sorts before the other, so "ETag" matches "etag".
    for (const auto& [n, v] : headers)
        if (!CaseLess{}(n, name) && !CaseLess{}(name, n)) return true;
    return false;
}

void Response::set_content(std::string content, const std::string& type) {
    body = std::move(content);
    content_type = type;
}

void Response::set_content_provider(std::size_t length, const std::string& type, ContentProvider provide,
                                    ContentReleaser release) {
    provided_length = length;
    content_type = type;
    provider = std::move(provide);
    releaser = std::move(release);
}

void Response::set_redirect(const std::string& url, int code) {
    set_header("Location", url);
    status = code >= 300 && code < 400 ? code : 302;
}

// The backslash is escaped too, so a typed "\x0A" comes out as "\x5Cx0A" and can't be mistaken for
// a real line feed, which becomes "\x0A".
std::string loggable(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Bytes must be read as unsigned: with a signed char, 0x80 and above would be negative and
    // index outside the digits table.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string decode_url(const std::string& s, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 1 < s.size()) {
            // The form %uXXXX takes six characters, hence the bound of i + 5. In "%u00e9" the
            // digits at 2 to 5 give 0xE9, written as C3 A9; i moves on by 5 and the loop adds the
            // last step.
            if (s[i + 1] == 'u' && i + 5 < s.size()) {
                unsigned code = 0;
                bool ok = true;
                for (std::size_t k = 2; k < 6; ++k) {
                    int v = hex_value(s[i + k]);
                    if (v < 0) ok = false;
                    code = code * 16 + static_cast<unsigned>(std::max(v, 0));
                }
                if (ok) {
                    append_utf8(out, code);
                    i += 5;
                    continue;
                }
            } else if (i + 2 < s.size()) {
                int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    // "%2F" gives 2 * 16 + 15 = 47, a slash. Output is never scanned again, so
                    // "%252F" decodes to "%2F" and no further.
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            // Only the percent sign is copied here; the characters after it are then read in their
            // own turn, so "%zz" stays whole.
            out += s[i];
        } else if (plus_is_space && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

void Signal::notify() {
    if (!state) return;
    for (std::size_t i = 0; i < state->loops.size(); ++i)
        asio::post(*state->loops[i], [s = state, i] {
            for (auto* timer : s->waiting[i]) timer->cancel();
        });
}

Server::Server() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr can't delete the type that the header
// only declares.
Server::~Server() = default;

void Server::Get(const std::string& pattern, Handler handler, Lane lane) { impl_->add("GET", pattern, std::move(handler), lane); }
void Server::Post(const std::string& pattern, Handler handler, Lane lane) { impl_->add("POST", pattern, std::move(handler), lane); }
void Server::Delete(const std::string& pattern, Handler handler, Lane lane) {
    impl_->add("DELETE", pattern, std::move(handler), lane);
}
void Server::Put(const std::string& pattern, HeadCheck check, UploadHandler handler, std::uint64_t max_body) {
    // The pattern is compiled at registration, so a malformed one throws std::regex_error here and
    // not while serving.
    impl_->routes.push_back(Route{.method = "PUT", .pattern = std::regex(pattern), .handler = nullptr,
                                  .upload = std::move(handler), .check = std::move(check), .lane = Lane::normal,
                                  .max_body = max_body});
}
void Server::set_body_limit(const std::string& method, const std::string& path, std::size_t limit) {
    // Setting the same method and path again replaces the earlier limit.
    impl_->body_limits[{method, path}] = limit;
}

void Server::set_head_check(const std::string& method, const std::string& path, HeadCheck check) {
    impl_->head_checks[{method, path}] = std::move(check);
}

Signal Server::make_signal() {
    Signal signal;
    signal.state = std::make_shared<Signal::State>();
    // Entry i of waiting belongs to entry i of loops, which notify relies on. The loops are copied
    // as they stand now, so any added later would not be woken by this signal.
    for (auto& loop : impl_->loops) signal.state->loops.push_back(loop.get());
    signal.state->waiting.resize(impl_->loops.size());
    return signal;
}

Limits& Server::limits() { return impl_->limits; }
void Server::set_logger(std::function<void(const Request&, const Response&)> log) { impl_->log = std::move(log); }
void Server::set_exception_handler(std::function<void(Response&, std::exception_ptr)> handle) {
    impl_->on_exception = std::move(handle);
}
void Server::on_stop(std::function<void()> stop) { impl_->stop = std::move(stop); }

}  // namespace web
