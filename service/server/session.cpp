// A connection's session: reading its head and body within their limits and the floor rate,
// waiting for its pools, holding its answer open and writing it.
#include "server/server_impl.hpp"

#include "server/spool.hpp"

namespace web {

namespace {
bool is_known_method(const std::string& m) {
    return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "DELETE" || m == "OPTIONS" ||
           m == "PATCH" || m == "PRI";
}

// Fills the request from its parsed head: 0, or the status it is refused with (431 past
// `header_count` fields, 400 for a method the server does not know).
int take_head(const http::request<http::empty_body>& message, std::size_t header_count, Request& req) {
    std::size_t count = 0;
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (++count > header_count) return 431;
        req.headers.emplace(std::string(it->name_string()), std::string(it->value()));
    }
    req.method = std::string(message.method_string());
    req.target = std::string(message.target());
    req.path = decode_url(req.target.substr(0, req.target.find('?')), false);
    return is_known_method(req.method) ? 0 : 400;
}

// A body whose chunk framing the parser could not follow, as opposed to a connection that ended or
// stalled: the client is told so before the connection closes.
bool broken_framing(const error_code& ec) {
    static const auto& parse_errors = http::make_error_code(http::error::bad_chunk).category();
    return ec.category() == parse_errors && ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_more && ec != http::error::need_buffer;
}

// A body whose client ended its sending side before all of it had come. Such a client may still
// read (as one that shuts its side once it has sent its request does), so it is told so, as a head
// cut short is; one that reset or went silent is not, as no one would read it. What the read ended
// with is judged before the floor rate's deadline: one that passed just as the client's end
// arrived cut nothing short. A body's read never ends with end_of_stream: Beast gives that only
// to a parser that has had no byte yet, and a body's parser has had its head.
bool ended_early(const error_code& ec) { return ec == http::error::partial_message; }
constexpr const char* kEndedEarly =
    R"({"error":"bad_request","error_description":"The connection ended before the whole body had come."})";

}  // namespace

awaitable<void> Server::Impl::session(tcp::socket socket, std::size_t loop, std::string remote_addr, std::string client,
                                      ConnectionTable::Id id, std::shared_ptr<ConnectionTable::Handle> handle) {
    SocketCount counted{sockets};
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    // The table may close this stream (on this thread) to make room, until the session ends.
    handle->stream = &stream;
    // The session leaves the table before its socket closes, whether it closes the socket itself
    // or the stream does as it goes: the table may ask the descriptor whether a request has
    // arrived for as long as the connection is in it, and once closed, its number may already be
    // another connection's.
    struct Leave {
        Impl& impl;
        ConnectionTable::Id id;
        ConnectionTable::Handle& handle;
        bool gone = false;
        void now() {
            if (gone) return;
            gone = true;
            handle.stream = nullptr;
            handle.unwatch();
            if (handle.evicted) return;
            impl.table->leave(id);
            // Its place goes to a connection that waits for one.
            impl.place_soon();
        }
        ~Leave() { now(); }
    } leave{*this, id, *handle};
    // A connection that made room before its first bytes were read, or while they were, is told to
    // come back when they have come: a request that has arrived is never closed unanswered. One
    // whose socket the table had closed already is left alone: its descriptor's number may be
    // another connection's by now.
    auto turned_away = [&] {
        auto& socket = stream.socket();
        if (!socket.is_open() || handle->replying) return;
        if (handle->heard || bytes_waiting(socket.native_handle())) tell_busy(socket.native_handle());
    };
    if (handle->evicted) {
        turned_away();
        co_return;
    }
#ifdef MIRVANE_TEST_SEAMS
    const bool deadline_first = limits.body_late_as_read_ends && late_sessions++ % 2 == 1;
#endif
    Request req;
    req.remote_addr = std::move(remote_addr);
    req.client = std::move(client);
    // The head must arrive whole within the head time and fit its limit; nothing of it is kept
    // beyond the limit, however long a line the client sends.
    beast::flat_buffer buffer(limits.head_bytes + 4096);
    http::request_parser<http::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(limits.head_bytes));
    // Beast would refuse a declared length above its own 1 MiB default while reading the head;
    // bodies are judged below, by route, once the head is whole.
    head.body_limit(boost::none);
    head.eager(false);
    stream.expires_after(limits.head_time);
    // The first bytes are awaited apart from the rest of the head, so that the table knows which
    // connections have said nothing at all: those give way first when the server is full. A
    // connection evicted while its bytes were arriving ends here, unanswered.
    auto [head_ec, first] = co_await stream.async_read_some(buffer.prepare(512), use_tuple);
    buffer.commit(first);
    if (first > 0) handle->heard = true;
    if (!head_ec) {
        if (!table->advance(id, Stage::head)) {
            turned_away();
            co_return;
        }
        // Most requests arrive whole with their first bytes: their head is parsed here, without
        // another trip through the loop's queue of ready work, which a crowd may make long.
        error_code parsed;
        std::size_t used = head.put(buffer.data(), parsed);
        buffer.consume(used);
        if (parsed == http::error::need_more) parsed = {};
        if (!parsed && !head.is_header_done()) {
            auto [ec, n] = co_await http::async_read_header(stream, buffer, head, use_tuple);
            parsed = ec;
        }
        head_ec = parsed;
    }
    // Whole or refused, the head is done with. A request with a body still waits on its client
    // until the body is in, and gives way as a head does (the table's peeks need it open while it
    // may be picked); any other is answered from here and never given way.
    bool body_coming = !head_ec && (head.chunked() || head.content_length().value_or(0) > 0);
    if (!table->advance(id, body_coming ? Stage::body : Stage::busy)) {
        turned_away();
        co_return;
    }
    // Once the body is in, the request is handled and never given way.
    auto handling = [&] {
        if (table->advance(id, Stage::busy)) return true;
        turned_away();
        return false;
    };
    Response res;
    bool head_only = false;
    bool body_unread = false;
    auto finish = [&]() -> awaitable<void> {
        // Logged as the answer goes out, not after: a stop that comes the moment the client has
        // its answer ends the I/O threads before this coroutine would run again. An answer whose
        // handler set no status (a streamed one) goes out as 200, and is logged so.
        if (res.status == -1) res.status = 200;
        handle->replying = true;
        if (log) log(req, res);
        // A streamed answer that waits for its client to take more waits on its client as a body
        // does, and may be picked to make room as one is.
        bool written = co_await write_answer(stream, req, res, head_only, limits.idle_time, [&](bool on_client) {
            return table->advance(id, on_client ? Stage::body : Stage::busy);
        });
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (written && body_unread) {
            // Read and drop what the client still sends, briefly, then close.
            std::size_t drained = 0;
            char sink[16384];
            stream.expires_after(kDrainTime);
            while (drained < kDrainBytes) {
                auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
                if (ec) break;
                drained += n;
            }
        }
        leave.now();
        stream.socket().close(ignored);
    };
    // Reads the next piece of a body that must keep up the floor rate after the grace time (a body
    // of N bytes has body_grace + N / body_rate from `start`), with no pause longer than the idle
    // time. A body that falls below the rate is cut short without closing the connection, so that
    // it can be told 408; a pause past the idle time closes it.
    // The deadline's handler owns what it touches: it may run after the read it watched has
    // ended (the read and the deadline in the same turn of the loop, when cancelling the timer
    // stops nothing), by which time the session may have moved on or be gone. It reaches the
    // socket only while that very read is still pending.
    struct FloorWatch {
        tcp::socket* socket = nullptr;  // while a read is watched; touched on this loop only
        std::uint64_t piece = 0;
        bool too_slow = false;
    };
    auto watch = std::make_shared<FloorWatch>();
    asio::steady_timer floor(*loops[loop]);
    auto read_piece = [&](auto& parser, std::size_t received,
                          std::chrono::steady_clock::time_point start) -> awaitable<error_code> {
        auto earned = std::chrono::milliseconds((received + 1) * 1000 / std::max<std::size_t>(limits.body_rate, 1));
        auto floor_at = start + limits.body_grace + earned;
        auto idle_at = std::chrono::steady_clock::now() + limits.idle_time;
        watch->too_slow = false;
        std::uint64_t number = ++watch->piece;
#ifdef MIRVANE_TEST_SEAMS
        if (limits.body_late_as_read_ends) floor_at = std::chrono::steady_clock::now();
#endif
        if (floor_at < idle_at) {
            stream.expires_never();
            watch->socket = &stream.socket();
            floor.expires_at(floor_at);
            floor.async_wait([watch, number](const error_code& ec) {
                if (ec || number != watch->piece || watch->socket == nullptr) return;
                watch->too_slow = true;
                error_code ignored;
                watch->socket->cancel(ignored);
            });
        } else {
            stream.expires_at(idle_at);
        }
#ifdef MIRVANE_TEST_SEAMS
        if (limits.body_late_as_read_ends) {
            // The loop waits here until the client's bytes or its end are there and the deadline
            // has passed, so that the loop's next turn finds the read and the timer both ready.
            pollfd ready{stream.socket().native_handle(), POLLIN | POLLRDHUP, 0};
            (void)::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limits.head_time).count()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The deadline, already passed, is handled in a turn of the loop to come.
            while (deadline_first && watch->socket != nullptr && !watch->too_slow)
                co_await asio::post(stream.get_executor(), use_tuple);
        }
#endif
        auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
        watch->socket = nullptr;
        floor.cancel();
        co_return watch->too_slow && ec == asio::error::operation_aborted ? error_code(beast::error::timeout) : ec;
    };
    // An answer of the server's own, never kept by a cache: `status` with an error as JSON, and
    // when the client may try again, after how many seconds.
    auto answer_error = [&](int status, const char* json, const char* retry_after = nullptr) -> awaitable<void> {
        res = Response{};
        res.status = status;
        if (retry_after != nullptr) res.set_header("retry-after", retry_after);
        res.set_header("cache-control", "no-store");
        res.set_content(json, "application/json");
        co_await finish();
    };
    static constexpr const char* kBusy = R"({"error":"busy","error_description":"The server is busy. Try again in a moment."})";
    // A request that its pool could not take, or that waited there too long, is told to come back.
    // One whose client has gone (its connection reset) is closed unanswered: no one would read it.
    auto answer_busy = [&](FairPool::Outcome outcome) -> awaitable<void> {
        if (outcome == FairPool::Outcome::gone) {
            error_code ignored;
            leave.now();
            stream.socket().close(ignored);
            co_return;
        }
        bool own = outcome == FairPool::Outcome::address_full;
        co_await answer_error(own ? 429 : 503, kBusy, own ? "2" : "5");
    };
    // What the request no longer needs once its head and body are in: a request waiting for a
    // worker holds only what it has read.
    auto give_back = [&] {
        buffer.clear();
        buffer.shrink_to_fit();
        head.get() = http::request<http::empty_body>{};
    };
    // A body below the floor rate is told so, and what the client still sends is read for a moment
    // so that it reads the answer rather than a reset.
    auto answer_too_slow = [&]() -> awaitable<void> {
        body_unread = true;
        co_await answer_error(408, R"({"error":"too_slow","error_description":"The request's body came too slowly."})");
    };
    auto answer_status = [&](int status) -> awaitable<void> {
        handle->replying = true;
        res = Response{};
        res.status = status;
        error_code ignored;
        stream.expires_after(limits.idle_time);
        std::string line = "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(line), use_tuple);
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        leave.now();
        stream.socket().close(ignored);
    };
    if (head_ec) {
        if (head_ec == http::error::header_limit || head_ec == http::error::buffer_overflow) {
            co_await answer_status(431);
        } else if (head_ec != beast::error::timeout && head_ec != http::error::end_of_stream &&
                   head_ec != asio::error::eof && head_ec != asio::error::connection_reset &&
                   head_ec != asio::error::operation_aborted) {
            co_await answer_status(400);
        }
        co_return;
    }
    if (int refused = take_head(head.get(), limits.header_count, req); refused != 0) {
        co_await answer_status(refused);
        co_return;
    }
    head_only = req.method == "HEAD";
    const Route* route = find_route(req);
    bool chunked = head.chunked() || req.has_header("transfer-encoding");
    std::uint64_t length = head.content_length().value_or(0);
    bool has_body = chunked || length > 0;
    bool wants_continue = beast::iequals(req.get_header_value("expect"), "100-continue");
    auto send_continue = [&]() -> awaitable<bool> {
        static const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.expires_after(limits.idle_time);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(line), use_tuple);
        co_return !ec;
    };
    // A head check runs on the route's pool before any of the body is read; a refusal (the
    // check's, or its pool's) is answered with the body unread. False once answered.
    auto head_passes = [&](const HeadCheck& check) -> awaitable<bool> {
        bool passed = false;
        auto outcome = co_await check_head(*route, check, req, res, handle, passed);
        if (passed) co_return true;
        body_unread = has_body;
        if (outcome != FairPool::Outcome::ran) co_await answer_busy(outcome);
        else co_await finish();
        co_return false;
    };

    if (route != nullptr && route->upload) {
        // The head is judged (who asks, where, how large) before a byte of the body is read.
        if (!co_await head_passes(route->check)) co_return;
        if (wants_continue && !co_await send_continue()) co_return;
        http::request_parser<http::buffer_body> body(std::move(head));
        body.body_limit(boost::none);
        // The body is read here, in the I/O loop, to its end before any worker sees it. It must
        // keep up a floor rate after a grace time, so its deadline grows with what it declares
        // and with what has arrived, and no pause may outlast the idle time.
        Spool spool(limits.spool_dir);
        std::vector<char> piece(kPiece);
        auto start = std::chrono::steady_clock::now();
        bool over = false;
        while (!body.is_done()) {
            body.get().body().data = piece.data();
            body.get().body().size = piece.size();
            auto ec = co_await read_piece(body, spool.size, start);
            if (ec && ec != http::error::need_buffer) {
                if (ended_early(ec)) {
                    co_await answer_error(400, kEndedEarly);
                    co_return;
                }
                if (watch->too_slow) {
                    co_await answer_too_slow();
                    co_return;
                }
                if (broken_framing(ec)) {
                    body_unread = true;
                    co_await answer_error(400, R"({"error":"bad_request","error_description":"The body's chunk framing is broken."})");
                    co_return;
                }
                leave.now();
                stream.socket().close();
                co_return;
            }
            std::size_t got = piece.size() - body.get().body().size;
            if (!spool.append(piece.data(), got)) {
                body_unread = true;
                co_await answer_error(500, R"({"error":"server_error","error_description":"The server could not take that body."})");
                co_return;
            }
            if (spool.size > route->max_body) {
                // One byte past the limit is enough for the handler to refuse it as too large.
                over = true;
                break;
            }
        }
        if (!handling()) co_return;
        ContentReader reader = [&spool](const ContentReceiver& receive) { return spool.play(receive); };
        buffer.clear();
        buffer.shrink_to_fit();
        if (over) body_unread = true;
        auto handled = co_await on_worker(route->lane, req, handle, [&] { call([&] { route->upload(req, res, reader); }, res); });
        if (handled != FairPool::Outcome::ran) {
            co_await answer_busy(handled);
            co_return;
        }
        co_await finish();
        co_return;
    }

    // Every other body is small and read whole; its size is judged from the head first.
    std::size_t limit = limits.small_body;
    if (auto it = body_limits.find({req.method, req.path}); it != body_limits.end()) limit = it->second;
    if (chunked || length > limit) {
        body_unread = true;
        co_await answer_error(413, R"({"error":"too_big","error_description":"That request is too large."})");
        co_return;
    }
    if (route == nullptr) {
        res.status = 404;
        body_unread = has_body;
        co_await finish();
        co_return;
    }
    if (auto check = head_checks.find({req.method, req.path}); check != head_checks.end())
        if (!co_await head_passes(check->second)) co_return;
    // A large body waits, unread, for its share of the budget, and holds it until its handler is done.
    BudgetShare share{large_in_use};
    if (has_body && length > limits.small_body) {
        asio::steady_timer pause(*loops[loop]);
        auto give_up = std::chrono::steady_clock::now() + limits.idle_time;
        while (!take_large(length)) {
            if (std::chrono::steady_clock::now() >= give_up) {
                body_unread = true;
                co_await answer_error(503, kBusy, "5");
                co_return;
            }
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(use_tuple);
        }
        share.bytes = length;
    }
    if (has_body) {
        if (wants_continue && !co_await send_continue()) co_return;
        http::request_parser<http::string_body> full(std::move(head));
        full.body_limit(limit);
        // A body keeps up the same floor rate as an upload's, rather than having the idle time for
        // every piece: a crowd that sends whole heads and no bodies then holds its places for the
        // grace time only, even where no newcomer makes it give way.
        auto start = std::chrono::steady_clock::now();
        while (!full.is_done()) {
            auto ec = co_await read_piece(full, full.get().body().size(), start);
            if (ec) {
                if (ec == http::error::body_limit) co_await answer_status(413);
                else if (ended_early(ec)) co_await answer_error(400, kEndedEarly);
                else if (watch->too_slow) co_await answer_too_slow();
                co_return;
            }
        }
        req.body = std::move(full.get().body());
    }
    if (!handling()) co_return;
    give_back();
    auto outcome = co_await handle_request(*route, req, res, handle, share.bytes > 0);
    if (outcome != FairPool::Outcome::ran) {
        co_await answer_busy(outcome);
        co_return;
    }
    // The body is done with: a held answer below may wait minutes, holding nothing of it.
    std::string().swap(req.body);
    share.release();

    if (auto hold = res.hold) {
        res.hold.reset();
        co_await hold_answer(std::move(hold), loop, id, *handle, req, res);
    }
    co_await finish();
}

void Server::Impl::start_session(int fd, tcp protocol, std::size_t loop, std::string remote_addr, std::string client,
                                 ConnectionTable::Id id, std::shared_ptr<ConnectionTable::Handle> handle) {
    // The socket and its coroutine are made on their own loop's thread, not the accepting one: the
    // socket's registration with the loop and the coroutine's frames then cost that thread, whose
    // caches also free them, and the accepting thread keeps up with a crowd reopened as fast as it
    // is closed.
    asio::post(*loops[loop], [this, fd, protocol, loop, remote_addr = std::move(remote_addr), client = std::move(client),
                              id, handle = std::move(handle)]() mutable {
        tcp::socket socket(*loops[loop]);
        error_code ec;
        socket.assign(protocol, fd, ec);
        if (ec) {
            if (!handle->evicted) table->leave(id);
            ::close(fd);
            --sockets;
            if (!handle->evicted) place_soon();
            return;
        }
        asio::co_spawn(
            *loops[loop],
            [this, loop, s = std::move(socket), remote_addr = std::move(remote_addr), client = std::move(client), id,
             handle = std::move(handle)]() mutable -> awaitable<void> {
                try {
                    co_await session(std::move(s), loop, std::move(remote_addr), std::move(client), id,
                                     std::move(handle));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "mirvane-service: connection failed: %s\n", e.what());
                }
            },
            asio::detached);
    });
}
}  // namespace web
