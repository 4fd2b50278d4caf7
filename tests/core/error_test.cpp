#include <cerrno>

#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace mirvane_lib;

TEST(ErrorRecord, CarriedTextsFillTheirMessages) {
    struct Case { AppError error; const char* code; const char* message; };
    const Case cases[] = {
        {AppError::not_found(), "not_found", "That file is missing."},
        {AppError::io("permission denied"), "io", "Mirvane couldn't read or write a file: permission denied"},
        {AppError::reconnect("YouTube"), "reconnect", "Connect your YouTube account again."},
        {AppError::not_set_up("TikTok"), "not_set_up", "TikTok isn't set up in this build of Mirvane yet."},
        {AppError::invalid("That name is too long."), "invalid", "That name is too long."},
        {AppError::ffmpeg("it gave no reason"), "ffmpeg", "The video engine stopped: it gave no reason"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_code(c.error), c.code);
        EXPECT_EQ(error_message(c.error), c.message);
    }
}

TEST(ErrorRecord, JsonHasCodeThenMessage) {
    EXPECT_EQ(error_to_json(AppError::not_found()).dump(),
              R"({"code":"not_found","message":"That file is missing."})");
    std::string out = "{\"path\":\"/a\"";
    write_error_field(out, false, AppError::cancelled());
    EXPECT_EQ(out, R"({"path":"/a","error":{"code":"cancelled","message":"Cancelled."})");
}

TEST(ErrorRecord, OsErrorsMapToKinds) {
    EXPECT_EQ(io_error(ENOENT), AppError::not_found());
    EXPECT_EQ(io_error(EACCES), AppError::io("permission denied"));
    EXPECT_EQ(io_error(ENOSPC), AppError::io("no storage space"));
    EXPECT_EQ(io_error(EROFS), AppError::io("read-only filesystem or storage medium"));
    EXPECT_EQ(io_error(ENOEXEC), AppError::io("uncategorized error"));
    EXPECT_EQ(io_error(std::make_error_code(std::errc::no_such_file_or_directory)), AppError::not_found());
}
