// The photo-library commands on a platform without a photo library.
#include <future>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "links/photos.hpp"

namespace {

using namespace mirvane_lib;
using namespace std::chrono_literals;

std::string call(const CommandTable& table, Services& services, const std::string& command) {
    // The callback shares ownership of the promise, so an answer that arrives after the timeout
    // below still has a live promise to fill. A second answer to one command would make set_value
    // throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Invocation inv{.command = command, .body = nlohmann::json::object(), .headers = {}, .repeated_keys = {},
                   .window = {}, .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch(table, services, std::move(inv)));
    // The bounded wait turns a command that never answers into a failed comparison instead of a
    // hung test run.
    if (future.wait_for(20s) != std::future_status::ready) return "timed out";
    Answer a = future.get();
    if (auto* j = std::get_if<JsonAnswer>(&a)) return j->value.dump();
    if (auto* e = std::get_if<AppError>(&a)) return error_to_json(*e).dump();
    return "unexpected answer";
}

TEST(PhotosCommands, AnswerUnsupportedAndNoAlbumsEveryTime) {
    Runtime runtime{2, 1, 1};
    Services services;
    services.runtime = &runtime;
    services.managed.state = std::make_shared<AppState>();
    CommandTable table = build_command_table();
    for (int round = 0; round < 2; ++round) {
        // The quotes belong to the expected text because dump() writes a JSON string with them. An
        // error would come back as its own JSON and fail the comparison.
        EXPECT_EQ(call(table, services, "photos_access"), "\"unsupported\"");
        EXPECT_EQ(call(table, services, "photos_request"), "\"unsupported\"");
        EXPECT_EQ(call(table, services, "photos_albums"), "[]");
    }
    // Stopped here while services and table still exist; both are declared after runtime and so
    // are destroyed before it.
    runtime.stop();
}

TEST(PhotosRecords, WriteTheInterfacesVocabulary) {
    using links::PhotosAccess;
    const std::pair<PhotosAccess, const char*> cases[] = {
        {PhotosAccess::unsupported, "unsupported"}, {PhotosAccess::not_determined, "notDetermined"},
        {PhotosAccess::denied, "denied"},           {PhotosAccess::restricted, "restricted"},
        {PhotosAccess::authorized, "authorized"},   {PhotosAccess::limited, "limited"},
    };
    for (const auto& [access, text] : cases) EXPECT_EQ(links::photos_access_text(access), text);
    // The comparison is on exact text, so key order counts: a plain nlohmann::json object would
    // sort its keys and put count first.
    EXPECT_EQ(links::to_json({.id = "a1", .title = "Trips", .kind = "album", .count = 3}).dump(),
              R"({"id":"a1","title":"Trips","kind":"album","count":3})");
    // An unknown count leaves the key out altogether rather than writing null or 0.
    EXPECT_EQ(links::to_json({.id = "a2", .title = "Shared", .kind = "shared", .count = std::nullopt}).dump(),
              R"({"id":"a2","title":"Shared","kind":"shared"})");
}

}  // namespace
