// The account commands as the page calls them, through the command table against the real server:
// their arguments, their answers and their errors as the page receives them. The commands that
// touch the keyring are tried step by step in account_test.cpp.
#include <future>

#include <gtest/gtest.h>

#include "account/session.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "service/service_harness.hpp"

namespace {

using namespace mirvane_lib;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Sends account commands through the same table and dispatch that serve the page, against a
// running service and a fresh data folder. World wires the states and services together, and call
// sends one command, waits for its answer and turns whatever kind comes back into JSON. The test
// can so compare documents, error objects and plain sentences alike. Its steps share one World,
// and with it the device id on disk.
struct World {
    service_test::RunningService svc;
    test_support::TempFolder data;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    Services services;
    CommandTable table = build_command_table();
    Runtime runtime{2, 2};

    World() {
        state->data_dir = data.path();
        state->signin_state = std::make_shared<auth::SignInState>();
        auth::init_sign_in_state(*state->signin_state, svc.base(), data.path());
        state->account_state = std::make_shared<account::AccountState>();
        account::init_account_state(*state->account_state, svc.base(), data.path());
        services.managed.state = state;
        // The pointer leads to this World's own member, so a World has to stay where it was built.
        services.runtime = &runtime;
    }
    // This body runs before any member is destroyed, so the runtime is told to stop while the
    // state, the table and the service still exist.
    ~World() { runtime.stop(); }

    json call(const std::string& command, const json& args) {
        // The responder holds its own share of the promise, so an answer that comes after the wait
        // below has given up still has somewhere to go.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = args, .headers = {}, .repeated_keys = {}, .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        if (future.wait_for(60s) != std::future_status::ready) return "timed out";
        Answer a = future.get();
        // Printing and parsing again yields plain json, whose objects compare without regard to
        // the order of their keys.
        if (auto* j = std::get_if<JsonAnswer>(&a)) return json::parse(j->value.dump());
        if (auto* e = std::get_if<AppError>(&a)) return json::parse(error_to_json(*e).dump());
        if (auto* t = std::get_if<TextAnswer>(&a)) return t->text;
        return nullptr;
    }
};

TEST(AccountCommands, AnswerThePageWithTheSitesDocumentsAndSentences) {
    World w;
    ASSERT_GT(w.svc.port(), 0);
    json config = w.call("account_config", json::object());
    EXPECT_EQ(config["direct"], true);
    EXPECT_EQ(w.call("account_forgot", {{"email", " a@example.com "}}), nullptr);

    json device = w.call("device_info", json::object());
    EXPECT_EQ(device["deviceId"].get<std::string>().rfind("urn:uuid:", 0), 0u);
    EXPECT_EQ(device["platform"], "linux");
    EXPECT_EQ(w.call("device_info", json::object()), device);

    w.svc.answer_once("/api/account/login", 401);
    EXPECT_EQ(w.call("account_password", {{"signup", false}, {"email", "a@example.com"}, {"password", "x"},
                                          {"name", nullptr}}),
              json({{"code", "sign_in"}, {"message", "Sign-in didn't finish: That email and password do not match."}}));

    // Arguments of the wrong shape never reach the site.
    const std::pair<json, std::string> refused[] = {
        {{{"signup", false}, {"email", "a@example.com"}}, "command account_password missing required key password"},
        {{{"signup", "no"}, {"email", "a"}, {"password", "x"}}, "invalid args `signup` for command `account_password`"},
        {{{"signup", false}, {"email", "a"}, {"password", "x"}, {"name", 5}},
         "invalid args `name` for command `account_password`"},
    };
    // These refusals arrive as plain text, not as an object with a code. rfind(start, 0) tries
    // position 0 alone, so whatever detail follows the start may vary.
    for (const auto& [args, start] : refused) {
        json answer = w.call("account_password", args);
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        EXPECT_EQ(answer.get<std::string>().rfind(start, 0), 0u) << answer.dump();
    }
    EXPECT_EQ(w.call("client_id", json::object()), auth::built_in_client_id());
}

}  // namespace
