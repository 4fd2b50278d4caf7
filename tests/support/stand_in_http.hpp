// A small HTTP/1.1 server on 127.0.0.1 for tests: each connection gets one answer from the
// handler, chosen by the request's path, and is closed.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

// A listening socket on 127.0.0.1 at a port the system picks; the port is written to `port`.
inline int listen_on_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

class StandInHttp {
public:
    // Writes the whole answer for a request path to the connection. `stopping` turns true when the
    // server is being torn down, so a handler that stalls can give up.
    using Handler = std::function<void(const std::string& path, int fd, const std::atomic<bool>& stopping)>;

    explicit StandInHttp(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInHttp() {
        stopping_ = true;
        thread_.join();
        for (auto& t : connections_) t.join();
        ::close(listen_fd_);
    }

    std::uint16_t port() const { return port_; }
    int requests() const { return requests_; }

    static void send_all(int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    static std::string answer(int status, const std::string& reason, const std::string& body,
                              const std::string& extra_headers = "") {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++requests_;
            connections_.emplace_back([this, fd] {
                std::string head;
                char buf[4096];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    pollfd q{fd, POLLIN, 0};
                    if (::poll(&q, 1, 5000) <= 0) break;
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                auto sp1 = head.find(' ');
                auto sp2 = head.find(' ', sp1 + 1);
                std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
                handler_(path, fd, stopping_);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

}  // namespace test_support
