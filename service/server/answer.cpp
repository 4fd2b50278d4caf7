// Writing an answer to its connection: the head, then the body whole or piece by piece from its
// provider, as the client takes it.
#include "server/server_impl.hpp"

namespace web {

std::string status_reason(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return std::string(reason);
}

// `waiting` is told when a streamed answer starts (true) and stops (false) waiting for its client
// to take more; false from it ends the answer (the connection was picked to make room meanwhile).
awaitable<bool> write_answer(beast::tcp_stream& stream, const Request& req, Response& res, bool head_only,
                             std::chrono::seconds idle, const std::function<bool(bool)>& waiting) {
    if (res.status == -1) res.status = 200;
    // A provider's resources are released however the answer ends.
    struct Release {
        Response& res;
        bool ok = false;
        ~Release() {
            if (res.releaser) res.releaser(ok);
        }
    } release{res};
    http::response<http::string_body> out;
    out.version(11);
    out.result(static_cast<unsigned>(res.status));
    out.reason(status_reason(res.status));
    for (const auto& [name, value] : res.headers) out.insert(name, value);
    bool has_body = !res.body.empty() || res.provider;
    if (has_body && !res.content_type.empty()) out.set(http::field::content_type, res.content_type);
    out.keep_alive(false);
    bool no_body_status = res.status == 204 || res.status == 304 || res.status < 200;
    std::size_t length = res.provider ? res.provided_length : res.body.size();
    if (!no_body_status) out.content_length(length);
    (void)req;
    stream.expires_after(idle);
    if (head_only || no_body_status || res.provider) {
        http::response<http::empty_body> header(std::move(out.base()));
        http::response_serializer<http::empty_body> writer(header);
        auto [ec, n] = co_await http::async_write_header(stream, writer, use_tuple);
        if (ec) co_return false;
        if (head_only || no_body_status) {
            release.ok = true;
            co_return true;
        }
        // Each piece is read only once the socket has room for it and is given back as soon as
        // it is written (what the socket did not take is read again for the next piece): a
        // client that reads slowly or not at all holds no piece of its answer while it waits.
        bool ok = true;
        auto& socket = stream.socket();
        error_code mode;
        socket.non_blocking(true, mode);
        asio::steady_timer timer(socket.get_executor());
        for (std::size_t offset = 0; offset < length && ok && !mode;) {
            using namespace asio::experimental::awaitable_operators;
            timer.expires_after(idle);
            if (!waiting(true)) {
                ok = false;
                break;
            }
            auto room = co_await (socket.async_wait(tcp::socket::wait_write, use_tuple) || timer.async_wait(use_tuple));
            if (!waiting(false) || room.index() != 0 || std::get<0>(std::get<0>(room))) {
                ok = false;
                break;
            }
            std::string piece;
            DataSink sink{[&piece](const char* data, std::size_t size) {
                piece.append(data, size);
                return true;
            }};
            if (!res.provider(offset, std::min(kPiece, length - offset), sink) || piece.empty()) {
                ok = false;
                break;
            }
            error_code wec;
            std::size_t written = socket.write_some(asio::buffer(piece), wec);
            if (wec && wec != asio::error::would_block && wec != asio::error::try_again) ok = false;
            offset += written;
        }
        ok = ok && !mode;
        release.ok = ok;
        co_return ok;
    }
    out.body() = std::move(res.body);
    auto [ec, n] = co_await http::async_write(stream, out, use_tuple);
    co_return !ec;
}


}  // namespace web
