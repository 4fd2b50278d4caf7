// The tests' reader of /proc: a process that ends while it is being looked at is not there, never
// an error, and a process's name may hold anything.
#include "support/processes.hpp"

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/wait.h>

using test_support::ProcessStat;

TEST(ProcessStatLine, NameStateAndParentAreReadAroundAnyName) {
    struct Case {
        std::string line;
        std::optional<ProcessStat> want;
    };
    const std::vector<Case> cases = {
        {"123 (bash) S 1 123 123 0 -1", ProcessStat{123, "bash", 'S', 1}},
        {"77 (a) b (c)) R 5 0", ProcessStat{77, "a) b (c)", 'R', 5}},
        {"9 (WebKitWebProces) Z 4\n", ProcessStat{9, "WebKitWebProces", 'Z', 4}},
        {"", std::nullopt},
        {"12 bash S 1", std::nullopt},
        {"12 (bash)", std::nullopt},
        {"12 (bash) S", std::nullopt},
        {"x (bash) S 1", std::nullopt},
        {"12 (bash) S x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = test_support::parse_process_stat(c.line);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
        if (!got) continue;
        EXPECT_EQ(got->pid, c.want->pid) << c.line;
        EXPECT_EQ(got->name, c.want->name) << c.line;
        EXPECT_EQ(got->state, c.want->state) << c.line;
        EXPECT_EQ(got->parent, c.want->parent) << c.line;
    }
}

// The window a walk of /proc can fall into: the process's file is open, then the process ends and
// is reaped before the read.
TEST(ProcessFiles, AProcessThatEndsAfterItsFileWasOpenedIsSimplyGone) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string path = "/proc/" + std::to_string(child) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    EXPECT_EQ(test_support::read_rest(fd), std::nullopt);
    ::close(fd);
    EXPECT_EQ(test_support::read_process_file(child, "stat"), std::nullopt);
    EXPECT_FALSE(test_support::process_stat(child).has_value());
    auto all = test_support::all_processes();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [&](const ProcessStat& p) { return p.pid == child; }));
}

TEST(ProcessFiles, TheWalkFindsThisProcessUnderItsParent) {
    auto all = test_support::all_processes();
    auto self = std::find_if(all.begin(), all.end(), [](const ProcessStat& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, all.end());
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->state, 'R');
}
