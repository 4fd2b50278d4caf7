#include <cstdlib>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "shell/gtk_display.hpp"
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

// A press on the page's bar asks for a window move a round trip later. The move begins only while
// the button is still down: begun after a quick click it would hold the pointer until the next one.
TEST(DISABLED_WindowMoveChild, BeginsOnlyWhileTheButtonIsDown) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Shell shell;
    shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(shell.window, 300, 200);
    gtk_widget_show(GTK_WIDGET(shell.window));
    ASSERT_TRUE(mirvane_test::run_main_loop_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(shell.window)); }, 10));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(shell.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    auto grabbed = [&] { return gdk_display_device_is_grabbed(display, pointer) != FALSE; };
    auto held = [&] {
        GdkModifierType mask{};
        gdk_window_get_device_position(gtk_widget_get_window(GTK_WIDGET(shell.window)), pointer, nullptr, nullptr, &mask);
        return (mask & GDK_BUTTON1_MASK) != 0;
    };

    // GTK takes the pointer within the call when it begins a move.
    ASSERT_TRUE(std::holds_alternative<JsonAnswer>(run(shell, "plugin:window|start_dragging")));
    EXPECT_FALSE(grabbed()) << "a move began with no button down";

    // The same ask while the button is held (a display without a window manager: GTK moves the
    // window itself, holding the pointer).
    if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(std::system("xdotool mousemove 150 100 mousedown 1"), 0);
    ASSERT_TRUE(mirvane_test::run_main_loop_until(held, 10));
    ASSERT_TRUE(std::holds_alternative<JsonAnswer>(run(shell, "plugin:window|start_dragging")));
    EXPECT_TRUE(mirvane_test::run_main_loop_until(grabbed, 10));
    EXPECT_EQ(std::system("xdotool mouseup 1"), 0);
    gtk_widget_destroy(GTK_WIDGET(shell.window));
}

TEST(PageOperations, AWindowMoveBeginsOnlyWhileTheButtonIsDown) {
    mirvane_test::run_on_private_display("DISABLED_WindowMoveChild.*", {}, 60);
}
