// The control server's request as it reads it from a connection: the head line by line under its
// limits, then the body by its Content-Length. The input is sent over a loopback connection and
// the sending side closed; the server's own reading code reads it.
#include "control/server.cpp"

#include "fuzz_support.hpp"

namespace {

using asio::ip::tcp;
using mirvane_lib::control::read_exactly;
using mirvane_lib::control::read_head;
using mirvane_lib::control::Reader;

struct Loopback {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

asio::awaitable<void> read_request(tcp::socket& socket, std::uint16_t port) {
    Reader reader{.socket = socket};
    auto head = co_await read_head(reader);
    if (!head) co_return;
    (void)mirvane_lib::control::host_is_this_server(head->host, port);
    if (head->content_length > mirvane_lib::control::kBodyLimit) co_return;
    auto body = co_await read_exactly(reader, head->content_length);
    if (body) (void)mirvane_lib::read_json(*body);
}

// The server's side reads the request and then closes, so that a write it never read to the end
// fails instead of waiting.
asio::awaitable<void> serve(tcp::socket& socket, std::uint16_t port) {
    co_await read_request(socket, port);
    asio::error_code ignored;
    socket.close(ignored);
}

}  // namespace

// Everything runs on the io_context, never as a blocking call: libFuzzer's timer signal
// interrupts blocking system calls (a blocking connect once failed with EINTR), while the
// reactor's wait simply resumes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Loopback loopback;
    if (size > 65536) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto port = loopback.acceptor.local_endpoint().port();
    tcp::socket client(loopback.io);
    tcp::socket server(loopback.io);
    loopback.acceptor.async_accept(server, [&](asio::error_code ec) {
        if (!ec) asio::co_spawn(loopback.io, serve(server, port), asio::detached);
    });
    client.async_connect(loopback.acceptor.local_endpoint(), [&](asio::error_code ec) {
        if (ec) return;
        asio::async_write(client, asio::buffer(input), [&](asio::error_code, std::size_t) {
            asio::error_code ignored;
            client.shutdown(tcp::socket::shutdown_send, ignored);
        });
    });
    loopback.io.restart();
    loopback.io.run();
    return 0;
}
