/*
 * Turns folder settings text, a home path and scripted JSON answers into optionals, and checks
 * each against a fixed expectation. In all three tests, nullopt marks input that gives no usable
 * answer.
 */
#include "core/dialogs.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

using namespace mirvane_lib;
using test_support::TempFolder;

TEST(UserFolders, ReadTheDesktopSettings) {
    const char* text =
        "# comment\n"
        "XDG_VIDEOS_DIR=\"$HOME/My Videos\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"
        "XDG_MUSIC_DIR=\"/srv/music\"\n";
    EXPECT_EQ(user_folder_from(text, "XDG_VIDEOS_DIR", "/home/u"), "/home/u/My Videos");
    // A value of "$HOME/" with no folder after it counts as unassigned, so the answer is not
    // "/home/u/".
    EXPECT_EQ(user_folder_from(text, "XDG_DOCUMENTS_DIR", "/home/u"), std::nullopt);
    EXPECT_EQ(user_folder_from(text, "XDG_MUSIC_DIR", "/home/u"), "/srv/music");
    EXPECT_EQ(user_folder_from(text, "XDG_PICTURES_DIR", "/home/u"), std::nullopt);
}

TEST(UserFolders, WithoutDesktopSettingsStartInTheHomeFoldersOwn) {
    TempFolder home;
    std::filesystem::create_directories(home.path() + "/Videos");
    EXPECT_EQ(unassigned_user_folder(UserFolder::videos, home.path()), home.path() + "/Videos");
    // No Documents folder was created in this home, so the home itself is the answer.
    EXPECT_EQ(unassigned_user_folder(UserFolder::documents, home.path()), home.path());
    EXPECT_EQ(unassigned_user_folder(UserFolder::videos, ""), std::nullopt);
    EXPECT_EQ(unassigned_user_folder(UserFolder::videos, "relative"), std::nullopt);
}

TEST(DialogScript, ReadsAnswersWrittenAsJson) {
    // JSON null is a valid answer, the default DialogAnswer, and differs from nullopt.
    EXPECT_EQ(dialog_answer_from_json(nullptr), std::optional<DialogAnswer>(DialogAnswer{}));
    EXPECT_EQ(dialog_answer_from_json("/a"), std::optional<DialogAnswer>(DialogAnswer(std::vector<std::string>{"/a"})));
    EXPECT_EQ(dialog_answer_from_json({"/a", "/b"}), std::optional<DialogAnswer>(std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(dialog_answer_from_json(3), std::nullopt);
    // One element that isn't a string refuses the whole list.
    EXPECT_EQ(dialog_answer_from_json({"/a", 3}), std::nullopt);
}
