// mirvane-cli: runs back-end commands through the real dispatcher without the window.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "dispatcher.hpp"
#include "runtime.hpp"

using namespace mirvane_lib;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: mirvane-cli COMMAND [JSON]\n";
        return 2;
    }
    std::string command = argv[1];
    nlohmann::json args = nlohmann::json::object();
    if (argc > 2) {
        try {
            args = nlohmann::json::parse(argv[2]);
        } catch (const nlohmann::json::exception&) {
            std::cerr << "mirvane-cli: the arguments are not JSON\n";
            return 2;
        }
    }
    Runtime runtime;
    Services app;
    app.runtime = &runtime;
    app.emit = [](std::string_view name, nlohmann::json payload) {
        nlohmann::ordered_json line;
        line["event"] = name;
        line["payload"] = std::move(payload);
        std::cout << line.dump() << std::endl;
    };
    CommandTable table = build_command_table();
    std::promise<bool> done;
    Invocation inv{.command = command, .body = args, .headers = {}, .window = {}, .respond = {}};
    inv.respond = [&done, command](Answer answer) {
        nlohmann::ordered_json line;
        line["call"] = command;
        bool ok = false;
        if (auto* j = std::get_if<JsonAnswer>(&answer)) {
            line["ok"] = j->value;
            ok = true;
        } else if (auto* e = std::get_if<AppError>(&answer)) {
            line["error"] = error_to_json(*e);
        } else if (auto* t = std::get_if<TextAnswer>(&answer)) {
            line["error"] = t->text;
        } else {
            line["ok"] = nullptr;
            ok = true;
        }
        std::cout << line.dump() << std::endl;
        done.set_value(ok);
    };
    if (!dispatch(table, app, std::move(inv))) {
        nlohmann::ordered_json line;
        line["call"] = command;
        line["error"] = command_not_found_text(command);
        std::cout << line.dump() << std::endl;
        return 1;
    }
    return done.get_future().get() ? 0 : 1;
}
