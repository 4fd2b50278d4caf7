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
    if (body) (void)nlohmann::json::parse(*body, nullptr, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Loopback loopback;
    if (size > 65536) return 0;
    tcp::socket client(loopback.io);
    client.connect(loopback.acceptor.local_endpoint());
    tcp::socket server = loopback.acceptor.accept();
    asio::write(client, asio::buffer(data, size));
    client.shutdown(tcp::socket::shutdown_send);
    asio::co_spawn(loopback.io, read_request(server, loopback.acceptor.local_endpoint().port()), asio::detached);
    loopback.io.restart();
    loopback.io.run();
    return 0;
}
