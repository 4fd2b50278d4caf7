// Long waits do not stall file work: a dialog left open and network requests that hang hold no
// thread of the pool that saves and key-value files use.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "net/net.hpp"
#include "core/dialogs.hpp"
#include "support/stand_in_http.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

using namespace mirvane_lib;
using test_support::StandInHttp;
using test_support::TempFolder;

namespace {

// Dialogs that stay open until the test answers them all as cancelled.
struct OpenDialogs {
    // Guards waiting, since show may be called on a different thread from the one that counts or
    // cancels.
    std::mutex lock;
    std::vector<std::function<void(DialogAnswer)>> waiting;

    // The returned service keeps a pointer to this object, so this object must outlive its use.
    std::shared_ptr<DialogService> service() {
        auto s = std::make_shared<DialogService>();
        // Stores the callback and returns at once. The command stays unanswered until cancel_all
        // runs the callback, which is what an open dialog looks like to the dispatcher.
        s->show = [this](const FileDialogRequest&, std::function<void(DialogAnswer)> answer) {
            std::lock_guard guard(lock);
            waiting.push_back(std::move(answer));
        };
        s->close = [] {};
        return s;
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return waiting.size();
    }
    void cancel_all() {
        // The callbacks are moved out under the lock and run after it is released, so one that
        // came back into show or count would not deadlock on the mutex.
        std::vector<std::function<void(DialogAnswer)>> all;
        {
            std::lock_guard guard(lock);
            all.swap(waiting);
        }
        for (auto& a : all) a(std::nullopt);
    }
};

// Members are destroyed in reverse order, so the runtime goes before the services, the server and
// the dialogs that its work may still use.
struct World {
    TempFolder data;
    OpenDialogs dialogs;
    std::atomic<bool> release{false};
    StandInHttp server{[this](const std::string&, int fd, const std::atomic<bool>& stopping) {
        // A service that takes its time: nothing is answered until the test lets it.
        while (!release && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", "[]", "Content-Type: application/json\r\n"));
    }};
    CommandTable table = build_command_table();
    Services services;
    Runtime runtime{2};  // the program's own pool sizes; last, so it stops first
    std::vector<std::future<Answer>> pending;

    World() {
        // Sends requests for the real host to the local server's port; it has to be in place
        // before the first command starts.
        set_net_test_seam(NetTestSeam{.loopback_hosts = {{"api.fontsource.org", server.port()}}});
        auto state = std::make_shared<AppState>();
        state->data_dir = data.path();
        services.managed.state = state;
        services.runtime = &runtime;
        services.emit = [](std::string_view, nlohmann::ordered_json) {};
        services.shell.dialogs = dialogs.service();
    }
    ~World() {
        // Release and cancel come first, because the pending futures can only finish after them.
        // The waits are bounded, and the seam is cleared last so that late requests still go to
        // the local server.
        release = true;
        dialogs.cancel_all();
        for (auto& p : pending) p.wait_for(std::chrono::seconds(30));
        set_net_test_seam({});
    }

    std::future<Answer> start(const std::string& command, nlohmann::json args) {
        // Shared, because the callback can run long after start has returned.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = std::move(args),
                       .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv))) << command;
        return future;
    }

    // A key-value write answers while everything else still waits.
    void key_value_write_answers() {
        auto write = start("kv_write", {{"name", "notes"}, {"text", "x"}});
        // The time limit turns a starved pool into a failed test instead of a hang.
        ASSERT_EQ(write.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the write waited for a thread held by a dialog or a network request";
        EXPECT_TRUE(std::holds_alternative<JsonAnswer>(write.get()));
    }
};

TEST(Pools, OpenDialogsHoldNoThreadOfTheFilePool) {
    World w;
    // Eight dialogs against a runtime built with 2: if an open dialog held a thread, they could
    // not all be shown at once.
    for (int i = 0; i < 8; ++i) w.pending.push_back(w.start("pick_project", nlohmann::json::object()));
    ASSERT_TRUE(test_support::wait_until([&] { return w.dialogs.count() >= 8; }, "eight dialogs shown at once"));
    // The wait ends at eight or more; this exact check also catches a dialog shown twice.
    ASSERT_EQ(w.dialogs.count(), 8u) << "every dialog is shown at once";
    w.key_value_write_answers();
}

TEST(Pools, HangingNetworkRequestsHoldNoThreadOfTheFilePool) {
    World w;
    // Six requests play the same part as the eight dialogs: more than the runtime's 2, and none is
    // answered before the write is tested.
    for (int i = 0; i < 6; ++i)
        w.pending.push_back(w.start("http_get_json", {{"url", std::string(kFontsourceApiBase) + "fonts"}}));
    ASSERT_TRUE(test_support::wait_until([&] { return w.server.requests() >= 6; }, "six requests at the service"));
    ASSERT_EQ(w.server.requests(), 6) << "every request reached the service";
    w.key_value_write_answers();
}

}  // namespace
