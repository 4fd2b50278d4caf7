/*
 * Saves a window's geometry to a file and reads it back, and checks what loading gives when the
 * file is missing, damaged or holds too small a size. Tests that touch the disk work in a folder
 * of their own and remove it at the end.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/window_state.hpp"

using namespace mirvane_lib::shell;
namespace fs = std::filesystem;

namespace {

// The process id and test name keep parallel runs apart. Call it only inside a running test, since
// the name comes from the current one. Anything left under the same name is cleared first, so file
// counts start from zero.
fs::path temp_folder() {
    auto dir = fs::temp_directory_path() / ("mirvane-winstate-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(WindowState, SavedGeometryComesBackAndVisibilityIsNotKept) {
    auto dir = temp_folder();
    auto path = (dir / kWindowStateFile).string();
    WindowState s{.width = 1600, .height = 1000, .x = 40, .y = -20, .maximized = true, .decorated = false,
                  .fullscreen = true};
    ASSERT_TRUE(save_window_state(path, s));
    WindowState back = load_window_state(path);
    EXPECT_EQ(back.width, 1600);
    EXPECT_EQ(back.height, 1000);
    EXPECT_EQ(back.x, 40);
    EXPECT_EQ(back.y, -20);
    EXPECT_TRUE(back.maximized);
    EXPECT_FALSE(back.decorated);
    EXPECT_TRUE(back.fullscreen);
    auto json = window_state_to_json(s);
    EXPECT_FALSE(json.contains("visible"));
    // No temporary sibling is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u);
    fs::remove_all(dir);
}

TEST(WindowState, MissingOrDamagedFilesGiveTheConfiguredWindow) {
    auto dir = temp_folder();
    auto path = (dir / kWindowStateFile).string();
    // Empty, cut short, not an object, and an object whose width has the wrong type.
    for (const char* text : {"", "{", "[]", "{\"width\":\"wide\",\"x\":5}"}) {
        std::ofstream(path) << text;
        WindowState s = load_window_state(path);
        EXPECT_EQ(s.width, 1440) << text;
        EXPECT_EQ(s.height, 900) << text;
        EXPECT_FALSE(s.x.has_value()) << text;  // an x without a y is no position: centred
        EXPECT_FALSE(s.maximized) << text;
        EXPECT_TRUE(s.decorated) << text;
    }
    fs::remove(path);
    EXPECT_EQ(load_window_state(path).width, 1440);
    fs::remove_all(dir);
}

TEST(WindowState, SizesBelowTheMinimumAreRaised) {
    // Each side is raised on its own: 300 becomes 1024 and 10 becomes 680.
    WindowState s = window_state_from_json(nlohmann::json{{"width", 300}, {"height", 10}});
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.height, 680);
}
