// What the control tests share: an application with its own data and projects folders, a control
// state, the page's side played by the test (events collected, answers sent through the command
// table), raw HTTP exchanges with a real server on 127.0.0.1, and calls run with a time-out.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "control/call.hpp"
#include "control/server.hpp"
#include "control/state.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"
#include "support/temp_folder.hpp"

namespace control_tests {

using json = nlohmann::json;
using asio::ip::tcp;

struct Reply {
    std::string raw;
    std::string head;
    std::string body;
    std::string status() const { return head.size() < 9 ? "" : head.substr(9, head.find("\r\n") - 9); }
    json body_json() const { return json::parse(body, nullptr, false); }
};

// One raw exchange over a fresh connection; the reply is read to the server's close. Reads give up
// after `seconds`, so a server that never answers fails the test instead of hanging it.
inline Reply http_exchange(std::uint16_t port, const std::string& request, bool half_close = true, int seconds = 30) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{seconds, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::error_code ec;
    asio::write(s, asio::buffer(request), ec);
    if (half_close) s.shutdown(tcp::socket::shutdown_send, ec);
    std::string all;
    char buf[65536];
    for (;;) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        all.append(buf, n);
        if (ec) break;
    }
    Reply r;
    r.raw = all;
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.head = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
    return r;
}

struct World {
    test_support::TempFolder root;
    std::shared_ptr<mirvane_lib::AppState> state = std::make_shared<mirvane_lib::AppState>();
    std::shared_ptr<mirvane_lib::control::ControlState> control = std::make_shared<mirvane_lib::control::ControlState>();
    mirvane_lib::CommandTable table = mirvane_lib::build_command_table();
    mirvane_lib::Services app;
    // Declared after the services, so that its threads have stopped before they go.
    mirvane_lib::Runtime runtime{2, 2, 2};

    std::mutex events_lock;
    std::condition_variable events_changed;
    std::vector<json> calls;  // payloads of "control-call", in order

    World() {
        state->data_dir = root / "data";
        state->cache_dir = root / "cache";
        state->projects_dir = root / "projects";
        for (const auto& folder : {state->data_dir, state->cache_dir, state->projects_dir}) {
            std::filesystem::create_directories(folder);
            mirvane_lib::scope_add_root(state->scope, folder);
        }
        app.managed.state = state;
        app.managed.control = control;
        app.runtime = &runtime;
        app.emit = [this](std::string_view name, nlohmann::ordered_json payload) {
            if (name != "control-call") return;
            std::lock_guard lock(events_lock);
            calls.push_back(json::parse(payload.dump()));
            events_changed.notify_all();
        };
    }
    ~World() { runtime.stop(); }

    // The `n`-th call the page was sent (from 0), waiting for it at most 30 s; null if none came.
    json call_sent(std::size_t n) {
        std::unique_lock lock(events_lock);
        events_changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() > n; });
        return calls.size() > n ? calls[n] : json();
    }
    std::size_t calls_sent() {
        std::lock_guard lock(events_lock);
        return calls.size();
    }

    // Runs a command as the page would; the answer as JSON (a refusal of the arguments as its text).
    json command(const std::string& name, json args) {
        auto promise = std::make_shared<std::promise<json>>();
        auto future = promise->get_future();
        mirvane_lib::Invocation inv{.command = name, .body = std::move(args), .headers = {}, .repeated_keys = {},
                                    .window = {}, .respond = [promise](mirvane_lib::Answer a) {
                                        json out;
                                        if (auto* j = std::get_if<mirvane_lib::JsonAnswer>(&a)) out = json::parse(j->value.dump());
                                        else if (auto* t = std::get_if<mirvane_lib::TextAnswer>(&a)) out = t->text;
                                        else out = "unexpected answer";
                                        promise->set_value(std::move(out));
                                    }};
        EXPECT_TRUE(mirvane_lib::dispatch(table, app, std::move(inv)));
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "timed out";
        return future.get();
    }

    // Starts control_call_method on the runtime; the future holds what it returns.
    std::future<json> start_call(json request, bool from_relay = false) {
        auto promise = std::make_shared<std::promise<json>>();
        auto future = promise->get_future();
        asio::co_spawn(runtime.io(), mirvane_lib::control::control_call_method(app, *control, std::move(request), from_relay),
                       [promise](std::exception_ptr error, json value) {
                           if (error) promise->set_exception(error);
                           else promise->set_value(std::move(value));
                       });
        return future;
    }
    static json finish(std::future<json>& call) {
        if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "timed out";
        return call.get();
    }
    json call_now(json request, bool from_relay = false) {
        auto call = start_call(std::move(request), from_relay);
        return finish(call);
    }

    std::size_t pending() {
        std::lock_guard lock(control->pending_lock);
        return control->pending.size();
    }
};

inline json refusal(const std::string& sentence) { return {{"error", sentence}, {"ok", false}}; }

}  // namespace control_tests
