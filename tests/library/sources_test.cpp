// The list of sources from a made-up home folder and environment, and the custom-folder file.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "library/sources.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib::library;
using test_support::TempFolder;
using test_support::write_text;
namespace fs = std::filesystem;

// Stands in for a user's machine: one temporary folder as home, one for the program's data, and a
// map in place of the environment. Tests create folders, settings files and variables first and
// then ask for the list, which is worked out anew on each call. The lookup function handed out
// refers back to this object, so it must not outlive it. Custom folders are written to and read
// from the data folder, and join the known ones at the end of the list.
struct Home {
    TempFolder home;
    TempFolder data;
    std::map<std::string, std::string> vars;
    SourceEnvironment env() {
        return {home.path(), home / ".config", [this](const char* name) -> std::optional<std::string> {
                    auto it = vars.find(name);
                    if (it == vars.end()) return std::nullopt;
                    return it->second;
                }};
    }
    std::vector<std::string> ids_names() {
        std::vector<std::string> out;
        for (const auto& s : known_folders(env(), data.path())) out.push_back(s.id + "=" + s.name);
        return out;
    }
};

TEST(LibrarySources, KnownFoldersInOrderWithNumberedRepeats) {
    Home h;
    // A home with none of the folders gives an empty list, not entries that lead nowhere.
    EXPECT_TRUE(h.ids_names().empty());
    for (const char* d : {"Vids", "Pics", "OneDrive", "Work", "Dropbox", "Biz", "Google Drive", "GoogleDrive"})
        fs::create_directories(h.home / d);
    // Two of these four must not appear in the list: the music entry is the home folder itself,
    // and the download folder does not exist.
    write_text(h.home / ".config/user-dirs.dirs",
               "XDG_VIDEOS_DIR=\"$HOME/Vids\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_MUSIC_DIR=\"$HOME/\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Missing\"\n");
    h.vars["OneDriveConsumer"] = h.home / "OneDrive";
    h.vars["OneDriveCommercial"] = h.home / "Work";
    // Names the same folder as OneDriveConsumer, so it must not add a third OneDrive entry.
    h.vars["OneDrive"] = h.home / "OneDrive";
    write_text(h.home / ".dropbox/info.json",
               R"({"personal":{"path":")" + (h.home / "Dropbox") + R"("},"business":{"path":")" + (h.home / "Biz") + R"("}})");
    // A second folder of the same service gets -2 after its id, which keeps ids unique even where
    // the names are equal, as with dropbox and dropbox-2.
    EXPECT_EQ(h.ids_names(), (std::vector<std::string>{
                                 "videos=Videos", "pictures=Pictures", "onedrive=OneDrive (Personal)",
                                 "onedrive-2=OneDrive (Work)", "dropbox=Dropbox", "dropbox-2=Dropbox",
                                 "googledrive=Google Drive", "googledrive-2=Google Drive"}));
}

// An entry may be an object, whose extra members are ignored, or an array of id, name and path. An
// entry without its path, or text after the closing bracket, leaves no folders rather than a
// half-read list.
TEST(LibrarySources, CustomFoldersReadInEitherFormAndAllOrNothing) {
    Home h;
    struct Case {
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {R"([{"id":"folder-a","name":"A","path":"/a","extra":1},["folder-b","B","/b"]])", {"folder-a", "folder-b"}},
        {R"([{"id":"folder-a","name":"A"}])", {}},
        {R"([["folder-a","A"]])", {}},
        {R"({"id":"folder-a"})", {}},
        {R"([] trailing)", {}},
        {R"(  []  )", {}},
    };
    for (const auto& c : cases) {
        write_text(h.data / "library-folders.json", c.text);
        std::vector<std::string> ids;
        for (const auto& f : read_custom_folders(h.data.path())) ids.push_back(f.id);
        EXPECT_EQ(ids, c.ids) << c.text;
    }
    // A custom folder is listed even when it repeats a known folder, after every known folder.
    fs::create_directories(h.home / "OneDrive");
    // Gives the custom folder the path of a known one. No variable is set here, so OneDrive is
    // found by its place in the home folder and has no addition to its name.
    write_text(h.data / "library-folders.json", R"([["folder-a","Mine",")" + (h.home / "OneDrive") + R"("]])");
    EXPECT_EQ(h.ids_names(), (std::vector<std::string>{"onedrive=OneDrive", "folder-a=Mine"}));
}

TEST(LibrarySources, CustomFoldersAreWrittenInTheirFixedLayout) {
    EXPECT_EQ(custom_folders_text({}), "[]");
    // The text is compared exactly: two-space indents, a fixed order of members and no newline at
    // the end. Quotes and backslashes are escaped, while letters such as Ü are written as they
    // are.
    EXPECT_EQ(custom_folders_text({{"folder-1", "Ünï \"q\"", "/a\\b"}, {"folder-2", "B", "/b"}}),
              "[\n  {\n    \"id\": \"folder-1\",\n    \"name\": \"Ünï \\\"q\\\"\",\n    \"path\": \"/a\\\\b\"\n  },\n"
              "  {\n    \"id\": \"folder-2\",\n    \"name\": \"B\",\n    \"path\": \"/b\"\n  }\n]");
    TempFolder data;
    ASSERT_TRUE(write_custom_folders(data.path(), {{"folder-1", "A", "/a"}}).ok());
    ASSERT_EQ(read_custom_folders(data.path()).size(), 1u);
    auto json = to_json(source_from_custom_folder({"folder-1", "A", "/a"}));
    EXPECT_EQ(json.dump(), R"({"id":"folder-1","kind":"folder","name":"A","path":"/a","removable":true})");
}

}  // namespace
