#include "core/dispatcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <asio.hpp>

#include "core/runtime.hpp"

namespace mirvane_lib {

void CommandTable::add_quick(std::string name, QuickBody body) {
    auto [it, fresh] = commands_.emplace(std::move(name), Command{RunMode::at_once, std::move(body), {}});
    if (!fresh) std::abort();  // two commands of one name is a programming error
}

void CommandTable::add_task(std::string name, TaskBody body) {
    auto [it, fresh] = commands_.emplace(std::move(name), Command{RunMode::task, {}, std::move(body)});
    if (!fresh) std::abort();
}

const Command* CommandTable::find(std::string_view name) const {
    // Exact, byte-for-byte: no case folding, no trimming.
    auto it = commands_.find(std::string(name));
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, command] : commands_) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

namespace {

asio::awaitable<void> run_task(const Command* command, std::shared_ptr<Call> call) {
    Answer answer;
    try {
        answer = co_await command->task(*call);
    } catch (const std::exception& e) {
        // Bodies return their failures as values; an exception that escapes one is a bug, but
        // the page still gets its one answer rather than waiting for ever.
        answer = TextAnswer{std::string("command ") + call->inv.command + " failed: " + e.what()};
    }
    call->inv.respond(std::move(answer));
}

}  // namespace

bool dispatch(const CommandTable& table, Services& app, Invocation inv) {
    const Command* command = table.find(inv.command);
    if (command == nullptr) return false;
    switch (command->mode) {
    case RunMode::at_once: {
        Call call{std::move(inv), app};
        Answer answer = command->quick(call);
        call.inv.respond(std::move(answer));
        return true;
    }
    case RunMode::task: {
        auto call = std::make_shared<Call>(Call{std::move(inv), app});
        asio::co_spawn(app.runtime->io(), run_task(command, std::move(call)), asio::detached);
        return true;
    }
    }
    std::abort();
}

}  // namespace mirvane_lib
