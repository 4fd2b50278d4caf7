/*
 * Checks that media is read from regular files and that other kinds of path are turned away with a
 * set error. The first test calls open_regular and check_regular on a table of paths and pins down
 * the error for each. The second hands a FIFO to the media commands on a Runtime and expects the
 * same FIFO error to come through each command's own kind of answer.
 */
#include "media/regular_file.hpp"

#include <sys/stat.h>

#include <functional>

#include "media/filmstrip.hpp"
#include "media/import.hpp"
#include "media/pcm.hpp"
#include "media/poster.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "media/waveform.hpp"
#include "media_fixtures.hpp"

using namespace mirvane_lib;
using namespace mirvane_lib::media;
using namespace media_test;

TEST(RegularFile, OnlyRegularFilesOpen) {
    TempDir dir;
    write_file(dir / "plain", "abc");
    // Were the FIFO not made, its case would fail as a missing path and hide the real cause, so
    // the test stops here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto plain = open_regular(dir / "plain");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->size(), 3u);
    // The refused flag separates a path that exists but is the wrong kind from one that isn't
    // there: the missing path fails too, yet its flag is false.
    struct Case { std::string path; AppError error; bool refused; };
    const Case cases[] = {
        {dir / "fifo", AppError::io("seek on unseekable file"), true},
        {"/dev/null", AppError::io("seek on unseekable file"), true},
        {dir.path(), AppError::io("is a directory"), true},
        {dir / "missing", AppError::not_found(), false},
    };
    for (const auto& c : cases) {
        auto opened = open_regular(c.path);
        ASSERT_FALSE(opened.ok()) << c.path;
        // open_regular's error goes through io_error before it is compared, while check_regular's
        // is compared as it stands; both must come to the same AppError.
        EXPECT_EQ(io_error(opened.error()), c.error) << c.path;
        EXPECT_EQ(refused_as_not_regular(opened.error()), c.refused) << c.path;
        EXPECT_EQ(check_regular(c.path).error(), c.error) << c.path;
    }
}

// A FIFO in an allowed folder opens and passes the scope's check, but nothing ever writes into it:
// every command that reads media refuses it at once instead of waiting on it for ever.
TEST(RegularFile, EveryMediaCommandRefusesAFifo) {
    Runtime runtime{2};
    TempDir root;
    auto state = state_in(root.path());
    const std::string fifo = root / "stream.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const AppError refused = AppError::io("seek on unseekable file");
    using Answer = std::optional<AppError>;
    // A batch command can fail as a whole or succeed with a failed outcome for the file, so both
    // levels are looked at. Anything but exactly one failed outcome gives nullopt, which cannot
    // equal the expected refusal.
    auto first_error = [](const Result<std::vector<MediaOutcome>>& r) -> Answer {
        if (!r) return r.error();
        if (r->size() != 1 || r->at(0).ok) return std::nullopt;
        return r->at(0).error;
    };
    auto error_of = [](const auto& r) -> Answer {
        if (r) return std::nullopt;
        return r.error();
    };
    // The call is held as a function so that a command starts when the loop reaches its case, not
    // while the table is built.
    struct Case { const char* command; std::function<Answer()> call; };
    const std::vector<Case> cases = {
        {"probe_media", [&] { return first_error(run(runtime, probe_media(runtime, *state, {fifo}), std::chrono::seconds(30))); }},
        {"import_media", [&] { return first_error(run(runtime, import_media(runtime, state, nullptr, "b", {fifo}, std::nullopt), std::chrono::seconds(30))); }},
        {"poster_frame", [&] { return error_of(run(runtime, poster_frame(runtime, *state, fifo, "video", 180, 0), std::chrono::seconds(30))); }},
        {"filmstrip", [&] { return error_of(run(runtime, filmstrip(runtime, *state, fifo, 4, 48), std::chrono::seconds(30))); }},
        {"waveform", [&] { return error_of(run(runtime, waveform(runtime, *state, fifo, 10), std::chrono::seconds(30))); }},
        {"decode_pcm", [&] { return error_of(run(runtime, decode_pcm(*state, {.path = fifo, .sample_rate = 8000}), std::chrono::seconds(30))); }},
        {"make_proxy", [&] { return error_of(run(runtime, make_proxy(runtime, *state, {}, "a", fifo), std::chrono::seconds(30))); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), Answer(refused)) << c.command;
    // A refusal must leave no child process running, whichever command gave it.
    EXPECT_EQ(live_children(), 0u);
}
