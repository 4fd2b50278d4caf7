// The relay against the real mirvane-service: linking this computer, pairing codes, a web
// assistant's call run through the hook and answered, forgetting the link, the site's refusals,
// and relay.json with the credential in the keyring. The tests that keep a credential need a
// Secret Service: they run inside a keyring of their own (relay_with_keyring) and skip otherwise.
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

#include <sys/stat.h>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "core/atomic.hpp"
#include "core/keyring.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "relay/loop.hpp"
#include "relay/site.hpp"
#include "relay/state.hpp"
#include "support/wait.hpp"
#include "service/service_harness.hpp"

namespace {

using namespace mirvane_lib;
using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(RelayPieces, APollRunsTheFirstSixteenCallsThatHaveATextId) {
    json many = json::array();
    for (int i = 0; i < 20; ++i) many.push_back({{"id", "c" + std::to_string(i)}, {"method", "m"}, {"params", nullptr}});
    // An id that is a number and, below, a missing id make two of the first sixteen calls
    // unusable.
    many[3]["id"] = 3;
    many[5].erase("id");
    struct Case {
        std::string body;
        std::vector<std::string> ids;
    };
    std::vector<std::string> sixteen;
    // The limit of sixteen applies before the unusable calls are dropped: c0 to c15 without c3 and
    // c5 leaves 14 ids, and c16 does not move up to fill a gap.
    for (int i = 0; i < 16; ++i)
        if (i != 3 && i != 5) sixteen.push_back("c" + std::to_string(i));
    // A call needs only a text id, so {"id":"c"} passes without a method. A body that is not JSON,
    // or whose calls is not an array, gives no calls instead of an error.
    const Case cases[] = {
        {json{{"calls", many}}.dump(), sixteen},
        {R"({"calls":[{"id":"a","method":"x"},"b",{"id":"c"}]})", {"a", "c"}},
        {R"({"calls":{"id":"a"}})", {}},
        {R"({"other":[]})", {}},
        {"[]", {}},
        {"<html>", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& item : relay::calls_to_run(c.body)) got.push_back(item["id"]);
        EXPECT_EQ(got, c.ids) << c.body;
    }
    // The whole item is handed on, members the relay does not know included.
    auto items = relay::calls_to_run(R"({"calls":[{"id":"a","method":"x","params":{"p":1},"extra":true}]})");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], json({{"id", "a"}, {"method", "x"}, {"params", {{"p", 1}}}, {"extra", true}}));
}

TEST(RelayPieces, TheAnswerBodyIsCompactWithAnswerBeforeId) {
    // The result is given before ok but comes out after it, because nlohmann::json keeps object
    // keys sorted. The same sorting puts answer before id.
    EXPECT_EQ(relay::answer_body({{"result", 1}, {"ok", true}}, "c1"), R"({"answer":{"ok":true,"result":1},"id":"c1"})");
    EXPECT_EQ(relay::answer_body(nullptr, "c2"), R"({"answer":null,"id":"c2"})");
}

TEST(RelayPieces, AddressesHaveOneSlashAndTheHostBeginsTheSentences) {
    test_support::TempFolder data;
    relay::RelayState state;
    // Both trailing slashes must go, or the joined address below would contain a doubled one.
    relay::init_relay_state(state, data.path(), "https://www.example.com//");
    EXPECT_EQ(relay::relay_url(state, "next"), "https://www.example.com/api/relay/next");
    EXPECT_EQ(relay::relay_site_host(state), "www.example.com");
    EXPECT_FALSE(state.allow_http);
    EXPECT_EQ(state.relay_file, data / "relay.json");
    // An empty data folder simply means that no link exists yet.
    EXPECT_FALSE(relay::load_relay_credential(state));
}

// The signal is passed by pointer, so it has to outlive the coroutine.
asio::awaitable<void> wait_an_hour(relay::WakeSignal* wake) { co_await wake->wait(std::chrono::hours(1)); }

TEST(RelayPieces, AWakeSignalEndsTheWaitUnderWayOrTheNextOne) {
    Runtime runtime{2, 1, 1};
    relay::WakeSignal wake;
    auto strand = asio::make_strand(runtime.io());
    auto start_wait = [&] {
        // The completion handler can run after this lambda has returned, so the handler shares
        // ownership of the promise.
        auto ended = std::make_shared<std::promise<void>>();
        auto future = ended->get_future();
        asio::co_spawn(strand, wait_an_hour(&wake), [ended](std::exception_ptr) { ended->set_value(); });
        return future;
    };
    // Given while nobody waits, it is remembered and ends the next wait at once.
    wake.signal();
    // The wait itself lasts an hour, so ending within 20 seconds can only come from the signal.
    EXPECT_EQ(start_wait().wait_for(20s), std::future_status::ready);
    // Given while the wait is under way (or just before it begins), it ends that wait.
    auto waiting = start_wait();
    wake.signal();
    EXPECT_EQ(waiting.wait_for(20s), std::future_status::ready);
    // The signal and the strand were declared after the runtime and are destroyed before it, so
    // the runtime is stopped while both still exist.
    runtime.stop();
}

// Only the presence of the variable counts, whatever its value.
bool keyring_available() { return std::getenv("MIRVANE_TEST_KEYRING") != nullptr; }

// What the fake control road saw, and the switch it reports.
struct FakeControl {
    std::atomic<bool> enabled{true};
    // Guards items, which the hook fills from the relay loop while the test reads them on its own
    // thread.
    std::mutex lock;
    std::vector<json> items;
};

// The arguments are taken by value, so they live in the coroutine's frame and stay valid when it
// runs after the caller has returned.
asio::awaitable<json> record_call(std::shared_ptr<FakeControl> control, json item) {
    // Holding a mutex in a coroutine works here because there is no co_await under it: the thread
    // that locks it also unlocks it.
    std::lock_guard hold(control->lock);
    control->items.push_back(item);
    // The method is echoed in the result, so a test can tell that the answer on the site came from
    // this very call.
    co_return json{{"ok", true}, {"result", {{"ran", item["method"]}}}};
}

// Each hook holds a share of the control, which therefore lives as long as the hooks do, even if
// the test lets go first.
relay::RelayHooks fake_hooks(const std::shared_ptr<FakeControl>& control) {
    return relay::RelayHooks{
        .enabled = [control] { return control->enabled.load(); },
        .call_method = [control](json item) { return record_call(control, std::move(item)); },
    };
}

// Waits for a condition that the program reaches on its own; fails after `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = test_support::kWaitGuard) {
    return test_support::wait_until(done, "the relay loop's step", limit);
}

// Runs each test against a service of its own, with a fresh data folder and an emptied keyring
// entry. Tests act through commands, through the relay functions or as a web user on the site, and
// the first two work on the same state object.
class RelayKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once, so svc and state stay empty. TearDown still runs and must
        // not rely on either.
        if (!keyring_available()) GTEST_SKIP() << "needs a Secret Service (the relay_with_keyring test runs it)";
        // The keyring outlives a single test, so an entry left by an earlier one would look like
        // an existing link.
        mirvane_lib::keyring_clear(relay::kRelayKeyringUser);
        svc.emplace(std::vector<std::string>{"--relay-hold-seconds", "1"});
        // The state is built from the service's address, so a service that did not start must end
        // the test here.
        ASSERT_GT(svc->port(), 0);
        state = fresh_state();
        // Commands reach the relay through services, so they see the same state that the tests
        // inspect directly.
        services.managed.relay = state;
        services.runtime = &runtime;
    }
    void TearDown() override {
        // The runtime is stopped before the keyring is cleared, so that a loop still running
        // cannot work on the entry afterwards.
        runtime.stop();
        if (keyring_available()) mirvane_lib::keyring_clear(relay::kRelayKeyringUser);
    }

    // The state as a new start of the program reads it.
    std::shared_ptr<relay::RelayState> fresh_state() {
        // The new object shares only the data folder and the service with the old one, so whatever
        // link it knows was read from the file and the keyring.
        auto fresh = std::make_shared<relay::RelayState>();
        relay::init_relay_state(*fresh, data.path(), svc->base() + "/");
        return fresh;
    }

    json call(const std::string& command, const json& args = json::object()) {
        // The command may answer after the wait below has given up, so the promise is shared with
        // the respond callback instead of living only on this stack.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = args, .headers = {}, .repeated_keys = {}, .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        // The text makes a comparison in the calling test fail with a readable value instead of
        // hanging.
        if (future.wait_for(60s) != std::future_status::ready) return "timed out";
        Answer a = future.get();
        // Printing and parsing again turns each kind of answer into this file's json type. An
        // error becomes ordinary JSON too, so callers notice it by the value they expected being
        // missing.
        if (auto* j = std::get_if<JsonAnswer>(&a)) return json::parse(j->value.dump());
        if (auto* e = std::get_if<AppError>(&a)) return json::parse(error_to_json(*e).dump());
        if (auto* t = std::get_if<TextAnswer>(&a)) return t->text;
        return nullptr;
    }

    // How many requests of this kind ("GET /api/relay/next") the server has answered.
    int requests(const std::string& line, int awaited = 0) const { return svc->requests(line, awaited); }

    std::optional<std::string> keyring_credential() {
        // Two levels are told apart: whether the keyring could be read at all, which is checked
        // here, and whether it holds an entry, which is the returned optional.
        auto stored = mirvane_lib::keyring_load(relay::kRelayKeyringUser);
        EXPECT_TRUE(stored.ok());
        return stored.ok() ? *stored : std::nullopt;
    }

    std::string relay_file() const { return data / "relay.json"; }
    bool file_exists() const { return std::filesystem::exists(relay_file()); }
    unsigned file_mode() const {
        struct stat st {};
        // Only the nine permission bits are kept, and a missing file gives 0.
        return ::stat(relay_file().c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    // The web assistant's side: a signed-up user pairs this computer with a code it was shown.
    struct WebUser {
        std::string token;
        std::string device;
    };
    WebUser pair_web_user(const std::string& code, const std::string& email = "web@example.com") {
        WebUser user{.token = service_test::signup(*svc, email, "long enough")["access_token"], .device = {}};
        auto r = svc->client().Post("/api/relay/pair", service_test::bearer(user.token), json{{"code", code}}.dump(),
                                    "application/json");
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns one.
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        user.device = service_test::json_of(r).value("deviceId", "");
        return user;
    }
    void unlink_on_site(const WebUser& user) {
        auto r = svc->client().Delete("/api/relay/devices/" + user.device, service_test::bearer(user.token));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 204);
    }
    void answer_once(const std::string& word, int status, const std::string& body) {
        // Tells the service through its test route how to answer this relay path, so that failures
        // the real site would seldom give can be produced on demand.
        auto r = svc->client().Post("/test/relay-answer-once?path=/api/relay/" + word + "&status=" + std::to_string(status),
                                    body, "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 204);
    }

    // Members are destroyed in reverse order: the state, the table and the services go before the
    // runtime, and the runtime goes before the web service and the data folder.
    test_support::TempFolder data;
    std::optional<service_test::RunningService> svc;
    Runtime runtime{2, 2};
    Services services;
    CommandTable table = build_command_table();
    std::shared_ptr<relay::RelayState> state;
};

TEST_F(RelayKeyring, LinkingKeepsTheCredentialInTheKeyringAndOnlyAMarkerInTheFile) {
    EXPECT_EQ(call("relay_status"), false);
    json first = call("relay_code");
    ASSERT_TRUE(first["code"].is_string()) << first.dump();
    EXPECT_EQ(call("relay_status"), true);

    auto credential = relay::load_relay_credential(*state);
    ASSERT_TRUE(credential);
    // The credential in memory and the one in the keyring must agree, while the file compared
    // below holds only the marker text.
    EXPECT_EQ(keyring_credential(), credential);
    EXPECT_EQ(test_support::read_text(relay_file()), relay::linked_file_text());
    EXPECT_EQ(file_mode(), 0600u);

    // A second code reuses the link; a later start finds it again.
    json second = call("relay_code");
    EXPECT_TRUE(second["code"].is_string());
    EXPECT_NE(second["code"], first["code"]);
    // Two codes were made with one registration, so the second used the stored credential.
    EXPECT_EQ(requests("POST /api/relay/devices", 1), 1);
    EXPECT_EQ(relay::load_relay_credential(*fresh_state()), credential);
}

TEST_F(RelayKeyring, KeepingALinkRemovesWhatAKilledWriteOfTheFileLeft) {
    const std::string left = mirvane_lib::temporary_sibling(relay_file());
    // Half a JSON object stands for a write that was cut off before the temporary file could
    // replace the real one.
    test_support::write_text(left, "{\"linked\"");
    relay::save_relay_credential(*state, "secret");
    EXPECT_EQ(test_support::read_text(relay_file()), relay::linked_file_text());
    EXPECT_EQ(file_mode(), 0600u);
    EXPECT_FALSE(std::filesystem::exists(left));
}

TEST_F(RelayKeyring, AWebCallReachesTheControlRoadAndItsAnswerReachesTheSite) {
    json code = call("relay_code");
    // Pairing needs the code from the command above and yields the device id under which the call
    // is queued.
    WebUser user = pair_web_user(code["code"]);
    auto control = std::make_shared<FakeControl>();
    // The hooks take the place of the real control road, so the method name below need not exist
    // in the program.
    relay::start_relay_task(runtime, state, fake_hooks(control));

    json params = {{"clip", {{"source", "lavfi"}}}, {"at", 2}};
    auto queued = svc->client().Post("/api/relay/calls", service_test::bearer(user.token),
                                     json{{"deviceId", user.device}, {"method", "timeline.add"}, {"params", params}}.dump(),
                                     "application/json");
    ASSERT_TRUE(queued && queued->status == 200);
    std::string id = service_test::json_of(queued)["id"];

    // The site holds this read open until the answer is in (or a second passes).
    json outcome;
    // A read may come back before the answer is in, so it is repeated until the state says
    // answered.
    ASSERT_TRUE(eventually([&] {
        outcome = service_test::json_of(svc->client().Get("/api/relay/calls/" + id, service_test::bearer(user.token)));
        return outcome.value("state", "") == "answered";
    })) << outcome.dump();
    EXPECT_EQ(outcome["answer"], json({{"ok", true}, {"result", {{"ran", "timeline.add"}}}}));
    std::lock_guard hold(control->lock);
    ASSERT_EQ(control->items.size(), 1u);
    // The item reaches the hook with the site's id and its params unchanged, nested objects
    // included.
    EXPECT_EQ(control->items[0], json({{"id", id}, {"method", "timeline.add"}, {"params", params}}));
}

TEST_F(RelayKeyring, WithAiAccessOffTheLoopSendsNothingUntilTheSwitchWakesIt) {
    auto control = std::make_shared<FakeControl>();
    // The switch is off before the loop starts, so not even the first round may send a poll.
    control->enabled = false;
    relay::start_relay_task(runtime, state, fake_hooks(control));
    // Linking wakes the loop, which finds AI access off and goes back to waiting.
    ASSERT_TRUE(call("relay_code")["code"].is_string());
    // A second command adds another round trip to the service, during which a poll by the loop
    // would show up in the count.
    call("relay_code");
    EXPECT_EQ(requests("GET /api/relay/next"), 0);

    // Turning access on signals the loop, which polls at once rather than after its idle wait:
    // the wait ends before the loop's 30 s idle wait could have, but long after "at once".
    control->enabled = true;
    // The switch is set before the signal because the loop reads it on waking. The other way round
    // it could still find access off and go back to waiting.
    state->wake_up.signal();
    EXPECT_TRUE(eventually([&] { return requests("GET /api/relay/next") >= 1; }, 25s));
}

TEST_F(RelayKeyring, DisconnectForgetsTheLinkEverywhere) {
    ASSERT_TRUE(call("relay_code")["code"].is_string());
    EXPECT_EQ(call("relay_disconnect"), nullptr);
    EXPECT_EQ(call("relay_status"), false);
    EXPECT_FALSE(file_exists());
    EXPECT_EQ(keyring_credential(), std::nullopt);
    // A fresh state is asked as well, since clearing only the memory would let the link return at
    // the next start.
    EXPECT_FALSE(relay::load_relay_credential(*fresh_state()));
    // The next code links this computer afresh.
    ASSERT_TRUE(call("relay_code")["code"].is_string());
    EXPECT_EQ(requests("POST /api/relay/devices", 2), 2);
}

TEST_F(RelayKeyring, AComputerUnlinkedOnTheSiteIsForgottenByTheLoop) {
    json code = call("relay_code");
    WebUser user = pair_web_user(code["code"]);
    auto control = std::make_shared<FakeControl>();
    relay::start_relay_task(runtime, state, fake_hooks(control));
    // Waiting for the first poll makes sure that the loop is already using the credential when the
    // site drops it.
    ASSERT_TRUE(eventually([&] { return requests("GET /api/relay/next") >= 1; }));

    unlink_on_site(user);
    ASSERT_TRUE(eventually([&] { return !relay::load_relay_credential(*state); }));
    // The file is waited for separately, as it may vanish a moment after the credential in memory.
    // The keyring is then read without waiting, so its entry must be gone by the time the file is.
    EXPECT_TRUE(eventually([&] { return !file_exists(); }));
    EXPECT_EQ(keyring_credential(), std::nullopt);
    EXPECT_EQ(call("relay_status"), false);
}

TEST_F(RelayKeyring, AStaleCredentialIsReplacedWithinOneCodeCommand) {
    json code = call("relay_code");
    auto old = relay::load_relay_credential(*state);
    // No loop runs in this test, so the computer does not learn of the unlinking and still holds
    // the old credential.
    unlink_on_site(pair_web_user(code["code"]));

    json fresh = call("relay_code");
    EXPECT_TRUE(fresh["code"].is_string()) << fresh.dump();
    // One command had to notice the refused credential, register again and fetch a code, which
    // makes two registrations in total.
    EXPECT_EQ(requests("POST /api/relay/devices", 2), 2);
    auto now = relay::load_relay_credential(*state);
    ASSERT_TRUE(now);
    EXPECT_NE(now, old);
    EXPECT_EQ(keyring_credential(), now);
}

TEST_F(RelayKeyring, CodeFailuresBecomeTheirSentences) {
    // The sentences name the host without its port, although the service listens on a port of its
    // own.
    const std::string host = "127.0.0.1";
    struct Case {
        std::string name;
        // Runs just before the code is requested, to set the stored credential or the service's
        // next answers.
        std::function<void()> arrange;
        AppError expected;
    };
    // The rows share one state, so their order matters. The first three fail while registering and
    // leave no link. "code refused" then registers for real and fails only on the code, so "code
    // not JSON" starts from a working link and asks for no new one.
    const Case cases[] = {
        {"devices refused", [&] { answer_once("devices", 503, "{}"); },
         AppError::server(host + " could not connect this computer just now. Try again in a minute.")},
        {"devices not JSON", [&] { answer_once("devices", 200, "<html>"); }, AppError::network()},
        {"devices without a text credential", [&] { answer_once("devices", 200, R"({"credential":5})"); },
         AppError::network()},
        {"code refused", [&] { answer_once("code", 500, "{}"); },
         AppError::server(host + " could not make a code just now. Try again in a minute.")},
        {"code not JSON", [&] { answer_once("code", 200, "<html>"); }, AppError::network()},
        // A credential the site does not know, then a new one it does not know either.
        {"401 twice",
         [&] {
             // Overwrites the real link from the rows above. The service refuses this credential,
             // then the replacement it is made to hand out, and the command must stop with an
             // error rather than register a third time.
             relay::save_relay_credential(*state, std::string("made-up"));
             answer_once("devices", 200, R"({"credential":"made-up-too"})");
         },
         AppError::network()},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto got = relay::relay_code(*state);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error(), c.expected) << c.name;
    }
    // After two refusals the link is gone; after the others it held as it was.
    EXPECT_FALSE(relay::load_relay_credential(*state));

    relay::RelayState offline;
    // Nothing is expected to listen on port 1, so the connection itself fails. That gives the
    // offline error, unlike the network error for an answer that makes no sense.
    relay::init_relay_state(offline, data.path(), "http://127.0.0.1:1");
    auto unreachable = relay::relay_code(offline);
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error(), AppError::offline());
}

TEST_F(RelayKeyring, AStartReadsTheLinkAndMovesAnOldFilesCredentialToTheKeyring) {
    // file and keyring are what the start finds, linked is the credential it should load, and
    // file_after is what should be on disk afterwards.
    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::optional<std::string> keyring;
        std::optional<std::string> linked;
        std::optional<std::string> file_after;  // none: no file
    };
    const std::string marker = relay::linked_file_text();
    // A file that cannot be understood is left as it was. An old file's credential moves to the
    // keyring even when empty, and the marker takes its place. A marker without a keyring entry
    // points to nothing, so the file is removed.
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"not JSON", "{credential", std::nullopt, std::nullopt, "{credential"},
        {"credential not text", R"({"credential":5})", std::nullopt, std::nullopt, R"({"credential":5})"},
        {"old file", R"({"credential":"old-secret"})", std::nullopt, "old-secret", marker},
        {"old file, empty credential", R"({"credential":""})", std::nullopt, "", marker},
        {"marker and keyring", marker, "kept", "kept", marker},
        {"marker, keyring emptied", marker, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // All rows use the same folder and keyring entry, so both are cleared before each one.
        std::filesystem::remove(relay_file());
        mirvane_lib::keyring_clear(relay::kRelayKeyringUser);
        if (c.file) {
            test_support::write_text(relay_file(), *c.file);
            ::chmod(relay_file().c_str(), 0644);
        }
        // Only the marker row with "kept" fills the keyring first. In the old-file rows an entry
        // found later must have been put there by the start itself.
        if (c.keyring) {
            ASSERT_TRUE(mirvane_lib::keyring_store(relay::kRelayKeyringUser, "test", *c.keyring).ok());
        }

        // Setting up the new state is what reads the file and moves the credential, so the checks
        // below look at its effects.
        auto started = fresh_state();
        EXPECT_EQ(relay::load_relay_credential(*started), c.linked) << c.name;
        if (c.linked) {
            // A loaded link must be in the keyring as well, whether it was there before or has
            // just been moved.
            EXPECT_EQ(keyring_credential(), c.linked) << c.name;
        }
        EXPECT_EQ(file_exists(), c.file_after.has_value()) << c.name;
        if (c.file_after) {
            EXPECT_EQ(test_support::read_text(relay_file()), *c.file_after) << c.name;
        }
        // A file the program rewrote is the owner's alone, and no longer holds the credential.
        if (c.file_after == marker && c.file != marker) {
            EXPECT_EQ(file_mode(), 0600u) << c.name;
        }
    }
}

}  // namespace
