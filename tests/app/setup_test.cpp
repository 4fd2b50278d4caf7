/*
 * Checks how the app's folders are worked out and what start-up does with them, with files kept in
 * a temporary folder. The folder tests call resolve_folders directly on hand-made sources; the
 * others build an App, whose emit callback records events, and run setup_app on it. Setup fills
 * services.managed, which the tests then read for the state, the media base and the control
 * server. File arguments and dropped files go on from there to recorded events, and a project
 * given as an argument also waits in a pending list until it is taken.
 */
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control/state.hpp"
#include "core/handoff.hpp"
#include "core/runtime.hpp"
#include "app/setup.hpp"
#include "core/state.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

using namespace mirvane_lib;
using test_support::TempFolder;
using test_support::write_text;

namespace {

// A value is used only if it names an absolute folder other than the home folder itself. So
// "$HOME/" is passed over for Documents, and "relative" ends at the data folder, as does having no
// file.
TEST(ResolveFolders, ProjectsFallBackFromVideosToDocumentsToData) {
    TempFolder tmp;
    const std::string data = tmp / "share/com.quordevelopers.mirvane";
    struct Case {
        std::string user_dirs;  // empty: no file
        std::string projects;
    } cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", tmp / "Videos/Mirvane"},
        {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", tmp / "Docs/Mirvane"},
        {"XDG_VIDEOS_DIR=\"/media/films\"\n", "/media/films/Mirvane"},
        {"XDG_VIDEOS_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", tmp / "Documents/Mirvane"},
        {"XDG_VIDEOS_DIR=relative\n", data + "/Mirvane"},
        {"", data + "/Mirvane"},
    };
    for (const auto& c : cases) {
        // Without this the previous case's user-dirs.dirs would survive into the last case, which
        // expects none.
        std::filesystem::remove_all(tmp / "config");
        if (!c.user_dirs.empty()) write_text(tmp / "config/user-dirs.dirs", c.user_dirs);
        FolderSources sources{.home = tmp.path(), .xdg_data_home = tmp / "share", .xdg_cache_home = tmp / "cache",
                              .xdg_config_home = tmp / "config"};
        auto folders = resolve_folders(sources);
        ASSERT_TRUE(folders.ok());
        EXPECT_EQ(folders->data_dir, data);
        EXPECT_EQ(folders->cache_dir, tmp / "cache/com.quordevelopers.mirvane");
        EXPECT_EQ(folders->projects_dir, c.projects) << c.user_dirs;
    }
}

// With the XDG fields left empty, the paths come from home alone; with home empty too there is
// nothing to build on, and the result is an error.
TEST(ResolveFolders, FallsBackToTheHomeFolderAndNeedsOne) {
    FolderSources sources{.home = "/home/u"};
    auto folders = resolve_folders(sources);
    ASSERT_TRUE(folders.ok());
    EXPECT_EQ(folders->data_dir, "/home/u/.local/share/com.quordevelopers.mirvane");
    EXPECT_EQ(folders->cache_dir, "/home/u/.cache/com.quordevelopers.mirvane");
    EXPECT_FALSE(resolve_folders(FolderSources{}).ok());
}

struct App {
    TempFolder tmp;
    Runtime runtime{1, 1};
    Services services;
    std::mutex lock;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    App() {
        services.runtime = &runtime;
        // The name arrives as a view, so it is copied to outlive the call. The callback holds
        // this, so the App must stay where it was built.
        services.emit = [this](std::string_view name, nlohmann::json payload) {
            std::lock_guard guard(lock);
            events.emplace_back(std::string(name), std::move(payload));
        };
    }
    FolderSources sources() const {
        return FolderSources{.home = tmp.path(), .xdg_data_home = tmp / "share", .xdg_cache_home = tmp / "cache",
                             .xdg_config_home = tmp / "config"};
    }
};

TEST(SetupApp, CreatesTheFoldersAndMakesThemTheRoots) {
    App app;
    ASSERT_TRUE(setup_app(app.services, SetupOptions{.sources = app.sources(), .args = {"mirvane"}}).ok());
    AppState& state = *app.services.managed.state;
    EXPECT_TRUE(std::filesystem::is_directory(state.data_dir));
    EXPECT_TRUE(std::filesystem::is_directory(state.cache_dir));
    EXPECT_TRUE(std::filesystem::is_directory(state.projects_dir));
    EXPECT_EQ(state.scope.roots, (std::vector<std::string>{state.data_dir, state.cache_dir, state.projects_dir}));
    ASSERT_TRUE(app.services.managed.base);
    ASSERT_TRUE(app.services.managed.base->url);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the port open.
    EXPECT_EQ(app.services.managed.base->url->rfind("http://127.0.0.1:", 0), 0u);
}

TEST(SetupApp, RegistersTheControlStateAndStartsTheControlServer) {
    App app;
    ASSERT_TRUE(setup_app(app.services, SetupOptions{.sources = app.sources(), .args = {"mirvane"}}).ok());
    ASSERT_TRUE(app.services.managed.control);
    EXPECT_FALSE(app.services.managed.control->enabled.load()) << "AI access starts off";
    // The server starts in the background; its file appears once it listens.
    const std::string file = app.services.managed.state->data_dir + "/control.json";
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(file); }, "the control server's file"));
    auto published = nlohmann::json::parse(test_support::read_text(file));
    EXPECT_EQ(published["token"], control::control_token(*app.services.managed.control));
}

// A plain file sits where the data folder should go, so that folder can't be created. Setup must
// still succeed, with the cache folder moving up to be the first root.
TEST(SetupApp, DataFolderThatCannotBeMadeIsLeftOutOfTheRoots) {
    App app;
    write_text(app.tmp / "share/com.quordevelopers.mirvane", "a file in the way");
    // Without a Documents entry the projects folder would fall back to a place below the blocked
    // data folder, and one root would be left instead of two.
    write_text(app.tmp / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    ASSERT_TRUE(setup_app(app.services, SetupOptions{.sources = app.sources(), .args = {"mirvane"}}).ok());
    AppState& state = *app.services.managed.state;
    EXPECT_EQ(state.scope.roots.size(), 2u);
    EXPECT_EQ(state.scope.roots[0], state.cache_dir);
    EXPECT_EQ(state.scope.roots[1], app.tmp / "Documents/Mirvane");
}

// Of the six arguments after the program name, the text file, the relative path, the missing file
// and the folder are dropped. The project and the link to it remain, and as duplicates are kept,
// the same path is announced and queued twice.
TEST(OpenProjectArgs, AnnouncesOnlyAbsoluteProjectFiles) {
    App app;
    std::string project = app.tmp / "work/Trip.MIRVANE";
    write_text(project, "{}");
    write_text(app.tmp / "notes.txt", "x");
    std::filesystem::create_symlink(project, app.tmp / "link.mirvane");
    ASSERT_TRUE(setup_app(app.services,
                          SetupOptions{.sources = app.sources(),
                                       .args = {"mirvane", app.tmp / "notes.txt", "rel/x.mirvane", project,
                                                app.tmp / "missing.mirvane", app.tmp / "work", app.tmp / "link.mirvane"}})
                    .ok());
    AppState& state = *app.services.managed.state;
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "open-project");
    EXPECT_EQ(app.events[0].second, project);
    EXPECT_EQ(app.events[1].second, project) << "a link is announced under its target";
    EXPECT_EQ(take_pending_open(state), (std::vector<std::string>{project, project}));
    EXPECT_TRUE(take_pending_open(state).empty()) << "the second take finds nothing";
    // The work folder lies under none of the roots, so the right to write here has to come from
    // opening the project.
    EXPECT_TRUE(scope_check_write(state.scope, project).ok()) << "the project can be saved back";
}

TEST(OnFilesDropped, OpensProjectsAndAnnouncesOtherFilesInDropOrder) {
    App app;
    ASSERT_TRUE(setup_app(app.services, SetupOptions{.sources = app.sources(), .args = {"mirvane"}}).ok());
    write_text(app.tmp / "a.mp4", "x");
    write_text(app.tmp / "b.mov", "x");
    write_text(app.tmp / "p.mirvane", "{}");
    std::filesystem::create_directories(app.tmp / "folder");
    on_files_dropped(app.services, {app.tmp / "b.mov", app.tmp / "folder", app.tmp / "p.mirvane", app.tmp / "a.mp4"},
                     10.5, 20);
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "open-project");
    EXPECT_EQ(app.events[1].first, "media-dropped");
    // Comparing the dumped text also checks the number type: 20.0 and 20 are equal as JSON values
    // but print differently.
    EXPECT_EQ(app.events[1].second.dump(),
              nlohmann::json({{"paths", {app.tmp / "b.mov", app.tmp / "a.mp4"}}, {"x", 10.5}, {"y", 20.0}}).dump());
    app.events.clear();
    on_files_dropped(app.services, {app.tmp / "folder"}, 0, 0);
    EXPECT_TRUE(app.events.empty()) << "only a folder: nothing announced";
}

// A dot in a folder name does not count, so "/a.mirvane/b" fails, while a name that is nothing but
// the extension, "/a/.mirvane", passes.
TEST(IsProjectFileName, ComparesTheLastExtensionInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"/a/b.mirvane", true}, {"/a/b.MIRVANE", true}, {"/a/b.Mirvane", true}, {"/a/mirvane", false},
        {"/a.mirvane/b", false}, {"/a/b.mirvane.bak", false}, {"/a/b.mirvanex", false}, {"/a/.mirvane", true},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_project_file_name(path), expected) << path;
}

}  // namespace
