// A process killed while it saves leaves the old project file or the new one, whole.
#include <csignal>
#include <cstdlib>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.hpp"

extern char** environ;

using namespace mirvane_test;

namespace {

// Two documents of different sizes (about 300 KB and 20 bytes more), so a torn write shows.
std::string document(int n) {
    std::string pad(300'000 + 20 * (n % 2), static_cast<char>('a' + n % 2));
    return project_text("loop", ",\"pad\":\"" + pad + "\"");
}

}  // namespace

// Run only as the child of the test below: saves the two documents in turn until killed.
TEST(DISABLED_SaveLoopChild, SavesUntilKilled) {
    const char* root = std::getenv("MIRVANE_SAVE_LOOP_ROOT");
    ASSERT_NE(root, nullptr);
    World w;
    w.state->projects_dir = root;
    scope_add_root(w.state->scope, root);
    std::string path = std::string(root) + "/loop.mirvane";
    for (int n = 0;; ++n) ASSERT_EQ(failure(w.call("save_project", {{"path", path}, {"json", document(n)}})), "ok");
}

TEST(SaveProject, AKilledSaveLeavesAWholeProject) {
    TempDir root;
    std::string path = root.path + "/loop.mirvane";
    std::string doc0 = document(0), doc1 = document(1);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string env_entry = "MIRVANE_SAVE_LOOP_ROOT=" + root.path;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(env_entry.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=DISABLED_SaveLoopChild.*";
    std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};

    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        // A fresh file each round, so the wait below sees this child's first save, not a file an
        // earlier child left.
        fs::remove(path);
        pid_t child = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Kill it at a random moment once it has saved at least once (or it died: the wait says).
        for (int i = 0; i < 20000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself in round " << round;
        std::string bytes = read_bytes(path);
        ASSERT_TRUE(bytes == doc0 || bytes == doc1) << "round " << round << ": " << bytes.size() << " bytes";
    }
}
