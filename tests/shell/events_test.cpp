#include <gtest/gtest.h>

#include "shell/events.hpp"

using namespace mirvane_lib::shell;

TEST(ShellEvents, ScriptsHandNameAndPayloadToThePageRuntime) {
    EXPECT_EQ(event_script("menu", "edit.undo"),
              R"(window.__MIRVANE__&&window.__MIRVANE__.__emit("menu","edit.undo");)");
    EXPECT_EQ(event_script("media-dropped", nlohmann::json{{"paths", {"/a\"b"}}, {"x", 1.5}}),
              R"(window.__MIRVANE__&&window.__MIRVANE__.__emit("media-dropped",{"paths":["/a\"b"],"x":1.5});)");
    // A name or text with a closing script tag or a quote stays inside its string.
    EXPECT_EQ(event_script("x", "');alert(1);//"),
              R"(window.__MIRVANE__&&window.__MIRVANE__.__emit("x","');alert(1);//");)");
}
