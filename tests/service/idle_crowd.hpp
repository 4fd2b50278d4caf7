// A crowd of clients that connect and say nothing (or say one thing and then nothing: a head whose
// body never comes, a held poll), from many loopback addresses, each connection opened again the
// moment the service closes or answers it: what it takes to hold a server's descriptors.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace service_test {

class IdleCrowd {
public:
    // What connection number `slot` sends the moment it is connected, each time it is opened.
    using Greeting = std::function<std::string(std::size_t slot)>;

    // `per_address` connections from each of `addresses` to 127.0.0.1:`port`, each sending its
    // greeting, if any, and then nothing. Every connection is begun before the constructor
    // returns; a thread of the crowd's own reopens the closed ones. Without `reads`, a connection
    // never reads what the service answers (a download never taken) and is reopened only once the
    // service closes it.
    IdleCrowd(int port, std::vector<std::string> addresses, int per_address, Greeting greeting = nullptr,
              bool reads = true)
        : port_(port), greeting_(std::move(greeting)), reads_(reads) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (const auto& address : addresses)
            for (int i = 0; i < per_address; ++i) slots_.push_back(Slot{.address = address});
        for (std::size_t i = 0; i < slots_.size(); ++i) open(i);
        thread_ = std::thread([this] { run(); });
    }

    ~IdleCrowd() {
        running_ = false;
        thread_.join();
        for (auto& slot : slots_)
            if (slot.fd >= 0) ::close(slot.fd);
        ::close(epoll_);
    }

    IdleCrowd(const IdleCrowd&) = delete;
    IdleCrowd& operator=(const IdleCrowd&) = delete;

    // Connections that the service closed (or refused) and the crowd opened again.
    long reopened() const { return reopened_; }
    // Connections that could not even be begun (out of descriptors or ports on this side).
    long failed() const { return failed_; }
    // Of the connections that ended, those the service answered with 200, and with another status.
    long answered_200() const { return answered_200_; }
    long answered_otherwise() const { return answered_otherwise_; }

private:
    struct Slot {
        std::string address;
        int fd = -1;
        bool greeted = false;
    };

    void open(std::size_t index) {
        Slot& slot = slots_[index];
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (slot.fd < 0) {
            ++failed_;
            return;
        }
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, slot.address.c_str(), &own.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        epoll_event event{};
        event.events = listened() | (greeting_ ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
        event.data.u64 = index;
        slot.greeted = false;
        if (::bind(slot.fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
            (::connect(slot.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) ||
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &event) != 0) {
            ::close(slot.fd);
            slot.fd = -1;
            ++failed_;
        }
    }

    // Anything the service does to an idle connection (an answer, a close, a reset) ends it here,
    // and it is opened again at once; slots that could not be opened are tried again now and then.
    void run() {
        std::vector<epoll_event> events(1024);
        auto last_retry = std::chrono::steady_clock::now();
        while (running_) {
            int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
            for (int i = 0; i < n; ++i) {
                auto index = static_cast<std::size_t>(events[i].data.u64);
                Slot& slot = slots_[index];
                bool ended = (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0;
                if (!ended && !slot.greeted) {
                    // Connected: say the one thing, then only listen.
                    std::string bytes = greeting_(index);
                    (void)::send(slot.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    slot.greeted = true;
                    epoll_event event{};
                    event.events = listened();
                    event.data.u64 = index;
                    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, slot.fd, &event);
                    continue;
                }
                char answer[16] = {};
                ssize_t got = ::recv(slot.fd, answer, sizeof answer, MSG_DONTWAIT);
                std::string start(answer, got > 0 ? static_cast<std::size_t>(got) : 0);
                if (start.rfind("HTTP/1.1 200", 0) == 0) ++answered_200_;
                else if (start.rfind("HTTP/1.1 ", 0) == 0) ++answered_otherwise_;
                ::close(slots_[index].fd);
                slots_[index].fd = -1;
                ++reopened_;
                open(index);
            }
            if (std::chrono::steady_clock::now() - last_retry > std::chrono::milliseconds(200)) {
                last_retry = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < slots_.size(); ++i)
                    if (slots_[i].fd < 0) open(i);
            }
        }
    }

    // What a connection waits for once it has spoken: an answer or its end, or only its end.
    std::uint32_t listened() const { return reads_ ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP; }

    int port_;
    Greeting greeting_;
    bool reads_ = true;
    int epoll_ = -1;
    std::vector<Slot> slots_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<long> reopened_{0};
    std::atomic<long> failed_{0};
    std::atomic<long> answered_200_{0};
    std::atomic<long> answered_otherwise_{0};
};

// "PREFIX1" ... "PREFIXcount": the addresses of a crowd.
inline std::vector<std::string> loopback_addresses(const std::string& prefix, int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(first + i));
    return out;
}

}  // namespace service_test
