// What the font tests share: a data folder of their own, the command table with scripted dialogs,
// the tiny fonts in fixtures/ and a way to call a command and wait for its answer.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "core/dialogs.hpp"
#include "support/temp_folder.hpp"

namespace font_tests {

using json = nlohmann::json;

inline std::string fixture(const std::string& name) {
    return std::string(MIRVANE_SOURCE_DIR) + "/tests/fonts/fixtures/" + name;
}

inline std::string fixture_bytes(const std::string& name) { return test_support::read_text(fixture(name)); }

struct World {
    test_support::TempFolder root;
    std::string data_dir = root / "data";
    std::shared_ptr<mirvane_lib::AppState> state = std::make_shared<mirvane_lib::AppState>();
    std::shared_ptr<mirvane_lib::DialogScript> script = std::make_shared<mirvane_lib::DialogScript>();
    mirvane_lib::Services services;
    mirvane_lib::CommandTable table = mirvane_lib::build_command_table();
    mirvane_lib::Runtime runtime{2, 2, 2};

    World() {
        std::filesystem::create_directories(data_dir);
        state->data_dir = data_dir;
        state->cache_dir = root / "cache";
        state->projects_dir = root / "projects";
        services.managed.state = state;
        services.runtime = &runtime;
        services.shell.dialogs = mirvane_lib::scripted_dialog_service(script);
        services.emit = [](std::string_view, nlohmann::ordered_json) {};
    }
    ~World() { runtime.stop(); }

    // Starts the command; the future holds its answer as JSON (an error as {code, message}, a
    // refusal of the arguments as its text).
    std::future<json> start(const std::string& command, json args = json::object()) {
        auto promise = std::make_shared<std::promise<json>>();
        auto future = promise->get_future();
        mirvane_lib::Invocation inv{.command = command, .body = std::move(args), .headers = {}, .repeated_keys = {},
                                    .window = {}, .respond = [promise](mirvane_lib::Answer a) {
                                        json out;
                                        if (auto* j = std::get_if<mirvane_lib::JsonAnswer>(&a)) out = json::parse(j->value.dump());
                                        else if (auto* e = std::get_if<mirvane_lib::AppError>(&a))
                                            out = json::parse(mirvane_lib::error_to_json(*e).dump());
                                        else if (auto* t = std::get_if<mirvane_lib::TextAnswer>(&a)) out = t->text;
                                        promise->set_value(std::move(out));
                                    }};
        EXPECT_TRUE(mirvane_lib::dispatch(table, services, std::move(inv)));
        return future;
    }
    json call(const std::string& command, json args = json::object()) {
        auto future = start(command, std::move(args));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "timed out";
        return future.get();
    }
};

inline json error_json(const char* code, const char* message) { return {{"code", code}, {"message", message}}; }

}  // namespace font_tests
