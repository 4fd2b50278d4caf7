// The kept connection of an upload run, seen from a raw HTTP server on loopback: which requests
// share one connection, that each body arrives whole, that the connect-time rule still decides
// every new connection, and that a body whose answer never came is not sent again by libcurl.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/net.hpp"
#include "social/request.hpp"
#include "support/stand_in_http.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::social;

// Reads requests with a Content-Length body, one after another on each connection, and answers
// each with 200 and the connection left open, or closes the connection without a byte when the
// request's number is in `silent`.
class KeepAliveServer {
public:
    struct Seen {
        int connection = 0;
        std::string body;
    };

    explicit KeepAliveServer(std::vector<int> silent = {}) : silent_(std::move(silent)) {
        listen_fd_ = test_support::listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~KeepAliveServer() {
        stopping_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<Seen> seen() {
        std::lock_guard hold(lock_);
        return seen_;
    }

private:
    void serve() {
        std::vector<int> open;
        std::vector<std::string> pending;
        int connections = 0;
        while (!stopping_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            for (int fd : open) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    open.push_back(fd);
                    pending.emplace_back();
                    numbers_.push_back(++connections);
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                std::size_t at = i - 1;
                char buffer[65536];
                ssize_t n = ::recv(open[at], buffer, sizeof buffer, 0);
                if (n <= 0 || !take_requests(open[at], numbers_[at], pending[at].append(buffer, n))) {
                    ::close(open[at]);
                    open[at] = -1;
                }
            }
            for (std::size_t i = open.size(); i-- > 0;)
                if (open[i] < 0) {
                    open.erase(open.begin() + static_cast<long>(i));
                    pending.erase(pending.begin() + static_cast<long>(i));
                    numbers_.erase(numbers_.begin() + static_cast<long>(i));
                }
        }
        for (int fd : open) ::close(fd);
    }

    // Answers every complete request in `data`; false when the connection is to be closed.
    bool take_requests(int fd, int connection, std::string& data) {
        for (;;) {
            auto head_end = data.find("\r\n\r\n");
            if (head_end == std::string::npos) return true;
            std::size_t length = 0;
            auto field = data.find("Content-Length: ");
            if (field != std::string::npos && field < head_end) length = std::stoul(data.substr(field + 16));
            if (data.size() < head_end + 4 + length) return true;
            std::string body = data.substr(head_end + 4, length);
            data.erase(0, head_end + 4 + length);
            int number = 0;
            {
                std::lock_guard hold(lock_);
                seen_.push_back({connection, std::move(body)});
                number = static_cast<int>(seen_.size()) - 1;
            }
            if (std::find(silent_.begin(), silent_.end(), number) != silent_.end()) return false;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
                return false;
        }
    }

    std::vector<int> silent_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
    std::vector<int> numbers_;  // the serving thread's own
    std::mutex lock_;
    std::vector<Seen> seen_;
};

// Points the upload host at the server for one test.
struct Seam {
    explicit Seam(std::uint16_t port) {
        NetTestSeam seam;
        seam.loopback_hosts["upload.example.com"] = port;
        set_net_test_seam(seam);
    }
    ~Seam() { set_net_test_seam({}); }
};

PlatformRequest chunk(std::string bytes, std::shared_ptr<KeptConnection> connection) {
    return PlatformRequest{.method = "PUT",
                           .url = "https://upload.example.com/chunk",
                           .headers = {{"content-type", "application/octet-stream"}},
                           .body = std::move(bytes),
                           .timeout = std::chrono::seconds(20),
                           .connection = std::move(connection)};
}

std::string bytes_of(std::size_t size, char seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 % 251);
    return out;
}

TEST(KeptConnection, RequestsOfOneRunShareOneConnectionAndOthersOpenTheirOwn) {
    struct Case {
        bool kept;
        std::vector<int> connections;
    };
    for (const Case& c : {Case{true, {1, 1, 1}}, Case{false, {1, 2, 3}}}) {
        KeepAliveServer server;
        Seam seam(server.port());
        auto connection = c.kept ? std::make_shared<KeptConnection>() : nullptr;
        const std::vector<std::string> bodies = {bytes_of(3 << 20, 'a'), bytes_of(1, 'b'), bytes_of(700000, 'c')};
        for (const std::string& body : bodies) {
            auto answer = curl_transport(chunk(body, connection), nullptr);
            ASSERT_TRUE(answer.ok());
            EXPECT_EQ(answer->status, 200);
        }
        auto seen = server.seen();
        ASSERT_EQ(seen.size(), 3u);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].connection, c.connections[i]) << "kept " << c.kept << ", request " << i;
            EXPECT_TRUE(seen[i].body == bodies[i]) << "request " << i << " arrived with " << seen[i].body.size();
        }
    }
}

TEST(KeptConnection, ANewAddressStillMeetsTheConnectTimeRule) {
    KeepAliveServer server;
    Seam seam(server.port());
    auto connection = std::make_shared<KeptConnection>();
    ASSERT_TRUE(curl_transport(chunk("first", connection), nullptr).ok());
    // The same server by its bare address: not a public one, and not the name the stand-in stands
    // in for, so the connection is refused before it is made.
    PlatformRequest elsewhere = chunk("second", connection);
    elsewhere.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/chunk";
    auto refused = curl_transport(elsewhere, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), TransportFailure::other);
    EXPECT_EQ(server.seen().size(), 1u);
}

TEST(KeptConnection, ABodyWhoseAnswerNeverCameIsNotSentAgainByTheTransport) {
    // The second request is read whole, then its connection closes without a byte of answer.
    KeepAliveServer server({1});
    Seam seam(server.port());
    auto connection = std::make_shared<KeptConnection>();
    ASSERT_TRUE(curl_transport(chunk("first", connection), nullptr).ok());
    auto lost = curl_transport(chunk(bytes_of(1 << 20, 'x'), connection), nullptr);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error(), TransportFailure::receive);
    EXPECT_EQ(server.seen().size(), 2u);
    // The handle is usable again, on a connection other than the one that died.
    auto after = curl_transport(chunk("third", connection), nullptr);
    ASSERT_TRUE(after.ok());
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].connection, seen[1].connection);
    EXPECT_NE(seen[2].connection, seen[1].connection);
}

}  // namespace
