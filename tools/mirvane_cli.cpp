// mirvane-cli: runs back-end commands through the real dispatcher, the real managed states and the
// real set-up of folders, without the window. A developer tool; never installed.
//
//   mirvane-cli [--allow-read PATH]... [--allow-write PATH]... [--body FILE] [--header NAME:VALUE]...
//               [--out FILE] [--after MS COMMAND JSON]... [--dialog-answer JSON]... [--serve] COMMAND [JSON]
//
// Each --dialog-answer is what the next file dialog answers, in order: null (cancelled), a path or
// an array of paths; a dialog with no answer left is cancelled.
//
// Prints JSON lines: {"event":NAME,"payload":P} for each event, {"call":C,"ok":V} or
// {"call":C,"error":E} for each answer; a call answered a second time prints {"call":C,"again":true}
// instead and is not counted again. Exits 0 when the first call answered with a value, 1 when
// it failed, 2 on bad usage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "core/dialogs.hpp"
#include "core/dispatcher.hpp"
#include "core/json_repeats.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "app/setup.hpp"
#include "core/state.hpp"

using namespace mirvane_lib;

namespace {

struct Options {
    std::vector<std::string> allow_read;
    std::vector<std::string> allow_write;
    std::optional<std::string> body_file;
    std::map<std::string, std::string> headers;
    std::optional<std::string> out_file;
    struct After {
        long ms;
        std::string command;
        std::string json;
    };
    std::vector<After> after;
    std::vector<DialogAnswer> dialog_answers;
    bool serve = false;
    std::string command;
    std::optional<std::string> json;
};

int usage(const std::string& why) {
    std::cerr << "mirvane-cli: " << why << "\n"
              << "usage: mirvane-cli [--allow-read PATH]... [--allow-write PATH]... [--body FILE]\n"
                 "                   [--header NAME:VALUE]... [--out FILE] [--after MS COMMAND JSON]...\n"
                 "                   [--dialog-answer JSON]... [--serve] COMMAND [JSON]\n";
    return 2;
}

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// A JSON argument, or @FILE for one read from a file. Keys that appear twice in one object are
// noted, as the page's own calls note them, so a command that refuses them does so here too.
std::optional<nlohmann::json> parse_argument(const std::string& text, std::vector<std::string>* repeated = nullptr) {
    std::string source = text;
    if (!text.empty() && text.front() == '@') {
        auto file = read_whole(text.substr(1));
        if (!file) return std::nullopt;
        source = *file;
    }
    try {
        std::vector<std::string> seen;
        auto value = parse_json_noting_repeats(source, seen);
        if (repeated != nullptr) *repeated = std::move(seen);
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// One writer for stdout, shared by events (any thread) and answers.
class Printer {
public:
    void line(const nlohmann::ordered_json& value) {
        std::lock_guard guard(lock_);
        std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex lock_;
};

// Counts answers so the main thread knows when every call has been answered.
struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    int answered = 0;
    std::optional<bool> first_ok;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    auto need = [&](std::size_t n) { return i + n < args.size(); };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--allow-read" && need(1)) options.allow_read.push_back(args[++i]);
        else if (a == "--allow-write" && need(1)) options.allow_write.push_back(args[++i]);
        else if (a == "--body" && need(1)) options.body_file = args[++i];
        else if (a == "--out" && need(1)) options.out_file = args[++i];
        else if (a == "--serve") options.serve = true;
        else if (a == "--dialog-answer" && need(1)) {
            auto json = parse_argument(args[++i]);
            auto answer = json ? dialog_answer_from_json(*json) : std::nullopt;
            if (!answer) return usage("a dialog answer is null, a path or an array of paths");
            options.dialog_answers.push_back(std::move(*answer));
        }
        else if (a == "--header" && need(1)) {
            std::string h = args[++i];
            auto colon = h.find(':');
            if (colon == std::string::npos || colon == 0) return usage("a header is NAME:VALUE");
            std::string name = h.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = h.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') value.erase(0, 1);
            options.headers[name] = value;
        } else if (a == "--after" && need(3)) {
            long ms = 0;
            try {
                std::size_t used = 0;
                ms = std::stol(args[i + 1], &used);
                if (used != args[i + 1].size() || ms < 0) return usage("--after takes milliseconds");
            } catch (const std::exception&) {
                return usage("--after takes milliseconds");
            }
            options.after.push_back({ms, args[i + 2], args[i + 3]});
            i += 3;
        } else if (a.rfind("--", 0) == 0) {
            return usage("unknown or incomplete option " + a);
        } else {
            break;
        }
    }
    if (i >= args.size()) return usage("no command given");
    options.command = args[i++];
    if (i < args.size()) options.json = args[i++];
    if (i < args.size()) return usage("too many arguments");
    if (options.body_file && options.json) return usage("--body replaces the JSON argument");

    // Every argument is read before anything runs, so that bad usage changes nothing.
    Invocation first{.command = options.command};
    if (options.body_file) {
        auto bytes = read_whole(*options.body_file);
        if (!bytes) return usage("cannot read " + *options.body_file);
        first.body = Bytes(bytes->begin(), bytes->end());
        first.headers = options.headers;
    } else {
        auto json = options.json ? parse_argument(*options.json, &first.repeated_keys)
                                 : std::optional<nlohmann::json>(nlohmann::json::object());
        if (!json) return usage("the arguments are not JSON");
        first.body = std::move(*json);
        first.headers = options.headers;
    }
    std::vector<Invocation> later;
    for (const auto& after : options.after) {
        std::vector<std::string> repeated;
        auto json = parse_argument(after.json, &repeated);
        if (!json) return usage("the arguments of " + after.command + " are not JSON");
        later.push_back(Invocation{.command = after.command, .body = std::move(*json), .repeated_keys = std::move(repeated)});
    }

    // SIGTERM is taken by sigwait below, never by a handler, so every thread must block it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGINT);
    if (options.serve) pthread_sigmask(SIG_BLOCK, &term, nullptr);

    Printer printer;
    Runtime runtime;
    Services app;
    app.runtime = &runtime;
    app.emit = [&printer](std::string_view name, nlohmann::ordered_json payload) {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["event"] = name;
        line["payload"] = std::move(payload);
        printer.line(line);
    };
    // Stand-ins for the window: there is no window to show, and none has the focus.
    app.shell.show_window = [](WindowHandle) { return false; };
    app.shell.main_window_focused = [] { return false; };
    app.shell.allow_asset = [](const std::string&) {};
    auto dialog_script = std::make_shared<DialogScript>();
    for (auto& answer : options.dialog_answers) dialog_script->push(std::move(answer));
    app.shell.dialogs = scripted_dialog_service(dialog_script);

    SetupOptions setup{.sources = folder_sources_from_environment(), .args = {"mirvane-cli"}};
    auto ready = setup_app(app, setup);
    if (!ready.ok()) {
        std::cerr << "mirvane-cli: set-up failed: " << error_message(ready.error()) << "\n";
        return 1;
    }
    for (const auto& path : options.allow_read) {
        auto r = scope_allow_read(app.managed.state->scope, path);
        if (!r.ok()) {
            std::cerr << "mirvane-cli: cannot allow " << path << " for reading: " << error_message(r.error()) << "\n";
            return 2;
        }
    }
    for (const auto& path : options.allow_write) {
        auto r = scope_allow_write(app.managed.state->scope, path);
        if (!r.ok()) {
            std::cerr << "mirvane-cli: cannot allow " << path << " for writing: " << error_message(r.error()) << "\n";
            return 2;
        }
    }
    if (options.serve) {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        if (app.managed.base && app.managed.base->url) line["mediaBase"] = *app.managed.base->url;
        else line["mediaBase"] = nullptr;
        printer.line(line);
    }

    CommandTable table = build_command_table();
    Answers answers;
    const std::optional<std::string> out_file = options.out_file;
    auto make_responder = [&printer, &answers, &out_file](std::string command, bool is_first) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        return [&printer, &answers, out_file, command, is_first, answered](Answer answer) {
            nlohmann::ordered_json line = nlohmann::ordered_json::object();
            line["call"] = command;
            // Each call has exactly one answer; a second one is a fault the table test looks for.
            if (answered->exchange(true)) {
                line["again"] = true;
                printer.line(line);
                return;
            }
            bool ok = false;
            if (auto* j = std::get_if<JsonAnswer>(&answer)) {
                line["ok"] = j->value;
                ok = true;
            } else if (auto* e = std::get_if<AppError>(&answer)) {
                line["error"] = error_to_json(*e);
            } else if (auto* t = std::get_if<TextAnswer>(&answer)) {
                line["error"] = t->text;
            } else if (auto* b = std::get_if<BytesAnswer>(&answer)) {
                nlohmann::ordered_json info = nlohmann::ordered_json::object();
                info["bytes"] = b->bytes.size();
                ok = true;
                if (is_first && out_file) {
                    std::ofstream out(*out_file, std::ios::binary | std::ios::trunc);
                    out.write(reinterpret_cast<const char*>(b->bytes.data()), static_cast<std::streamsize>(b->bytes.size()));
                    if (!out) {
                        line["error"] = "cannot write " + *out_file;
                        ok = false;
                    } else {
                        info["out"] = *out_file;
                    }
                }
                if (ok) line["ok"] = info;
            }
            printer.line(line);
            std::lock_guard guard(answers.lock);
            if (is_first) answers.first_ok = ok;
            ++answers.answered;
            answers.changed.notify_all();
        };
    };
    // Quick commands answer inside dispatch, on this (the main) thread, as in the program.
    auto send = [&](Invocation inv, bool is_first) {
        std::string command = inv.command;
        inv.respond = make_responder(command, is_first);
        if (!dispatch(table, app, std::move(inv))) {
            inv.respond = make_responder(command, is_first);
            inv.respond(TextAnswer{command_not_found_text(command)});
        }
    };

    auto start = std::chrono::steady_clock::now();
    send(std::move(first), true);
    std::vector<std::size_t> order(later.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return options.after[a].ms < options.after[b].ms; });
    for (std::size_t k : order) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(options.after[k].ms));
        send(std::move(later[k]), false);
    }
    const int expected = 1 + static_cast<int>(later.size());
    bool first_ok = false;
    {
        std::unique_lock lock(answers.lock);
        answers.changed.wait(lock, [&] { return answers.answered >= expected; });
        first_ok = answers.first_ok.value_or(false);
    }
    if (options.serve) {
        int got = 0;
        sigwait(&term, &got);
    }
    std::fflush(stdout);
    // The file work already running on the blocking pool finishes first: the start-up writes its
    // files there (control.json among them) through a temporary sibling, and ending the process in
    // the middle of one left that temporary in the data folder. Work not yet begun is dropped.
    runtime.blocking().stop();
    runtime.blocking().join();
    // Other tasks still running in the background (servers, transfers) are not waited for.
    std::_Exit(first_ok ? 0 : 1);
}
