/*
 * Checks how ffmpeg's key=value progress lines are folded into a running state. Time and speed
 * lines change the state silently, and a "progress" line yields a snapshot of it. Unreadable or
 * unknown lines leave the earlier values in place.
 */
#include "media/progress.hpp"

#include <gtest/gtest.h>

using namespace mirvane_lib::media;

TEST(ProgressLines, FoldIntoTheRunningState) {
    // Both out_time_ms and out_time_us are read as microseconds: 1500000 gives 1.5 seconds. A
    // negative count becomes 0, while a negative clock time is ignored. 00:01:02.5 is 60 + 2.5
    // seconds.
    struct Case { const char* line; double out_time; double speed; bool snapshot; bool end; };
    // Each case starts from out_time 7, speed 3.
    const Case cases[] = {
        {"out_time_ms=1500000", 1.5, 3, false, false},
        {"out_time_us=2500000", 2.5, 3, false, false},
        {"out_time_us=-5", 0, 3, false, false},
        {"out_time_us=+42", 0.000042, 3, false, false},
        {"out_time_us=", 7, 3, false, false},
        {"out_time_us=-", 7, 3, false, false},
        {"out_time_us=12a", 7, 3, false, false},
        {"out_time_us=99999999999999999999", 7, 3, false, false},
        {"out_time=00:01:02.500000", 62.5, 3, false, false},
        {"out_time=-01:00:00.0", 7, 3, false, false},
        {"out_time=01:02", 7, 3, false, false},
        {"out_time=00:00:01:99", 1, 3, false, false},
        {"out_time=N/A", 7, 3, false, false},
        {"  speed= 2.01x  ", 7, 2.01, false, false},
        {"speed=1.5xx", 7, 1.5, false, false},
        {"speed=abc", 7, 3, false, false},
        {"speed=N/A", 7, 3, false, false},
        {"progress=continue", 7, 3, true, false},
        {"progress=end", 7, 3, true, true},
        {"frame=12", 7, 3, false, false},
        {"no equals sign", 7, 3, false, false},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, with values that differ from the parser's results, so an
        // ignored line is visible as 7 and 3.
        FfmpegProgress state{.out_time = 7, .speed = 3, .end = false};
        auto snap = parse_progress_line(state, c.line);
        EXPECT_DOUBLE_EQ(state.out_time, c.out_time) << c.line;
        EXPECT_DOUBLE_EQ(state.speed, c.speed) << c.line;
        EXPECT_EQ(snap.has_value(), c.snapshot) << c.line;
        if (snap) {
            EXPECT_EQ(snap->end, c.end) << c.line;
        }
    }
}

// Three readable times replace one another, 1, 2 and then 3 seconds; the bad fourth one must not
// reset the last.
TEST(ProgressLines, LastReadableTimeInABlockWins) {
    FfmpegProgress state;
    for (const char* line : {"out_time_us=1000000", "out_time_ms=2000000", "out_time=00:00:03.000000", "out_time=bad"})
        EXPECT_FALSE(parse_progress_line(state, line));
    auto snap = parse_progress_line(state, "progress=continue");
    ASSERT_TRUE(snap);
    EXPECT_DOUBLE_EQ(snap->out_time, 3.0);
}
