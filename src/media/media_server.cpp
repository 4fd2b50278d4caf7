#include "media/media_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

using asio::ip::tcp;

namespace {

constexpr std::size_t kHeadLimit = 16384;

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += alphabet[(v >> 18) & 63], out += alphabet[(v >> 12) & 63], out += alphabet[(v >> 6) & 63],
            out += alphabet[v & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = b(i) << 16;
        out += alphabet[(v >> 18) & 63], out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += alphabet[(v >> 18) & 63], out += alphabet[(v >> 12) & 63], out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = b64_value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The bits left over carry no data and must be zero.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

ByteRange parse_byte_range(std::optional<std::string_view> value, std::uint64_t size) {
    using Kind = ByteRange::Kind;
    const ByteRange bad{Kind::unsatisfiable, 0, 0};
    if (!value) return {};
    std::string_view trimmed = media::trim_unicode(*value);
    if (trimmed.size() < 6 || !trimmed.starts_with("bytes=")) return {};
    std::string_view spec = trimmed.substr(6);
    spec = media::trim_unicode(spec.substr(0, spec.find(',')));
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return bad;
    std::string_view start = spec.substr(0, dash);
    std::string_view end = spec.substr(dash + 1);
    if (size == 0) return bad;
    if (!start.empty()) {
        auto first = media::parse_u64(start);
        if (!first) return bad;
        std::uint64_t last = size - 1;
        if (!end.empty()) {
            auto e = media::parse_u64(end);
            if (!e) return bad;
            last = std::min(*e, size - 1);
        }
        if (*first >= size || last < *first) return bad;
        return {Kind::range, *first, last};
    }
    if (end.empty()) return bad;
    auto n = media::parse_u64(end);
    if (!n || *n == 0) return bad;
    return {Kind::range, *n > size ? 0 : size - *n, size - 1};
}

std::string_view media_content_type(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    struct Entry { const char* ext; const char* type; };
    static const Entry table[] = {
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"mov", "video/quicktime"}, {"qt", "video/quicktime"},
        {"mkv", "video/x-matroska"}, {"webm", "video/webm"},     {"avi", "video/x-msvideo"}, {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},        {"aac", "audio/mp4"},       {"wav", "audio/wav"},       {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},        {"opus", "audio/ogg"},      {"flac", "audio/flac"},     {"aif", "audio/aiff"},
        {"aiff", "audio/aiff"},      {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},
    };
    for (const auto& e : table)
        if (ext == e.ext) return e.type;
    return "application/octet-stream";
}

bool is_loopback_peer(std::string_view address) {
    std::error_code ec;
    auto a = asio::ip::make_address(std::string(address), ec);
    if (ec) return false;
    if (a.is_v4()) return a.to_v4().to_bytes()[0] == 127;
    return a.to_v6() == asio::ip::address_v6::loopback();
}

MediaReadFilter media_read_filter(std::shared_ptr<AppState> state) {
    std::string data = state->data_dir;
    if (char* real = ::realpath(data.c_str(), nullptr)) {
        data = real;
        std::free(real);
    }
    return [state, data](std::string_view text) -> Result<std::string> {
        auto canonical = TRY(scope_check_read(state->scope, text));
        if (!data.empty()) {
            static const char* const secrets[] = {"account.json", "mirvane-account.json", "client-id", "device-id",
                                                  "relay.json",   "control.json"};
            std::string_view c = canonical;
            if (c.starts_with(data + "/social/") || c.starts_with(data + "/kv/")) return AppError::path_not_allowed();
            for (const char* s : secrets)
                if (c == data + "/" + s) return AppError::path_not_allowed();
        }
        return canonical;
    };
}

namespace {

struct Head {
    std::string method;
    std::string target;
    std::optional<std::string> range;
    bool cut = false;  // the 16 KiB ran out before the head ended: more may be waiting unread
};

// Splits what arrived into lines; answers the head once a blank line ends it, or at the end of
// input (`ended`, also when the 16 KiB are used up). Nothing when more is needed; an error when a
// line is not UTF-8.
enum class HeadState { more, done, broken };
HeadState parse_head(std::string_view buffer, bool ended, Head& head) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    bool blank = false;
    while (pos < buffer.size()) {
        std::size_t nl = buffer.find('\n', pos);
        if (nl == std::string_view::npos) {
            if (!ended) return HeadState::more;
            lines.push_back(buffer.substr(pos));
            break;
        }
        std::string_view line = buffer.substr(pos, nl + 1 - pos);
        pos = nl + 1;
        if (!lines.empty() && (line == "\n" || line == "\r\n")) {
            blank = true;
            break;
        }
        lines.push_back(line);
    }
    if (!blank && !ended) return HeadState::more;
    head = Head{};
    if (lines.empty()) return HeadState::done;
    for (auto line : lines)
        if (!media::utf8_valid(line)) return HeadState::broken;
    auto words = media::split_unicode_ws(lines[0]);
    if (words.size() > 0) head.method = words[0];
    if (words.size() > 1) head.target = words[1];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = media::trim_unicode(lines[i].substr(0, colon));
        if (name.size() != 5) continue;
        std::string lower(name);
        for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower != "range") continue;
        head.range = std::string(media::trim_unicode(lines[i].substr(colon + 1)));
    }
    return HeadState::done;
}

// Reads until the head is complete, the peer stops sending, or 16 KiB have arrived.
asio::awaitable<HeadState> read_head(tcp::socket& socket, Head& head) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
        std::size_t room = kHeadLimit - buffer.size();
        std::error_code ec;
        std::size_t n = co_await socket.async_read_some(asio::buffer(chunk, std::min(room, sizeof chunk)),
                                                        asio::redirect_error(asio::use_awaitable, ec));
        buffer.append(chunk, n);
        if (ec && ec != asio::error::eof) co_return HeadState::broken;
        bool ended = ec == asio::error::eof || buffer.size() >= kHeadLimit;
        auto state = parse_head(buffer, ended, head);
        head.cut = ec != asio::error::eof && buffer.size() >= kHeadLimit;
        if (state != HeadState::more) co_return state;
    }
}

std::string short_answer(std::string_view status) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

struct Counted {
    std::shared_ptr<std::atomic<std::size_t>> open;
    ~Counted() { open->fetch_sub(1); }
};

asio::awaitable<void> write_all(tcp::socket& socket, std::string_view text, std::error_code& ec) {
    co_await asio::async_write(socket, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> answer(tcp::socket& socket, const Head& head, const std::string& token,
                             const MediaReadFilter& filter) {
    std::error_code ec;
    if (head.method != "GET" && head.method != "HEAD") {
        {
            const std::string text = short_answer("405 Method Not Allowed");
            co_await write_all(socket, text, ec);
        }
        co_return;
    }
    std::string_view target = head.target;
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    std::size_t slash = target.find('/');
    std::string_view token_part = target.substr(0, slash);
    std::string_view encoded = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
    if (!tokens_equal(token_part, token)) {
        {
            const std::string text = short_answer("404 Not Found");
            co_await write_all(socket, text, ec);
        }
        co_return;
    }
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    auto decoded = base64url_decode(encoded);
    if (!decoded || !media::utf8_valid(*decoded)) {
        {
            const std::string text = short_answer("400 Bad Request");
            co_await write_all(socket, text, ec);
        }
        co_return;
    }
    auto allowed = filter(*decoded);
    FileHandle file;
    struct stat st {};
    if (allowed) {
        // Non-blocking, so that a FIFO cannot hold the connection; only regular files are served.
        file.fd = ::open(allowed.value().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (file.fd >= 0 && ::fstat(file.fd, &st) != 0) co_return;
    }
    if (!allowed || file.fd < 0 || !S_ISREG(st.st_mode)) {
        {
            const std::string text = short_answer("404 Not Found");
            co_await write_all(socket, text, ec);
        }
        co_return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    ByteRange range = parse_byte_range(head.range ? std::optional<std::string_view>(*head.range) : std::nullopt, size);
    if (range.kind == ByteRange::Kind::unsatisfiable) {
        const std::string text = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await write_all(socket, text, ec);
        co_return;
    }
    std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
    if (range.kind == ByteRange::Kind::range) first = range.first, last = range.last;
    const std::uint64_t length = size == 0 ? 0 : last - first + 1;
    std::string out = range.kind == ByteRange::Kind::range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    out += "Content-Type: ";
    out += media_content_type(allowed.value());
    out += "\r\nContent-Length: " + std::to_string(length) +
           "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\nCross-Origin-Resource-Policy: "
           "cross-origin\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (range.kind == ByteRange::Kind::range)
        out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) +
               "\r\n";
    out += "\r\n";
    // Corked, the head and a short body leave in one segment instead of two.
    const bool body_follows = head.method != "HEAD" && length > 0;
    int on = 1;
    if (body_follows) ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    struct Uncork {
        int fd;
        bool corked;
        ~Uncork() {
            int off = 0;
            if (corked) ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        }
    } uncork{socket.native_handle(), body_follows};
    co_await write_all(socket, out, ec);
    if (ec || !body_follows) co_return;

    // The body goes from the file to the socket inside the kernel, reading no more than is owed.
    socket.native_non_blocking(true, ec);
    if (ec) co_return;
    off_t offset = static_cast<off_t>(first);
    std::uint64_t owed = length;
    while (owed > 0) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(owed, 1u << 30));
        ssize_t n = ::sendfile(socket.native_handle(), file.fd, &offset, step);
        if (n > 0) {
            owed -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) break;  // the file got shorter
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
}

// Reads and drops what the peer still sends, for a short while, so that closing with unread
// input does not reset the connection before the peer has read the answer.
asio::awaitable<void> drain(tcp::socket& socket) {
    char buf[16384];
    std::size_t total = 0;
    for (;;) {
        std::error_code ec;
        std::size_t n = co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        total += n;
        if (ec || total > (1u << 20)) co_return;
    }
}

asio::awaitable<void> serve(tcp::socket socket, std::string token, MediaReadFilter filter,
                            std::shared_ptr<std::atomic<std::size_t>> open, std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    Counted counted{std::move(open)};
    Head head;
    // A head that has not arrived in time closes the socket, which ends the pending read. The
    // timer's handler runs on this connection's strand and touches the socket only when it fired.
    asio::steady_timer timer(socket.get_executor(), timeout);
    timer.async_wait([&socket](std::error_code ec) {
        if (!ec) socket.close(ec);
    });
    auto state = co_await read_head(socket, head);
    timer.cancel();
    if (state != HeadState::done || !socket.is_open()) co_return;  // closes without an answer
    co_await answer(socket, head, token, filter);
    if (head.cut) {
        std::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
        asio::steady_timer linger(socket.get_executor(), std::chrono::seconds(1));
        co_await (drain(socket) || linger.async_wait(asio::use_awaitable));
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::string token, MediaReadFilter filter,
                                  MediaServerOptions options) {
    auto open = std::make_shared<std::atomic<std::size_t>>(0);
    auto ex = acceptor.get_executor();
    for (;;) {
        auto strand = asio::make_strand(ex);
        auto [ec, socket] = co_await acceptor.async_accept(strand, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // Out of descriptors and the like: a short pause instead of a busy loop.
            asio::steady_timer pause(ex, std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        std::error_code peer_ec;
        auto peer = socket.remote_endpoint(peer_ec);
        if (peer_ec || !is_loopback_peer(peer.address().to_string())) continue;  // dropped: closed, no answer
        if (open->fetch_add(1) >= options.max_connections) {
            open->fetch_sub(1);
            continue;
        }
        asio::co_spawn(strand, serve(std::move(socket), token, filter, open, options.head_timeout), asio::detached);
    }
}

}  // namespace

std::optional<std::string> media_server_start(Runtime& runtime, MediaReadFilter filter, MediaServerOptions options) {
    std::error_code ec;
    tcp::acceptor acceptor(runtime.io());
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    auto local = acceptor.local_endpoint(ec);
    if (ec) return std::nullopt;
    std::string token = media::random_uuid_hex() + media::random_uuid_hex();
    std::string base = "http://127.0.0.1:" + std::to_string(local.port()) + "/" + token + "/";
    asio::co_spawn(runtime.io(), accept_loop(std::move(acceptor), std::move(token), std::move(filter), options),
                   asio::detached);
    return base;
}

}  // namespace mirvane_lib
