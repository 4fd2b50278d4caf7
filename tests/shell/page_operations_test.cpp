#include <gtest/gtest.h>

#include "shell/page_operations.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::shell;

namespace {

Answer run(Shell& shell, std::string command, nlohmann::json args = nlohmann::json::object()) {
    Invocation inv{.command = std::move(command), .body = std::move(args), .headers = {}, .window = {}, .respond = {}};
    return run_page_operation(shell, inv).value_or(TextAnswer{"answered later"});
}

std::string text_of(const Answer& a) {
    auto* t = std::get_if<TextAnswer>(&a);
    return t ? t->text : "";
}

}  // namespace

TEST(PageOperations, OnlyTheSeventeenGrantsAreOpen) {
    for (const char* granted : {"plugin:app|version", "plugin:event|listen", "plugin:opener|open_url",
                                "plugin:process|restart", "plugin:updater|check", "plugin:window|set_title",
                                "plugin:window|toggle_maximize"})
        EXPECT_TRUE(operation_granted(granted)) << granted;
    for (const char* refused : {"plugin:fs|read_file", "plugin:window|close", "plugin:window|set_size",
                                "plugin:dialog|open", "plugin:notification|notify", "plugin:shell|execute",
                                "plugin:opener|open_path", "plugin:app|Version", "plugin:app|version "})
        EXPECT_FALSE(operation_granted(refused)) << refused;
}

TEST(PageOperations, RefusedOperationsAndInsecureLinksDoNothing) {
    Services services;
    std::vector<std::string> emitted;
    services.emit = [&](std::string_view name, nlohmann::json) { emitted.emplace_back(name); };
    Shell shell;
    shell.services = &services;
    EXPECT_NE(text_of(run(shell, "plugin:fs|read_file")).find("not allowed"), std::string::npos);
    EXPECT_EQ(text_of(run(shell, "plugin:opener|open_url", {{"url", "http://example.com"}})),
              "Not allowed to open url http://example.com");
    EXPECT_EQ(text_of(run(shell, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}})),
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(text_of(run(shell, "plugin:opener|open_url")), "command plugin:opener|open_url missing required key url");
    auto version = run(shell, "plugin:app|version");
    ASSERT_TRUE(std::holds_alternative<JsonAnswer>(version));
    EXPECT_EQ(std::get<JsonAnswer>(version).value, "1.4.0");
    // Without a window the window operations answer a text rather than touching GTK.
    EXPECT_EQ(text_of(run(shell, "plugin:window|set_title", {{"title", "x"}})), "the window is gone");
    run(shell, "plugin:event|emit", {{"event", "x-ping"}, {"payload", 1}});
    EXPECT_EQ(emitted, std::vector<std::string>{"x-ping"});
}
