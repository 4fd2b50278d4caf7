// A held answer: it waits on its connection's I/O thread, costing no worker, for its signal, its
// time or its connection making room.
#include "server/server_impl.hpp"

namespace web {

awaitable<void> Server::Impl::hold_answer(std::shared_ptr<Hold> hold, std::size_t loop, ConnectionTable::Id id,
                                          ConnectionTable::Handle& handle, [[maybe_unused]] const Request& req,
                                          Response& res) {
    // A held answer waits here, on its I/O thread, costing no worker. One that may end early
    // waits on its client as an idle connection does: when it is picked to make room, it is
    // answered now, as when its time is up, and the client asks again.
    asio::steady_timer timer(*loops[loop]);
    auto deadline = std::chrono::steady_clock::now() + hold->limit;
    auto& waiting = hold->signal.state->waiting[loop];
    handle.answering = true;
    table->rest(id, true);
#ifdef MIRVANE_TEST_SEAMS
    if (limits.note_holds) std::fprintf(stderr, "mirvane-service: holding %s\n", loggable(req.path).c_str());
#endif
    if (hold->yields) {
        handle.hold_timer = &timer;
        (void)table->advance(id, Stage::held);
    }
    for (;;) {
        bool timed_out = std::chrono::steady_clock::now() >= deadline || handle.evicted;
        bool ready = false;
        call([&] { ready = hold->ready(res, timed_out); }, res);
        if (ready || timed_out || res.status >= 500) break;
        auto wake = deadline;
        if (hold->every > std::chrono::steady_clock::duration::zero())
            wake = std::min(deadline, std::chrono::steady_clock::now() + hold->every);
        timer.expires_at(wake);
        waiting.push_back(&timer);
        co_await timer.async_wait(use_tuple);
        std::erase(waiting, &timer);
    }
    handle.hold_timer = nullptr;
    table->rest(id, false);
    // Its answer is written whole, whether it made room or not.
    (void)table->advance(id, Stage::busy);
}

}  // namespace web
