// The web process's memory watch: its levels follow the machine's memory, within bounds.
#include <cstdint>

#include <gtest/gtest.h>

#include "shell/web_memory.hpp"

using mirvane_lib::shell::web_memory_levels;

TEST(WebMemoryLevels, ASixteenthOfTheMachineBetweenOneAndTwoGiB) {
    struct Row {
        std::uint64_t physical_mib;
        unsigned limit_mib;
    };
    for (const Row& row : {
             Row{0, 1024},            // not known: today's limit
             Row{4 * 1024, 1024},     // a small machine keeps it
             Row{16 * 1024, 1024},    // a sixteenth, exactly the least
             Row{24 * 1024, 1536},    // between the bounds, a sixteenth
             Row{32 * 1024, 2048},    // exactly the most
             Row{128 * 1024, 2048},   // never more
         }) {
        SCOPED_TRACE(row.physical_mib);
        const auto levels = web_memory_levels(row.physical_mib);
        EXPECT_EQ(levels.limit_mib, row.limit_mib);
        EXPECT_DOUBLE_EQ(levels.conservative, 0.33);
        EXPECT_DOUBLE_EQ(levels.strict, 0.5);
        EXPECT_DOUBLE_EQ(levels.poll_seconds, 30);
    }
}
