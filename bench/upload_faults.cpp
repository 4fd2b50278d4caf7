// Seeded fault runs of every upload routine against the platforms' stand-ins, many seeds per
// platform: the same runs that the tests make with five seeds each (faults thrown by the platform,
// the program stopped and started again from its files). Prints per platform the runs, how many
// were published, how many left the platform holding exactly the source (SHA-256), the worst count
// of pieces sent beyond what a run's faults and stops allow, and the seed of every failing run,
// which the tests' helpers replay.
//   bench_upload_faults [runs per platform, default 100] [first seed, default 1] [platform ...]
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
    std::uint64_t runs = 0, published = 0, intact = 0;
    std::int64_t worst_beyond = 0;
    std::vector<std::uint64_t> failing;
};

Tally run_platform(const Platform& platform) {
    Tally tally;
    for (std::uint64_t seed = first_seed; seed < first_seed + runs; ++seed) {
        FaultRun out;
        const int before = failures->failures;
        platform.run(seed, out);
        ++tally.runs;
        tally.published += out.published ? 1 : 0;
        tally.intact += out.intact ? 1 : 0;
        tally.worst_beyond = std::max(tally.worst_beyond, out.beyond);
        if (failures->failures != before || !out.published || !out.intact || out.beyond > 0) tally.failing.push_back(seed);
    }
    return tally;
}

TEST(UploadFaultBenchmark, SeededRunsPerPlatform) {
    using social_test::UploadWorld;
    const std::vector<Platform> platforms = {
        {"youtube",
         [](std::uint64_t seed, FaultRun& out) {
             UploadWorld w;
             social_test::seeded_fault_run(w, social::Platform::youtube, static_cast<unsigned>(seed), 3 * 8 * kMiB + 777,
                                           8 * kMiB, &out);
         }},
        {"tiktok",
         [](std::uint64_t seed, FaultRun& out) {
             UploadWorld w;
             social_test::seeded_fault_run(w, social::Platform::tiktok, static_cast<unsigned>(seed), 45 * kMiB + 99,
                                           15 * kMiB + 99, &out);
         }},
        {"instagram",
         [](std::uint64_t seed, FaultRun& out) {
             meta_upload_test::seeded_run(social::Platform::instagram, upload_instagram, static_cast<std::uint32_t>(seed),
                                          17 * kMiB + 3, "/ig-api-upload/", &out);
         }},
        {"facebook-reel",
         [](std::uint64_t seed, FaultRun& out) {
             meta_upload_test::seeded_run(social::Platform::facebook, upload_facebook_reel, static_cast<std::uint32_t>(seed),
                                          17 * kMiB + 3, "/video-upload/", &out);
         }},
        {"facebook-video",
         [](std::uint64_t seed, FaultRun& out) {
             meta_upload_test::seeded_run(social::Platform::facebook, upload_facebook_video, static_cast<std::uint32_t>(seed),
                                          10 * kMiB + 7, "/v23.0/101/videos", &out);
         }},
        {"x",
         [](std::uint64_t seed, FaultRun& out) {
             out = social_test::seeded_piece_run(social_test::kXAccount, seed, 10 * kMiB + 77, 4 * kMiB, "Seeded").summary();
         }},
        {"linkedin",
         [](std::uint64_t seed, FaultRun& out) {
             out = social_test::seeded_piece_run(social_test::kMember, seed, 4 * kMiB + 11, kMiB, "Seeded #run").summary();
         }},
    };
    std::printf("%-15s %5s %10s %14s %13s  %s\n", "platform", "runs", "published", "SHA-256 equal", "worst beyond",
                "failing seeds");
    for (const Platform& platform : platforms) {
        if (!chosen.empty() && !chosen.contains(platform.name)) continue;
        Tally t = run_platform(platform);
        std::string seeds;
        for (std::uint64_t s : t.failing) seeds += (seeds.empty() ? "" : " ") + std::to_string(s);
        std::printf("%-15s %5llu %10llu %14llu %13lld  %s\n", platform.name, static_cast<unsigned long long>(t.runs),
                    static_cast<unsigned long long>(t.published), static_cast<unsigned long long>(t.intact),
                    static_cast<long long>(t.worst_beyond), seeds.empty() ? "none" : seeds.c_str());
        std::fflush(stdout);
    }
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
