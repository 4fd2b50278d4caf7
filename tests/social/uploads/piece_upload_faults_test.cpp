// Seeded fault runs of the two routines that send a video in pieces the platform numbers (X's
// segments, LinkedIn's parts): the platform answers 5xx or 429 or drops the connection at random
// points, and the program stops at a random piece, either in this process (its job file as it was
// then is what the next start finds) or as the upload driver killed with SIGKILL. Every run ends
// published once with the file intact and no piece sent more often than its faults and stops
// allow. A seed that once showed a fault stays in its routine's list.
#include "x_linkedin_world.hpp"

namespace social_test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

struct PieceRoutine {
    std::string name;
    Account account;
    std::size_t size;
    std::size_t piece_size;
    std::string caption;
    std::vector<std::uint64_t> seeds;         // in this process
    std::vector<std::uint64_t> killed_seeds;  // in the driver
};

const std::vector<PieceRoutine> kRoutines = {
    {.name = "X", .account = kXAccount, .size = 10 * kMiB + 77, .piece_size = 4 * kMiB, .caption = "Seeded",
     .seeds = {1, 2, 3, 4, 5}, .killed_seeds = {31, 32, 33}},
    {.name = "LinkedIn", .account = kMember, .size = 4 * kMiB + 11, .piece_size = kMiB, .caption = "Seeded #run",
     .seeds = {1, 2, 3, 4, 5}, .killed_seeds = {31, 32, 33}},
};

TEST(PieceUploadFaults, SeededRunsEndPublishedWithTheWholeFile) {
    for (const PieceRoutine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        int stops = 0;
        int faults = 0;
        for (std::uint64_t seed : r.seeds) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with this seed)");
            PieceRun run = seeded_piece_run(r.account, seed, r.size, r.piece_size, r.caption);
            EXPECT_TRUE(run.published) << run.error;
            EXPECT_EQ(run.posts, 1);
            EXPECT_TRUE(run.intact);
            EXPECT_LE(run.sent, run.pieces + run.faults + run.kills);
            stops += run.kills;
            faults += run.faults;
        }
        // A change that lost the stops or the faults would make these runs prove nothing.
        EXPECT_GT(stops, 0);
        EXPECT_GT(faults, 0);
    }
}

TEST(PieceUploadFaults, RunsKilledAndStartedAgainEndPublishedWithTheWholeFile) {
    for (const PieceRoutine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        int kills = 0;
        for (std::uint64_t seed : r.killed_seeds) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with this seed)");
            PieceRun run = killed_piece_run(r.account, seed, r.size, r.piece_size);
            EXPECT_TRUE(run.published) << run.error;
            EXPECT_TRUE(run.intact);
            EXPECT_EQ(run.posts, 1);
            EXPECT_LE(run.sent, run.pieces + run.kills + run.faults) << run.kills << " kills, " << run.faults << " faults";
            kills += run.kills;
        }
        EXPECT_GT(kills, 0);
    }
}

}  // namespace
}  // namespace social_test
