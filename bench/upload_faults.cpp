// Killed runs of every upload routine against the platforms' stand-ins, many seeds per platform:
// the real upload program (the test driver, through the real runner) runs as a child, is killed
// with SIGKILL at random moments and started again on the same folder until the job is done. The
// kills come at requests (mid-request, mid-chunk) and by the clock (anywhere: between a platform's
// answer and its save, in the middle of writing uploads.json), and the platforms lose answers on
// every step, the post requests included. Prints per platform the runs, how many were published
// exactly once, how many left the platform holding exactly the source (SHA-256), how many sent
// more pieces than one per interruption or lost answer allows, and the seed of every failing run,
// which the tests' helpers replay.
//   bench_upload_faults [runs per platform, default 100] [first seed, default 1] [platform ...]
// Platforms are named as the table names them ("Facebook Reel").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "social/uploads/meta_upload_world.hpp"
#include "social/uploads/platform_upload_world.hpp"
#include "social/uploads/x_linkedin_world.hpp"

namespace {

using upload_faults::FaultRun;
using namespace mirvane_lib;
using namespace mirvane_lib::social;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Counts the checks that fail, so that a run whose helper stopped at a failed check counts too.
struct FailureCount : testing::EmptyTestEventListener {
    int failures = 0;
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.failed()) ++failures;
    }
};

FailureCount* failures = nullptr;
std::uint64_t runs = 100;
std::uint64_t first_seed = 1;
std::set<std::string> chosen;

struct Platform {
    const char* name;
    // One seeded run; fills in what it came to.
    std::function<void(std::uint64_t seed, FaultRun& out)> run;
};

struct Tally {
    std::uint64_t runs = 0, published = 0, intact = 0, beyond = 0;
    std::vector<std::uint64_t> failing;
};

// Kills by the clock in each run, spread over about a whole run's time.
constexpr int kTimedKills = 3;
upload_faults::KillTimes kill_times(std::uint64_t seed, std::chrono::milliseconds run_time) {
    return upload_faults::KillTimes(seed, kTimedKills, run_time);
}

Tally run_platform(const Platform& platform) {
    Tally tally;
    for (std::uint64_t seed = first_seed; seed < first_seed + runs; ++seed) {
        FaultRun out;
        const int before = failures->failures;
        platform.run(seed, out);
        ++tally.runs;
        tally.published += out.published ? 1 : 0;
        tally.intact += out.intact ? 1 : 0;
        tally.beyond += out.beyond > 0 ? 1 : 0;
        if (failures->failures != before || !out.published || !out.intact || out.beyond > 0) tally.failing.push_back(seed);
    }
    return tally;
}

TEST(UploadFaultBenchmark, KilledRunsPerPlatform) {
    using social_test::UploadWorld;
    using std::chrono::milliseconds;
    const std::vector<Platform> platforms = {
        {"YouTube",
         [](std::uint64_t seed, FaultRun& out) {
             UploadWorld w;
             auto times = kill_times(seed, milliseconds(400));
             social_test::seeded_kill_run(w, social::Platform::youtube, static_cast<unsigned>(seed), 3 * 8 * kMiB + 777,
                                          8 * kMiB, &out, &times);
         }},
        {"TikTok",
         [](std::uint64_t seed, FaultRun& out) {
             UploadWorld w;
             auto times = kill_times(seed, milliseconds(500));
             social_test::seeded_kill_run(w, social::Platform::tiktok, static_cast<unsigned>(seed), 45 * kMiB + 99,
                                          15 * kMiB + 99, &out, &times);
         }},
        {"Instagram",
         [](std::uint64_t seed, FaultRun& out) {
             auto times = kill_times(seed, milliseconds(400));
             meta_upload_test::killed_run(social::Platform::instagram, false, static_cast<std::uint32_t>(seed),
                                          17 * kMiB + 3, "/ig-api-upload/", &out, &times);
         }},
        {"Facebook Reel",
         [](std::uint64_t seed, FaultRun& out) {
             auto times = kill_times(seed, milliseconds(400));
             meta_upload_test::killed_run(social::Platform::facebook, true, static_cast<std::uint32_t>(seed),
                                          17 * kMiB + 3, "/video-upload/", &out, &times);
         }},
        {"Facebook video",
         [](std::uint64_t seed, FaultRun& out) {
             auto times = kill_times(seed, milliseconds(400));
             meta_upload_test::killed_run(social::Platform::facebook, false, static_cast<std::uint32_t>(seed),
                                          10 * kMiB + 7, "/v23.0/101/videos", &out, &times);
         }},
        {"X",
         [](std::uint64_t seed, FaultRun& out) {
             auto times = kill_times(seed, milliseconds(400));
             out = social_test::killed_piece_run(social_test::kXAccount, seed, 10 * kMiB + 77, 4 * kMiB, 60, &times)
                       .summary();
         }},
        {"LinkedIn",
         [](std::uint64_t seed, FaultRun& out) {
             auto times = kill_times(seed, milliseconds(400));
             out = social_test::killed_piece_run(social_test::kMember, seed, 4 * kMiB + 11, kMiB, 60, &times).summary();
         }},
    };
    std::printf("| Platform | Runs | Published | SHA-256 equal | Re-sent beyond the bound |\n");
    std::printf("|---|---|---|---|---|\n");
    std::string failing;
    for (const Platform& platform : platforms) {
        if (!chosen.empty() && !chosen.contains(platform.name)) continue;
        Tally t = run_platform(platform);
        std::printf("| %s | %llu | %llu | %llu | %llu |\n", platform.name, static_cast<unsigned long long>(t.runs),
                    static_cast<unsigned long long>(t.published), static_cast<unsigned long long>(t.intact),
                    static_cast<unsigned long long>(t.beyond));
        std::fflush(stdout);
        for (std::uint64_t seed : t.failing) failing += std::string(failing.empty() ? "" : ", ") + platform.name + " " + std::to_string(seed);
    }
    std::printf("Failing seeds: %s\n", failing.empty() ? "none" : failing.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) runs = std::strtoull(argv[1], nullptr, 10);
    if (argc > 2) first_seed = std::strtoull(argv[2], nullptr, 10);
    for (int i = 3; i < argc; ++i) chosen.insert(argv[i]);
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    failures = new FailureCount;
    listeners.Append(failures);
    return RUN_ALL_TESTS();
}
