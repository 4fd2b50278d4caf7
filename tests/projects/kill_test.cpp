// A process killed while it saves leaves the old project file or the new one, whole.
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.hpp"
#include "support/wait.hpp"

using namespace mirvane_test;

namespace {

// Two documents of different sizes (about 300 KB and 20 bytes more), so a torn write shows.
std::string document(int n) {
    std::string pad(300'000 + 20 * (n % 2), static_cast<char>('a' + n % 2));
    return project_text("loop", ",\"pad\":\"" + pad + "\"");
}

// The forked child: saves the two documents in turn until it is killed. It leaves by _exit only,
// never through the test framework, which belongs to the parent.
[[noreturn]] void save_until_killed(const std::string& root, const std::string& path) {
    Runtime runtime{2, 2};
    auto state = std::make_shared<AppState>();
    state->data_dir = root + "/data";
    state->cache_dir = root + "/cache";
    state->projects_dir = root;
    scope_add_root(state->scope, root);
    Services services;
    services.managed.state = state;
    services.runtime = &runtime;
    services.emit = [](std::string_view, nlohmann::json) {};
    CommandTable table = project_commands();
    for (int n = 0;; ++n) {
        auto promise = std::make_shared<std::promise<bool>>();
        auto answered = promise->get_future();
        Invocation inv{.command = "save_project", .body = nlohmann::json{{"path", path}, {"json", document(n)}},
                       .headers = {}, .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::holds_alternative<JsonAnswer>(a)); }};
        if (!dispatch(table, services, std::move(inv))) ::_exit(3);
        if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !answered.get()) ::_exit(4);
    }
}

}  // namespace

TEST(SaveProject, AKilledSaveLeavesAWholeProject) {
    TempDir root;
    std::string path = root.path + "/loop.mirvane";
    std::string doc0 = document(0), doc1 = document(1);
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        // A fresh file each round, so the wait below sees this child's first save.
        fs::remove(path);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_until_killed(root.path, path);
        // Kill it at a random moment once it has saved at least once.
        const bool saved = test_support::wait_until([&] { return fs::exists(path); }, "the saving child's first save");
        if (saved) std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(saved) << "round " << round;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself in round " << round;
        std::string bytes = read_bytes(path);
        ASSERT_TRUE(bytes == doc0 || bytes == doc1) << "round " << round << ": " << bytes.size() << " bytes";
    }
}
