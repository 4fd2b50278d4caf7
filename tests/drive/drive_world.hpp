// The real account service on a free port, an application state in a temporary folder, a signed
// in session and the drive's commands, called as the page calls them. Events are recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/session.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "service/service_harness.hpp"
#include "support/wait.hpp"

namespace mirvane_lib {
void register_drive_commands(CommandTable& table);
}

namespace drive_test {

using namespace mirvane_lib;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct Event {
    std::string name;
    Json payload;
};

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that no run of a pattern could fake: a seeded random fill.
inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

class DriveWorld {
public:
    explicit DriveWorld(std::vector<std::string> service_args = {}) : svc(std::move(service_args)) {
        for (const auto* d : {&data_dir, &cache_dir, &projects_dir}) fs::create_directories(*d);
        state->data_dir = data_dir;
        state->cache_dir = cache_dir;
        state->projects_dir = projects_dir;
        for (const auto* d : {&data_dir, &cache_dir, &projects_dir}) scope_add_root(state->scope, fs::canonical(*d));
        state->signin_state = std::make_shared<auth::SignInState>();
        auth::init_sign_in_state(*state->signin_state, svc.base(), data_dir);
        register_drive_commands(table);
        services.managed.state = state;
        services.runtime = &runtime;
        services.emit = [this](std::string_view name, Json payload) {
            std::function<void(const Json&)> hook;
            {
                std::lock_guard hold(events_lock_);
                events_.push_back({std::string(name), payload});
                hook = on_event;
            }
            if (hook) hook(payload);
        };
    }

    // Signs a new user in through the service's browser flow and hands the session its access
    // token. No refresh token is kept, so no keyring is needed.
    std::string sign_in(const std::string& email = "drive@example.com") {
        auto tokens = service_test::drive_tokens(svc, email);
        std::string access = tokens["access_token"];
        auth::TokenResponse response{.access_token = access, .refresh_token = {}, .id_token = {}, .expires_in = 3600};
        EXPECT_TRUE(auth::store_tokens(*state->signin_state, response).ok());
        return access;
    }

    Answer call(const std::string& command, nlohmann::json args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = std::move(args), .headers = {}, .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        if (!dispatch(table, services, std::move(inv))) {
            ADD_FAILURE() << "no command " << command;
            return TextAnswer{"no such command"};
        }
        if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer in time";
            std::abort();  // the task still refers to this world
        }
        return future.get();
    }

    std::vector<Event> events() {
        std::lock_guard hold(events_lock_);
        return events_;
    }
    void clear_events() {
        std::lock_guard hold(events_lock_);
        events_.clear();
    }
    // Runs on the transfer's own thread after an event is recorded.
    void set_event_hook(std::function<void(const Json&)> hook) {
        std::lock_guard hold(events_lock_);
        on_event = std::move(hook);
    }

    // How many drive requests the service's log shows once it holds at least `n`: the service
    // writes a request's line after it has answered, so the last line can come a moment after the
    // program has its answer.
    int drive_requests_reaching(int n) const {
        int seen = drive_requests();
        if (seen < n)
            (void)test_support::wait_until([&] { return (seen = drive_requests()) >= n; },
                                           std::to_string(n) + " drive requests in the service's log");
        return seen;
    }

    // How many drive requests reached the service so far.
    int drive_requests() const {
        std::string log = svc.log();
        int count = 0;
        for (auto at = log.find("/api/apps/v1/drive/"); at != std::string::npos; at = log.find("/api/apps/v1/drive/", at + 1))
            ++count;
        return count;
    }

    service_test::RunningService svc;
    test_support::TempFolder root;
    std::string data_dir = root / "data";
    std::string cache_dir = root / "cache";
    std::string projects_dir = root / "projects";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    CommandTable table;
    Services services;

private:
    std::mutex events_lock_;
    std::vector<Event> events_;
    std::function<void(const Json&)> on_event;

public:
    Runtime runtime{2, 2, 2};  // last, so it stops first
};

// The JSON of a successful answer; a test failure and null otherwise.
inline Json ok(const Answer& a) {
    if (const auto* j = std::get_if<JsonAnswer>(&a)) return j->value;
    if (const auto* e = std::get_if<AppError>(&a))
        ADD_FAILURE() << "failed: " << error_code(*e) << " " << error_message(*e);
    else if (const auto* t = std::get_if<TextAnswer>(&a))
        ADD_FAILURE() << "failed: " << t->text;
    return nullptr;
}

// "code: message" of a failed answer, or "ok" when it succeeded.
inline std::string failure(const Answer& a) {
    if (const auto* e = std::get_if<AppError>(&a)) return std::string(error_code(*e)) + ": " + error_message(*e);
    if (const auto* t = std::get_if<TextAnswer>(&a)) return "text: " + t->text;
    return "ok";
}

}  // namespace drive_test
