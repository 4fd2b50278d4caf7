// Accepting connections and running the server: the listening socket, the accept loop that hands
// each connection to admission, and run's set-up of the pools, the caps and the threads.
#include "server/server_impl.hpp"

namespace web {

namespace {
// Threads for the handlers of large bodies (see Limits::large_bodies).
constexpr std::size_t kLargeBodyWorkers = 4;
// Threads that answer refused connections for the accepting thread (see Impl::refusals).
constexpr std::size_t kRefusers = 2;
// Connections open at once unless --max-connections says otherwise.
constexpr std::size_t kMostConnections = 8192;
// Connections at work at once (see ConnectionCaps::active): each I/O loop then has at most a few
// hundred to serve in turn, so that a request's trips through its loop take milliseconds however
// many wait in the lobby.
constexpr std::size_t kMostActive = 2048;
// Connections that may wait in the lobby for a place, descriptors allowing. Each holds only its
// socket; enough of them keep a crowd that reopens whatever is closed out of the kernel's queue,
// where a real client's connection would wait behind it or be dropped.
constexpr std::size_t kMostParked = 16384;
// What may wait for the handlers' workers: requests are small, and a crowd's wait behind its own,
// so the caps only bound the memory they hold; one that waits 10 s is answered 503.
constexpr FairCaps kWorkerQueue{
    .jobs = 8192, .bytes = 32 * 1024 * 1024, .jobs_per_address = 512, .wait = std::chrono::seconds(10)};
// What may wait for a password check: each takes a tenth of a second of one of a few threads, so
// an address may have a few waiting (one person signing in needs one) and all of them together no
// more than the threads get through in a few seconds.
constexpr FairCaps kPasswordQueue{
    .jobs = 128, .bytes = 4 * 1024 * 1024, .jobs_per_address = 8, .wait = std::chrono::seconds(8)};
// What may wait for a call to another server (a stock search waits up to 15 s on its library): a
// crowd of searches waits behind its own and is told to come back once its turn is far off, rather
// than holding every place while it waits.
constexpr FairCaps kOutboundQueue{
    .jobs = 256, .bytes = 4 * 1024 * 1024, .jobs_per_address = 16, .wait = std::chrono::seconds(10)};
// What may wait for a metadata fetch's pool, beside the fetches' own count.
constexpr FairCaps kFetchQueue{
    .jobs = 64, .bytes = 2 * 1024 * 1024, .jobs_per_address = 8, .wait = std::chrono::seconds(10)};
// What may wait for the handlers of large bodies: the bodies' budget bounds their bytes already.
constexpr FairCaps kLargeBodyQueue{
    .jobs = 64, .bytes = 64 * 1024 * 1024, .jobs_per_address = 16, .wait = std::chrono::seconds(10)};
}  // namespace

std::chrono::milliseconds Server::Impl::accept_waiting() {
    // Every connection already waiting is taken now rather than one per wake-up, so that a valid
    // request never waits in the kernel's queue behind a crowd of hostile ones. What has to wait
    // for a place is placed every so many connections taken, and once all are: each in its turn.
    constexpr int kPlaceEvery = 64;
    int taken = 0;
    struct PlaceAfter {
        Impl& impl;
        ~PlaceAfter() { impl.place_parked(); }
    } place_after{*this};
    for (;;) {
        if (sockets >= socket_ceiling) return std::chrono::milliseconds(1);
        if (++taken % kPlaceEvery == 0) place_parked();
        tcp::endpoint peer;
        socklen_t length = static_cast<socklen_t>(peer.capacity());
        int fd = ::accept4(acceptor->native_handle(), peer.data(), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer.resize(length);
            take(fd, peer);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || stopping) return std::chrono::milliseconds(0);
        // The caps keep the connections below the descriptor limit, but files and outbound
        // fetches can still use up the rest: then the connection that has said least for longest
        // is closed and the accept tried again as soon as its loop has closed it. Otherwise (every
        // connection busy, or a passing fault) wait a moment rather than spin.
        auto victim = errno == EMFILE || errno == ENFILE ? table->evict_one() : nullptr;
        if (victim) close_evicted({victim});
        return victim ? std::chrono::milliseconds(1) : std::chrono::milliseconds(50);
    }
}

awaitable<void> Server::Impl::accept_loop() {
    acceptor->non_blocking(true);
    for (;;) {
        auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, use_tuple);
        if (ec == asio::error::operation_aborted || stopping) co_return;
        auto pause = ec ? std::chrono::milliseconds(50) : accept_waiting();
        if (stopping) co_return;
        if (pause.count() > 0) {
            asio::steady_timer wait(io, pause);
            co_await wait.async_wait(use_tuple);
        }
    }
}

int Server::bind(const std::string& host, int port) {
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
        tcp::resolver resolver(impl_->io);
        auto found = resolver.resolve(host, std::to_string(port), ec);
        if (ec || found.empty()) return -1;
        address = found.begin()->endpoint().address();
    }
    tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
    auto& acceptor = impl_->acceptor.emplace(impl_->io);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return -1;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return -1;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return -1;
    return acceptor.local_endpoint().port();
}

bool Server::run(std::size_t workers, std::size_t outbound_workers, std::size_t fetch_workers,
                 std::size_t password_workers) {
    auto& s = *impl_;
    if (!s.acceptor) return false;
    s.workers.emplace(workers, kWorkerQueue);
    s.passwords.emplace(password_workers, kPasswordQueue);
    s.outbound.emplace(outbound_workers, kOutboundQueue);
    s.fetches.emplace(fetch_workers, kFetchQueue);
    s.large.emplace(kLargeBodyWorkers, kLargeBodyQueue);
    {
        rlimit files{};
        std::size_t descriptors = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0)
            descriptors = files.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(files.rlim_cur);
        std::size_t room = connection_cap(descriptors, workers + outbound_workers + fetch_workers + password_workers +
                                                          kLargeBodyWorkers);
        std::size_t total = room;
        // Each connection costs the service some 20 KiB while its request is read and answered:
        // however many descriptors there are, the connections a crowd can hold stay within what
        // the service may take in memory, unless the operator asks for more.
        total = std::min(total, s.limits.connections > 0 ? s.limits.connections : kMostConnections);
        std::size_t per_address = s.limits.connections_per_address > 0 ? std::min(total, s.limits.connections_per_address)
                                                                        : address_cap(total);
        std::size_t active = std::min(total, kMostActive);
        s.table.emplace(ConnectionCaps{.total = total, .per_address = per_address, .active = active},
                        [](const ConnectionTable::Handle* h) { return h != nullptr && bytes_waiting(h->fd); });
        // What the descriptors leave beyond the connections at work may wait in the lobby, as long
        // as the connections resting leave room for them.
        std::size_t lobby = room > active ? std::min(room - active, kMostParked) : 0;
        s.lobby.emplace(LobbyCaps{.total = lobby, .per_address = per_address, .wait = s.limits.head_time});
        s.room = std::max(room, total);
        s.socket_ceiling = s.room + s.room / 16 + 16;
    }
    // Each loop makes its event queue now, while descriptors are plenty, rather than with its
    // first connection, when a crowd may have taken them all.
    for (auto& loop : s.loops) tcp::socket warm(*loop);
    std::vector<std::thread> loop_threads;
    for (auto& loop : s.loops)
        loop_threads.emplace_back([&loop] {
            auto busy = asio::make_work_guard(*loop);
            loop->run();
        });
    // The threads that answer refusals start while stops are still blocked, so that only this
    // thread takes them.
    std::vector<std::thread> refusers;
    for (std::size_t i = 0; i < kRefusers; ++i) refusers.emplace_back([&s] { s.answer_refusals(); });
    asio::signal_set signals(s.io, SIGINT, SIGTERM);
    bool signalled = false;
    signals.async_wait([&s, &signalled](const error_code& ec, int) {
        if (ec) return;
        signalled = true;
        s.stopping = true;
        // The I/O loops stop first, so that whatever the stop below wakes (held polls answered
        // as the relay closes) is never answered: a stopping server leaves them unanswered.
        for (auto& loop : s.loops) loop->stop();
        error_code ignored;
        s.acceptor->close(ignored);
        s.io.stop();
    });
    // Stops may have been held blocked until now (the workers above keep them blocked).
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    asio::co_spawn(s.io, s.accept_loop(), asio::detached);
    asio::co_spawn(s.io, s.lobby_loop(), asio::detached);
    s.io.run();
    s.stopping = true;
    {
        // What still waits is answered before the threads end.
        std::lock_guard hold(s.refusals_lock);
        s.refusals_stop = true;
        s.refusals_ready.notify_all();
    }
    for (auto& thread : refusers) thread.join();
    for (auto& loop : s.loops) loop->stop();
    for (auto& thread : loop_threads) thread.join();
    for (const auto& waiting : s.lobby->drain()) ::close(waiting.fd);
    if (signalled && s.stop) s.stop();
    s.workers->join();
    s.passwords->join();
    s.outbound->join();
    s.fetches->join();
    s.large->join();
    return true;
}

}  // namespace web
