/*
 * Pins down what an AppError looks like from outside: its place in the enumeration, its code, its
 * sentence and its JSON form. The table test builds each error through its factory function, and
 * the later tests check how errors are written as JSON and how operating system errors become
 * kinds.
 */
#include <cerrno>
#include <iterator>

#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace mirvane_lib;

// Every kind, in the enumeration's order, with its code and the exact sentence the user reads;
// the kinds that carry a text show it where it goes.
TEST(ErrorRecord, EveryKindHasItsCodeAndSentence) {
    struct Case { AppError error; const char* code; const char* message; };
    // Texts go in untrimmed: server(" quota ") gives two spaces after the colon, one from the
    // sentence and one from the text.
    const Case cases[] = {
        {AppError::path_not_allowed(), "path_not_allowed", "Mirvane can't open that file."},
        {AppError::not_found(), "not_found", "That file is missing."},
        {AppError::io("permission denied"), "io", "Mirvane couldn't read or write a file: permission denied"},
        {AppError::not_media(), "not_media", "That file doesn't look like media Mirvane can use."},
        {AppError::bad_project(), "bad_project", "That isn't a Mirvane project."},
        {AppError::ffmpeg("it gave no reason"), "ffmpeg", "The video engine stopped: it gave no reason"},
        {AppError::ffmpeg_missing(), "ffmpeg_missing", "The video engine is missing. Reinstall Mirvane."},
        {AppError::cancelled(), "cancelled", "Cancelled."},
        {AppError::offline(), "offline", "Mirvane can't reach Dorvenix. Check your connection."},
        {AppError::network(), "network", "Mirvane can't reach the internet. Check your connection."},
        {AppError::server(" quota "), "server", "Dorvenix didn't accept that:  quota "},
        {AppError::signed_out(), "signed_out", "Please sign in again."},
        {AppError::sign_in("the browser closed"), "sign_in", "Sign-in didn't finish: the browser closed"},
        {AppError::sign_in_timeout(), "sign_in_timeout", "Sign-in took too long. Try again."},
        {AppError::drive_full(), "drive_full", "Your Drive is full."},
        {AppError::conflict(), "conflict", "The Drive copy changed since you last saved."},
        {AppError::too_big(), "too_big", "Big files stay on this computer."},
        {AppError::keychain(), "keychain", "Mirvane couldn't use the system keychain."},
        {AppError::invalid("That name is too long."), "invalid", "That name is too long."},
        {AppError::platform("YouTube refused the video."), "platform", "YouTube refused the video."},
        {AppError::reconnect("YouTube"), "reconnect", "Connect your YouTube account again."},
        {AppError::not_set_up("TikTok"), "not_set_up", "TikTok isn't set up in this build of Mirvane yet."},
        {AppError::paused(), "paused", "Paused."},
    };
    // Adding or removing a row must change this number too, so the table can't shrink unnoticed.
    static_assert(std::size(cases) == 23);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The row's index is the expected enumeration value, so path_not_allowed is 0 and paused
        // is 22. A kind inserted in the middle needs its row in the same place, or every later row
        // fails.
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind), i) << c.code << " is in the enumeration's order";
        EXPECT_EQ(error_code(c.error), c.code);
        EXPECT_EQ(error_message(c.error), c.message);
    }
}

TEST(ErrorRecord, JsonHasCodeThenMessage) {
    // Comparing dumped text, not JSON values, makes the key order part of the check.
    EXPECT_EQ(error_to_json(AppError::not_found()).dump(),
              R"({"code":"not_found","message":"That file is missing."})");
    // The text starts as an object left open after one field. With false the writer puts a comma
    // before its key, and the single closing brace in the result belongs to the error, so the
    // caller still has to close the outer object.
    std::string out = "{\"path\":\"/a\"";
    write_error_field(out, false, AppError::cancelled());
    EXPECT_EQ(out, R"({"path":"/a","error":{"code":"cancelled","message":"Cancelled."})");
}

TEST(ErrorRecord, OsErrorsMapToKinds) {
    EXPECT_EQ(io_error(ENOENT), AppError::not_found());
    EXPECT_EQ(io_error(EACCES), AppError::io("permission denied"));
    // A full local disk stays an io error and does not become drive_full.
    EXPECT_EQ(io_error(ENOSPC), AppError::io("no storage space"));
    EXPECT_EQ(io_error(EROFS), AppError::io("read-only filesystem or storage medium"));
    EXPECT_EQ(io_error(ENOEXEC), AppError::io("uncategorized error"));
    // An std::error_code gives the same kind as the raw errno value ENOENT above.
    EXPECT_EQ(io_error(std::make_error_code(std::errc::no_such_file_or_directory)), AppError::not_found());
}
