// social_posts and social_refresh through the dispatcher: both answer the posts cache in its
// written form, and the refresh's one argument is read as the dispatcher reads every argument.
#include <future>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "social/insights/cache.hpp"
#include "social/social_world.hpp"

namespace mirvane_lib {
// Declared by hand and not through a header, so a change to the parameters of the definition is
// noticed only when the test is linked.
void register_insights_commands(CommandTable& table);
}

namespace social_test {
namespace {

struct CommandWorld {
    test_support::TempFolder folder;
    MemoryKeyring keyring;
    RecordedWaits waits;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    CommandTable table;
    Services services;
    Runtime runtime{2, 2, 2};  // last, so it stops first

    CommandWorld() {
        state->social = std::make_shared<SocialState>();
        init_social_state(*state->social, folder / "data", folder / "cache", "com.quordevelopers.mirvane",
                          "http://127.0.0.1:9");
        state->social->credentials = keyring.store();
        state->social->net.waits = waits.make();
        register_insights_commands(table);
        services.managed.state = state;
        // The services keep a plain pointer to the runtime inside this object, so a world must
        // stay where it was built.
        services.runtime = &runtime;
    }

    // Turns the callback answer into a blocking call. The promise is shared because the callback
    // has to be copyable and may outlive this function. An answer given twice would throw in
    // set_value.
    Answer call(const std::string& command, nlohmann::json args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = std::move(args), .headers = {}, .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        EXPECT_TRUE(dispatch(table, services, std::move(inv)));
        // A command that never answers becomes a failure with its name, not a test run that hangs.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer in time";
            std::abort();  // the task still refers to this world
        }
        return future.get();
    }
};

// No account is stored in this world, so the refresh has nothing to fetch and must answer the same
// cache as the plain read.
TEST(SocialInsightsCommands, BothAnswerTheCacheAsItIsWritten) {
    CommandWorld world;
    PostCache cache;
    merge_fetched_posts(cache, account("x:1", Platform::x),
                        {{.remote_id = "9", .title = "t", .numbers = {.likes = 1, .watch_minutes = 0.5}}}, 77);
    // The note belongs to a key with no account behind it, and it must still be in the answer
    // after a refresh.
    cache.notes["gone:1"] = "a note";
    save_post_cache(*world.state->social, cache);
    // A missing account and a null one mean the same.
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"account", nullptr}}}) {
        for (const char* command : {"social_posts", "social_refresh"}) {
            SCOPED_TRACE(std::string(command) + " " + args.dump());
            Answer answer = world.call(command, args);
            auto* json = std::get_if<JsonAnswer>(&answer);
            ASSERT_NE(json, nullptr);
            // Compares with the text of the file format, so the answer and the saved form cannot
            // drift apart unnoticed.
            EXPECT_EQ(json->value.dump(), write_post_cache_json(cache));
        }
    }
}

TEST(SocialInsightsCommands, AnAccountThatIsNotTextIsRefusedBeforeAnythingRuns) {
    CommandWorld world;
    // The wrong type gives a text answer, and the missing posts.json below shows that the refresh
    // did not get as far as saving.
    Answer answer = world.call("social_refresh", {{"account", 5}});
    ASSERT_NE(std::get_if<TextAnswer>(&answer), nullptr);
    EXPECT_FALSE(std::filesystem::exists(world.state->social->folder + "/posts.json"));
}

}  // namespace
}  // namespace social_test
