// Which connection gets a place: admitting one at a cap or making room for it, the lobby's turn for
// those that wait, and the refusals of those for which no room can be made.
#include "server/server_impl.hpp"

namespace web {

namespace {
// The answer to a connection for which no room can be made.
const std::string kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// What a connection answered at once reads of the request before it closes: the connection closes
// with nothing unread (which would reset it) whenever the request came with the connection.
constexpr std::size_t kRefusalGlance = 64 * 1024;

// Connections are counted by client address; an IPv6 client is counted by its /64 network, all of
// which one machine may hold.
std::string address_key(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// Refused connections that are read out for a moment after their answer; past this many at once, a
// refused connection is answered and closed at once, so that refusals never use up the room the
// caps keep, and a crowd that never reads its refusals cannot keep a real client from reading its
// own.
constexpr int kRefusalsTold = 64;
constexpr auto kRefusalTime = std::chrono::seconds(1);

tcp protocol_of(int family) { return family == AF_INET6 ? tcp::v6() : tcp::v4(); }
}  // namespace

bool bytes_waiting(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

// Tells a connection that is about to be closed unanswered to come back, without waiting on it:
// a new socket's send buffer always takes the answer whole, and its FIN follows it, so the client
// reads the answer even if more of its request arrives after the close.
void tell_busy(int fd) {
    (void)::send(fd, kBusyAnswer.data(), kBusyAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    for (std::size_t read = 0; read < kRefusalGlance;) {
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
    }
}

void Server::Impl::close_evicted(const std::vector<std::shared_ptr<ConnectionTable::Handle>>& evicted) {
    for (const auto& handle : evicted)
        if (handle) {
            handle->evicted = true;
            // A session that has not started yet sees the mark when it does.
            asio::post(handle->loop, [handle] {
                if (handle->hold_timer) {
                    handle->hold_timer->cancel();
                } else if (handle->stream && !handle->answering) {
                    // A request that has arrived, read or not, is told to come back rather
                    // than closed on without a word; an answer under way is cut short.
                    if (!handle->replying && (handle->heard || bytes_waiting(handle->fd)))
                        tell_busy(handle->fd);
                    handle->unwatch();
                    handle->stream->close();
                }
            });
        }
}

// A connection for which no room can be made (every connection of its address, or of the server,
// is busy with a request) is told so at once rather than left waiting. It is answered before its
// request is read, and what the client sends is then read and dropped for a moment: closing over
// unread bytes would reset the connection before the client reads the refusal.
void Server::Impl::refuse_now(int fd) {
    tell_busy(fd);
    ::close(fd);
    --sockets;
}

void Server::Impl::answer_refusals() {
    for (;;) {
        int fd = -1;
        {
            std::unique_lock hold(refusals_lock);
            refusals_ready.wait(hold, [&] { return refusals_stop || !refusals.empty(); });
            if (refusals.empty()) return;
            fd = refusals.front();
            refusals.pop_front();
        }
        refuse_now(fd);
    }
}

void Server::Impl::refuse(int fd, tcp protocol, std::size_t loop) {
    if (refusing.fetch_add(1) >= kRefusalsTold) {
        --refusing;
        {
            std::lock_guard hold(refusals_lock);
            if (refusals.size() < kRefusalsQueued && !refusals_stop) {
                refusals.push_back(fd);
                refusals_ready.notify_one();
                return;
            }
        }
        refuse_now(fd);
        return;
    }
    asio::co_spawn(
        *loops[loop],
        [this, fd, protocol, loop]() mutable -> awaitable<void> {
            SocketCount counted{sockets};
            tcp::socket socket(*loops[loop]);
            error_code assigned;
            socket.assign(protocol, fd, assigned);
            if (assigned) {
                ::close(fd);
                --refusing;
                co_return;
            }
            beast::tcp_stream stream(std::move(socket));
            stream.expires_after(kRefusalTime);
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kBusyAnswer), use_tuple);
            error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            char sink[4096];
            for (std::size_t drained = 0; !ec && drained < kDrainBytes;) {
                auto [read_ec, got] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
                ec = read_ec;
                drained += got;
            }
            --refusing;
        },
        asio::detached);
}

void Server::Impl::park(Parked connection) {
    std::vector<Parked> refused;
    {
        std::lock_guard hold(lobby_lock);
        refused = lobby->park(std::move(connection), sockets.load() > room);
        parked = lobby->size();
    }
    for (auto& r : refused) refuse(r.fd, protocol_of(r.family), next_loop++ % loops.size());
}

void Server::Impl::place_parked() {
    // A stopping server places nothing: its loops take no more work.
    if (parked.load() == 0 || stopping) return;
    struct Placed {
        Parked connection;
        std::size_t loop;
        ConnectionTable::Id id;
        std::shared_ptr<ConnectionTable::Handle> handle;
    };
    std::vector<Placed> placed;
    std::vector<Parked> refused;
    {
        std::lock_guard hold(lobby_lock);
        refused = lobby->expire(std::chrono::steady_clock::now());
        // The first in turn may be from an address that may not take another's place while one
        // with fewer connections may: the first few are asked, and after each placing the turn
        // is asked again from the start.
        for (bool again = true; again;) {
            again = false;
            for (std::uint64_t id : lobby->next(4, std::chrono::steady_clock::now())) {
                const Parked& next = lobby->at(id);
                std::size_t loop = next_loop++ % loops.size();
                auto handle = std::make_shared<ConnectionTable::Handle>(*loops[loop], next.fd);
                auto admission = table->admit(next.client, handle, lobby->waiting_from(next.client) - 1,
                                              lobby->weight_of(next.client, std::chrono::steady_clock::now()));
                close_evicted(admission.evicted);
                if (admission.verdict == ConnectionTable::Verdict::server_full) {
                    // With nothing waiting on its client, no place can be made for anyone.
                    if (!admission.others_waiting) break;
                    continue;
                }
                bool admitted = admission.verdict == ConnectionTable::Verdict::admitted;
                Parked connection = lobby->take(id, admitted);
                if (admitted) placed.push_back({std::move(connection), loop, admission.id, std::move(handle)});
                else refused.push_back(std::move(connection));
                again = true;
                break;
            }
        }
        parked = lobby->size();
    }
    for (auto& r : refused) refuse(r.fd, protocol_of(r.family), next_loop++ % loops.size());
    for (auto& p : placed)
        start_session(p.connection.fd, protocol_of(p.connection.family), p.loop, std::move(p.connection.remote),
                      std::move(p.connection.client), p.id, std::move(p.handle));
}

void Server::Impl::place_soon() {
    if (parked.load() == 0 || stopping) return;
    // One request stands for every place freed before it runs.
    if (place_due.exchange(true)) return;
    asio::post(io, [this] {
        place_due = false;
        place_parked();
    });
}

// Places come free as sessions end, which places the waiting then; this also refuses those that
// waited too long, and places them where a connection has come to wait on its client since.
awaitable<void> Server::Impl::lobby_loop() {
    asio::steady_timer tick(io);
    while (!stopping) {
        tick.expires_after(std::chrono::milliseconds(100));
        co_await tick.async_wait(use_tuple);
        if (stopping) co_return;
        place_parked();
    }
}

// Each connection is handed to the I/O loop it will live on, in turn, once the table has made room
// for it. While others wait in the lobby, it waits there too, in its address's turn.
void Server::Impl::take(int fd, const tcp::endpoint& peer) {
    ++sockets;
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    std::string client = address_key(address);
    std::uint64_t weight = 0;
    {
        std::lock_guard hold(lobby_lock);
        weight = lobby->note(client, std::chrono::steady_clock::now());
    }
    if (parked.load() == 0) {
        std::size_t loop = next_loop++ % loops.size();
        auto handle = std::make_shared<ConnectionTable::Handle>(*loops[loop], fd);
        auto admission = table->admit(client, handle, 0, weight);
        close_evicted(admission.evicted);
        if (admission.verdict == ConnectionTable::Verdict::admitted) {
            start_session(fd, peer.protocol(), loop, address.to_string(), std::move(client), admission.id,
                          std::move(handle));
            return;
        }
        if (admission.verdict == ConnectionTable::Verdict::address_full) {
            refuse(fd, peer.protocol(), loop);
            return;
        }
    }
    // Placed by the caller once the connections waiting to be accepted are taken.
    park(Parked{.fd = fd, .family = peer.protocol().family(), .remote = address.to_string(),
                .client = std::move(client), .since = std::chrono::steady_clock::now()});
}

}  // namespace web
