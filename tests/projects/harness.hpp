// A runtime, an application state in a temporary folder and the command table, for calling the
// project commands as the page does. Dialogs answer from a script.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/dialogs.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace mirvane_lib {
void register_project_commands(CommandTable& table);
}

namespace mirvane_test {

using namespace mirvane_lib;
namespace fs = std::filesystem;

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "mirvane-projects-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        path = fs::canonical(made).string();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline void write_bytes(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A minimal valid project document.
inline std::string project_text(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","version":2,"tracks":[])" + extra + "}";
}

inline CommandTable project_commands() {
    CommandTable table;
    register_project_commands(table);
    return table;
}

struct World {
    TempDir root;
    std::string data_dir = root.path + "/data";
    std::string cache_dir = root.path + "/cache";
    std::string projects_dir = root.path + "/projects";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<DialogScript> script = std::make_shared<DialogScript>();
    Services services;
    CommandTable table = project_commands();
    Runtime runtime{2, 2};  // last, so it stops first

    World() {
        for (const auto* d : {&data_dir, &cache_dir, &projects_dir}) fs::create_directories(*d);
        state->data_dir = data_dir;
        state->cache_dir = cache_dir;
        state->projects_dir = projects_dir;
        for (const auto* d : {&data_dir, &cache_dir, &projects_dir}) scope_add_root(state->scope, *d);
        services.managed.state = state;
        services.runtime = &runtime;
        services.emit = [](std::string_view, nlohmann::json) {};
        services.shell.dialogs = scripted_dialog_service(script);
    }

    Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return call_raw(command, std::move(args), {});
    }

    Answer call_raw(const std::string& command, std::variant<nlohmann::json, Bytes> body,
                    std::map<std::string, std::string> headers) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{.command = command, .body = std::move(body), .headers = std::move(headers), .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::move(a)); }};
        if (!dispatch(table, services, std::move(inv))) {
            ADD_FAILURE() << "no command " << command;
            return TextAnswer{"no such command"};
        }
        // Only a guard against a command that never answers: a sanitized build takes minutes over
        // the 200 MiB project the size limit is tried with.
        if (future.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer in time";
            std::abort();  // the task still refers to this world
        }
        return future.get();
    }
};

// The JSON value of a successful answer (a test failure and null otherwise).
inline nlohmann::ordered_json ok(const Answer& a) {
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

inline DialogAnswer choose(std::string path) { return std::vector<std::string>{std::move(path)}; }

}  // namespace mirvane_test
