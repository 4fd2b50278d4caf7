// A connection's session in the server's own loop, over a real loopback socket: what it leaves
// behind for whoever still holds its connection's handle once it has ended.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "server/server_impl.hpp"
#include "support/sockets.hpp"
#include "support/wait.hpp"

namespace {

// A connected pair of loopback TCP sockets: the client's end and the server's.
struct LoopbackPair {
    int client = -1;
    int server = -1;
    LoopbackPair() {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        ::close(listener);
    }
};

// A job that waits for a worker asks its connection's handle whether the client has gone, and may
// ask after the session has ended and closed its socket: by then the descriptor's number may be
// another connection's, whose client is very much there. The handle must say gone without asking
// that descriptor.
TEST(Session, ASessionThatHasEndedLeavesItsHandleGoneThoughItsDescriptorsNumberIsAnothersByThen) {
    web::Server::Impl impl;
    impl.table.emplace(web::ConnectionCaps{.total = 4, .per_address = 4, .active = 4},
                       [](const web::ConnectionTable::Handle*) { return false; });
    std::thread loop([&impl] {
        auto busy = boost::asio::make_work_guard(*impl.loops[0]);
        impl.loops[0]->run();
    });
    struct Stop {
        web::Server::Impl& impl;
        std::thread& loop;
        ~Stop() {
            impl.loops[0]->stop();
            loop.join();
        }
    } stop{impl, loop};

    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    auto handle = std::make_shared<web::ConnectionTable::Handle>(*impl.loops[0], pair.server);
    auto admission = impl.table->admit("127.0.0.1", handle);
    ASSERT_EQ(admission.verdict, web::ConnectionTable::Verdict::admitted);
    // The session gives its socket back to this count as its frame goes, its socket closed.
    impl.sockets = 1;
    impl.start_session(pair.server, web::tcp::v4(), 0, "127.0.0.1", "127.0.0.1", admission.id, handle);
    const std::string request = "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(pair.client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer = test_support::read_until_closed(pair.client);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 404") << answer;
    ASSERT_TRUE(test_support::wait_until([&] { return impl.sockets == 0; }, "the session to end"));

    // The number is free now; another connection's socket takes it, its client still there.
    ASSERT_EQ(::fcntl(handle->fd, F_GETFD), -1);
    LoopbackPair other;
    ASSERT_GE(other.server, 0);
    ASSERT_EQ(::dup2(other.server, handle->fd), handle->fd);
    EXPECT_TRUE(handle->client_gone()) << "a waiting job would take another connection's client for its own";
    ::close(handle->fd);
    ::close(other.server);
    ::close(other.client);
    ::close(pair.client);
}

}  // namespace
