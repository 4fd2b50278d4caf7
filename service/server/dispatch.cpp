// From a request to its answer: the route it takes, the pool its head check and handler run on,
// and the handler's later steps on other pools; nothing here reads or writes a socket.
#include "server/server_impl.hpp"

namespace web {

// The pattern is compiled once here, and find_route tries routes in the order they were added, so
// a narrow pattern must be added before a broader one that also matches its paths.
void Server::Impl::add(std::string method, const std::string& pattern, Handler handler, Lane lane) {
    routes.push_back(Route{.method = std::move(method), .pattern = std::regex(pattern), .handler = std::move(handler),
                           .upload = nullptr, .check = nullptr, .lane = lane});
}

// HEAD is looked up as GET while req.method keeps its value. The match results hold iterators into
// req.path, so the path must not change while a handler still reads req.matches.
const Route* Server::Impl::find_route(Request& req) const {
    std::string route_method = req.method == "HEAD" ? "GET" : req.method;
    for (const auto& r : routes)
        if (r.method == route_method && std::regex_match(req.path, req.matches, r.pattern)) return &r;
    return nullptr;
}

// Suspends the request's coroutine until the pool reports an outcome; fn has run only if that is
// `ran`.
awaitable<FairPool::Outcome> Server::Impl::on_worker(Lane lane, const Request& req,
                                                     const std::shared_ptr<ConnectionTable::Handle>& handle,
                                                     std::function<void()> fn, bool large_body) {
    // A large body overrides the lane: a password request with one goes to `large`, not
    // `passwords`.
    auto& pool = large_body               ? *large
                 : lane == Lane::password ? *passwords
                 : lane == Lane::outbound ? *outbound
                 : lane == Lane::fetch    ? *fetches
                                          : *workers;
    // What the waiting request holds, roughly: its head as kept and its body.
    std::size_t bytes = 1024 + req.target.size() + req.body.size();
    // With a 20-byte target, no body and one header of 4 + 9 bytes, this gives 1024 + 20 + 77 =
    // 1121.
    for (const auto& [name, value] : req.headers) bytes += name.size() + value.size() + 64;
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(FairPool::Outcome)>(
        [&](auto handler) {
            // The completion handler can only be moved, so a shared pointer lets the callback
            // below be copied.
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            pool.submit(
                req.client, bytes, std::move(fn),
                [waiting, executor](FairPool::Outcome outcome) {
                    // Posting resumes the coroutine on its own executor, not on the thread that
                    // reports the outcome.
                    asio::post(executor, [waiting, outcome]() mutable { (*waiting)(outcome); });
                },
                [handle] { return !handle->client_gone(); });
#ifdef MIRVANE_TEST_SEAMS
            if (limits.note_holds)
                std::fprintf(stderr, "mirvane-service: waiting for a worker %s\n", loggable(req.path).c_str());
#endif
        },
        asio::use_awaitable);
}

awaitable<FairPool::Outcome> Server::Impl::check_head(const Route& route, const HeadCheck& check, const Request& req,
                                                      Response& res,
                                                      const std::shared_ptr<ConnectionTable::Handle>& handle,
                                                      bool& passed) {
    // A check that throws leaves this at 100, so the status is tested too: without on_exception it
    // is 500, and the head fails.
    int verdict = 100;
    auto outcome = co_await on_worker(route.lane, req, handle, [&] { call([&] { verdict = check(req, res); }, res); });
    passed = outcome == FairPool::Outcome::ran && verdict == 100 && res.status < 400;
    // The handler starts from a fresh response, without anything the check wrote.
    if (passed) res = Response{};
    co_return outcome;
}

awaitable<FairPool::Outcome> Server::Impl::handle_request(const Route& route, const Request& req, Response& res,
                                                          const std::shared_ptr<ConnectionTable::Handle>& handle,
                                                          bool large_body) {
    auto outcome =
        co_await on_worker(route.lane, req, handle, [&] { call([&] { route.handler(req, res); }, res); }, large_body);
    // What the handler left for another pool runs there, the handler's worker already free.
    while (outcome == FairPool::Outcome::ran && res.next) {
        // Taken out and cleared before it runs, so the loop ends unless the step sets another.
        // Later steps go by next_lane alone, even after a large body.
        auto next = std::move(res.next);
        res.next = nullptr;
        outcome = co_await on_worker(res.next_lane, req, handle, [&] { call([&] { next(req, res); }, res); });
    }
    co_return outcome;
}

void Server::Impl::call(const std::function<void()>& fn, Response& res) {
    try {
        fn();
    } catch (...) {
        // Drops the half-built answer along with any next step it had set.
        res = Response{};
        if (on_exception) on_exception(res, std::current_exception());
        else res.status = 500;
    }
}

}  // namespace web
