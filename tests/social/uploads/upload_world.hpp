// A world for the upload tests: a social state in a fresh folder whose clock is a number the test
// sets and whose sleeps move that clock on instead of taking time, an event log, and a routine
// the test writes in place of the platforms' own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "social/store.hpp"
#include "social/uploads/context.hpp"
#include "social/uploads/transport.hpp"
#include "social/uploads/runner.hpp"
#include "social/uploads/store.hpp"
#include "support/temp_folder.hpp"

namespace upload_test {

using namespace mirvane_lib;
using namespace mirvane_lib::social;

// `lock` guards `now` and `slept`, since a runner thread sleeps while the test thread may look.
// The functions from `make` point back at this object, so it must outlive whatever uses them.
// Jitter is fixed at 1.0, which keeps the recorded sleeps the same from run to run.
struct Clock {
    std::mutex lock;
    std::int64_t now = 1'800'000'000;
    std::vector<std::int64_t> slept;  // whole seconds of each sleep

    Waits make() {
        return Waits{
            .sleep = [this](std::chrono::nanoseconds d, const ControlChannel* control) -> Result<void> {
                // A stop is looked for before time moves, so an interrupted sleep leaves no entry
                // and doesn't advance the clock.
                if (control != nullptr)
                    if (auto stop = stop_requested(*control)) return *stop;
                std::lock_guard hold(lock);
                // The cast cuts fractions off: a sleep of 1.9 s is recorded as 1, and one of 500
                // ms adds an entry of 0 without moving the clock.
                auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
                slept.push_back(seconds);
                now += seconds;
                return {};
            },
            .now = [this] {
                std::lock_guard hold(lock);
                return now;
            },
            .jitter = [] { return 1.0; },
        };
    }
};

// Every social-upload event, in order.
struct Events {
    std::mutex lock;
    std::condition_variable told;
    std::vector<nlohmann::ordered_json> views;

    EventSink sink() {
        return [this](std::string_view name, nlohmann::ordered_json payload) {
            // Other events are dropped here, so the log can be compared whole. The lock is
            // released before the notify, so a woken waiter can take it at once.
            if (name != "social-upload") return;
            {
                std::lock_guard hold(lock);
                views.push_back(std::move(payload));
            }
            told.notify_all();
        };
    }
    std::vector<std::string> states() {
        std::lock_guard hold(lock);
        std::vector<std::string> out;
        // Each payload must carry a text member "state"; the conversion to a string throws on
        // another type.
        for (const auto& v : views) out.push_back(v["state"]);
        return out;
    }
};

// The state is declared last, so it is destroyed before the clock and the event log that its
// functions point into. The destructor first waits for the runners, because their threads use
// those members too.
struct UploadWorld {
    test_support::TempFolder folder;
    Clock clock;
    Events events;
    std::shared_ptr<SocialState> state = std::make_shared<SocialState>();

    UploadWorld() { init(); }
    ~UploadWorld() { EXPECT_TRUE(wait_for_upload_runners(*state, std::chrono::seconds(60))); }

    // Used by both the constructor and `restart`. The credential store holds nothing: reads find
    // no entry, and writes succeed without keeping the text.
    void init() {
        init_social_state(*state, folder / "data", folder / "cache", "com.quordevelopers.mirvane", "http://127.0.0.1:9");
        state->credentials = CredentialStore{
            .service = "test",
            .get = [](const std::string&, const std::string&) -> Result<std::optional<std::string>> {
                return std::optional<std::string>();
            },
            .set = [](const std::string&, const std::string&, const std::string&) -> Result<void> { return {}; },
            .remove = [](const std::string&, const std::string&) {},
        };
        state->net.waits = clock.make();
    }
    // A fresh state on the same folder, as after a restart of the program.
    void restart() {
        // The old runners must be gone before a new state opens the same folder, or two states
        // could write the same files. The assertion leaves this function alone, so on failure the
        // old state stays in place and the test goes on. The clock and the event log carry over.
        ASSERT_TRUE(wait_for_upload_runners(*state, std::chrono::seconds(60)));
        state = std::make_shared<SocialState>();
        init();
    }
    void routine(UploadRoutine r) { upload_registry(*state).test_routine = std::move(r); }
    UploadNotifier notifier() { return new_upload_notifier(events.sink()); }

    void connect(const std::string& key, Platform platform, bool needs_reconnect = false) {
        auto accounts = load_accounts(*state);
        // For "tiktok:1" the remote id is "1". Without a colon, `npos + 1` wraps to 0 and the
        // whole key is used.
        accounts.push_back(Account{.key = key, .platform = platform, .remote_id = key.substr(key.find(':') + 1),
                                   .name = key, .kind = AccountKind::profile, .needs_reconnect = needs_reconnect});
        ASSERT_TRUE(save_accounts(*state, accounts).ok());
    }
    std::string video(const std::string& name, std::size_t size = 1000) {
        std::string path = folder / name;
        test_support::write_text(path, std::string(size, 'v'));
        return path;
    }
    // A queued job for `file`, stored.
    Job queued(const std::string& id, const std::string& file, Platform platform = Platform::tiktok) {
        // The account is the platform's key followed by ":1", so `connect` must be given that same
        // key for the job to have its account. Size and time come from the disk, so the file has
        // to exist first.
        Job job{.id = id, .account = std::string(platform_key(platform)) + ":1", .platform = platform, .file = file,
                .size = std::filesystem::file_size(file), .modified = file_mtime_secs(file),
                .created = clock.now, .updated = clock.now};
        save_upload_job(*state, job);
        return job;
    }
    Job stored(const std::string& id) {
        auto job = find_upload_job(*state, id);
        // A missing job is reported and an empty one returned, so the caller's checks fail instead
        // of reading an empty optional.
        EXPECT_TRUE(job) << id;
        return job.value_or(Job{});
    }
    Job run_to_end(const std::string& id) {
        start_upload_runner(state, id, notifier());
        EXPECT_TRUE(wait_for_upload_runners(*state, std::chrono::seconds(60)));
        return stored(id);
    }
};

// A routine that waits until the test lets it go on, so that a test can act while it runs.
struct Gate {
    // `entered` and `open` are set once and not cleared, so a gate serves one meeting: after
    // `release`, later callers pass straight through, as does one that arrives after it.
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void enter_and_wait() {
        std::unique_lock hold(lock);
        entered = true;
        changed.notify_all();
        // This wait has no time limit, so a test that doesn't call `release` keeps the runner here
        // until the world's own 60 s wait reports it.
        changed.wait(hold, [&] { return open; });
    }
    bool wait_entered() {
        std::unique_lock hold(lock);
        // Returns false when nothing has entered within 60 s, so the caller should check the
        // result before acting on a running routine.
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return entered; });
    }
    void release() {
        std::lock_guard hold(lock);
        open = true;
        changed.notify_all();
    }
};

}  // namespace upload_test
