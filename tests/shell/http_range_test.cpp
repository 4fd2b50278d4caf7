/*
 * Checks how a Range header and a file size become an outcome and, for a partial answer, inclusive
 * first and last byte positions. A table covers the header forms with a limit of 0, and a separate
 * test covers cutting by a nonzero limit.
 */
#include <gtest/gtest.h>

#include "shell/http_range.hpp"

using namespace mirvane_lib::shell;

TEST(HttpRange, HeadersAreReadAgainstTheFileSize) {
    struct Case {
        const char* header;  // null: no header
        std::uint64_t size;
        RangeOutcome outcome;
        // Compared only for partial outcomes; the zeros in other rows are fillers.
        std::uint64_t first, last;
    };
    // A suffix counts back from the end: -10 of 100 bytes gives 90 to 99, and -500 starts at 0.
    const Case cases[] = {
        {nullptr, 100, RangeOutcome::whole, 0, 0},
        {"bytes=0-9", 100, RangeOutcome::partial, 0, 9},
        {"bytes=10-", 100, RangeOutcome::partial, 10, 99},
        {"bytes=-10", 100, RangeOutcome::partial, 90, 99},
        {"bytes=-500", 100, RangeOutcome::partial, 0, 99},
        {"bytes=50-5000", 100, RangeOutcome::partial, 50, 99},
        {"bytes=99-99", 100, RangeOutcome::partial, 99, 99},
        {"bytes=100-", 100, RangeOutcome::unsatisfiable, 0, 0},
        {"bytes=0-", 0, RangeOutcome::unsatisfiable, 0, 0},
        {"bytes=-0", 100, RangeOutcome::unsatisfiable, 0, 0},
        {"bytes=9-3", 100, RangeOutcome::whole, 0, 0},
        {"bytes=0-1,5-6", 100, RangeOutcome::whole, 0, 0},
        {"items=0-1", 100, RangeOutcome::whole, 0, 0},
        {"bytes=a-b", 100, RangeOutcome::whole, 0, 0},
        {"bytes=-", 100, RangeOutcome::whole, 0, 0},
        {" bytes= 2 - 4 ", 100, RangeOutcome::partial, 2, 4},
    };
    for (const auto& c : cases) {
        // A string_view must not be built from a null pointer, so a missing header becomes
        // nullopt.
        auto header = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
        RangeAnswer a = parse_range(header, c.size, 0);
        EXPECT_EQ(a.outcome, c.outcome) << (c.header ? c.header : "(none)");
        if (c.outcome == RangeOutcome::partial && a.outcome == c.outcome) {
            EXPECT_EQ(a.range.first, c.first) << c.header;
            EXPECT_EQ(a.range.last, c.last) << c.header;
        }
    }
}

TEST(HttpRange, LongRangesAreCutToTheLimit) {
    RangeAnswer a = parse_range("bytes=100-", 10'000'000, 1000);
    ASSERT_EQ(a.outcome, RangeOutcome::partial);
    EXPECT_EQ(a.range.first, 100u);
    // Both ends count: 100 + 1000 - 1 = 1099.
    EXPECT_EQ(a.range.last, 1099u);
}
