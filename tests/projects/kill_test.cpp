// A process killed while it saves leaves the old project file or the new one, whole, and at most one
// temporary file, which the next save or start removes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/atomic.hpp"
#include "harness.hpp"
#include "projects/versions.hpp"
#include "support/wait.hpp"

using namespace mirvane_test;

namespace {

// Two documents of different sizes (about 300 KB, or `size`, and 20 bytes more), so a torn write
// shows.
std::string document(int n, std::size_t size = 300'000) {
    std::string pad(size + 20 * (n % 2), static_cast<char>('a' + n % 2));
    return project_text("loop", ",\"pad\":\"" + pad + "\"");
}

// The services of one save in a process of its own, over the folders under `root`.
struct Saver {
    Runtime runtime{2, 2};
    Services services;
    CommandTable table = project_commands();
    explicit Saver(const std::string& root) {
        auto state = std::make_shared<AppState>();
        state->data_dir = root + "/data";
        state->cache_dir = root + "/cache";
        state->projects_dir = root;
        scope_add_root(state->scope, root);
        services.managed.state = state;
        services.runtime = &runtime;
        services.emit = [](std::string_view, nlohmann::json) {};
    }
    // True when the save answered a value; false when it failed or did not answer in 30 s.
    bool save(const std::string& path, const std::string& text) {
        auto promise = std::make_shared<std::promise<bool>>();
        auto answered = promise->get_future();
        Invocation inv{.command = "save_project", .body = nlohmann::json{{"path", path}, {"json", text}},
                       .headers = {}, .window = {},
                       .respond = [promise](Answer a) { promise->set_value(std::holds_alternative<JsonAnswer>(a)); }};
        if (!dispatch(table, services, std::move(inv))) return false;
        return answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready && answered.get();
    }
};

// Every temporary file a write leaves under `root`, in any folder, as paths.
std::vector<std::string> temporaries_under(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (is_temporary_sibling_name(it->path().filename().string())) found.push_back(it->path().string());
    return found;
}

// Whether a write holds the lock of the temporary `path`, as it does from just after making it
// until it renames it. Asked only while the writing process is stopped: the look takes a free lock
// for a moment, which a running write could then not take.
bool held_by_a_write(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The forked child: saves the two documents in turn until it is killed. It leaves by _exit only,
// never through the test framework, which belongs to the parent.
[[noreturn]] void save_until_killed(const std::string& root, const std::string& path, std::size_t size = 300'000) {
    Saver saver(root);
    const std::string docs[2] = {document(0, size), document(1, size)};
    for (int n = 0;; ++n)
        if (!saver.save(path, docs[n % 2])) ::_exit(4);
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

TEST(SaveProject, AKilledSaveLeavesOneTemporaryFileThatTheNextSaveOrStartRemoves) {
    TempDir root;
    const std::string path = root.path + "/loop.mirvane";
    const std::string hex(32, 'a');
    // Files of the user's beside the project that look a little like the program's temporaries:
    // none of them is ever removed.
    const std::vector<std::string> users_files = {
        ".loop.mirvane.tmp",                                // no random part
        ".loop.mirvane." + std::string(32, 'A') + ".tmp",   // upper-case digits
        ".loop.mirvane." + hex.substr(1) + ".tmp",          // 31 digits
        "loop.mirvane." + hex + ".tmp",                     // not hidden
        ".loop.mirvane." + hex + ".tmp.keep",               // another extension
        ".other.mirvane." + hex + ".tmp",                   // another file's temporary
    };
    for (const auto& name : users_files) write_bytes(root.path + "/" + name, "mine");
    fs::create_directory(root.path + "/.loop.mirvane." + std::string(32, 'b') + ".tmp");
    fs::create_symlink(root.path + "/loop.mirvane." + hex + ".tmp", root.path + "/.loop.mirvane." + std::string(32, 'c') + ".tmp");
    auto users_files_kept = [&] {
        for (const auto& name : users_files)
            if (read_bytes(root.path + "/" + name) != "mine") return false;
        return fs::is_directory(root.path + "/.loop.mirvane." + std::string(32, 'b') + ".tmp") &&
               fs::is_symlink(root.path + "/.loop.mirvane." + std::string(32, 'c') + ".tmp");
    };
    // Another part of the program's temporary in the data folder, written as the program starts:
    // the start's sweep leaves it to its writer.
    const std::string others = root.path + "/data/.state.json." + hex + ".tmp";
    // The program's temporaries: the project's own beside it, and any in the data folder.
    auto own_temporaries = [&] {
        std::vector<std::string> out;
        for (const auto& found : temporaries_under(root.path)) {
            fs::path p(found);
            bool beside = p.parent_path() == fs::path(root.path);
            if (beside && !(is_temporary_sibling_name(p.filename().string(), "loop.mirvane") &&
                            fs::is_regular_file(fs::symlink_status(p))))
                continue;
            if (found == others) continue;
            out.push_back(found);
        }
        std::sort(out.begin(), out.end());
        return out;
    };

    // The project as it was before: a kill during the first save leaves it.
    write_bytes(path, project_text("loop"));
    fs::create_directories(root.path + "/data");
    write_bytes(others, "being written");

    // Round 0 is cleaned by the next save, round 1 by the next start.
    for (int round = 0; round < 2; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_until_killed(root.path, path, 4'000'000);
        // Stopped while it writes the project, its temporary file made and locked: the file is
        // then in place for as long as the test looks. (Stopped before the lock, the write may
        // still lose its temporary to a sweep; the next test takes that moment.)
        const bool stopped_mid_write = test_support::wait_until(
            [&] {
                if (own_temporaries().empty()) return false;
                ::kill(child, SIGSTOP);
                int status = 0;
                if (::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return false;
                auto held = own_temporaries();
                if (!held.empty() && std::all_of(held.begin(), held.end(), held_by_a_write)) return true;
                ::kill(child, SIGCONT);
                return false;
            },
            "the saving child to be stopped mid-write, its temporary locked");
        if (stopped_mid_write) {
            // A write under way (here, stopped) that holds its temporary is never swept away by
            // another.
            auto held = own_temporaries();
            EXPECT_EQ(held.size(), 1u) << "round " << round;
            EXPECT_EQ(remove_stale_temporaries(root.path, "loop.mirvane"), 0u);
            std::error_code ec;
            for (fs::recursive_directory_iterator it(root.path + "/data/versions", ec), end; !ec && it != end; it.increment(ec))
                if (it->is_directory()) {
                    EXPECT_EQ(remove_stale_temporaries(it->path().string()), 0u);
                }
            EXPECT_EQ(remove_stale_temporaries(root.path + "/data", "recent.json"), 0u);
            EXPECT_EQ(own_temporaries(), held);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(stopped_mid_write) << "round " << round;
        // The kill left one temporary file, and the project whole.
        ASSERT_EQ(own_temporaries().size(), 1u) << "round " << round;
        std::string bytes = read_bytes(path);
        ASSERT_TRUE(bytes == project_text("loop") || bytes == document(0, 4'000'000) || bytes == document(1, 4'000'000))
            << bytes.size() << " bytes";

        if (round == 0) {
            Saver saver(root.path);
            ASSERT_TRUE(saver.save(path, project_text("loop")));
            EXPECT_EQ(read_bytes(path), project_text("loop"));
        } else {
            projects::remove_saving_leftovers(root.path + "/data");
        }
        EXPECT_EQ(own_temporaries(), std::vector<std::string>{}) << "round " << round;
        EXPECT_TRUE(users_files_kept()) << "round " << round;
        EXPECT_EQ(read_bytes(others), "being written") << "round " << round;
    }
}

TEST(SaveProject, AWriteStoppedBeforeItLocksItsTemporaryLosesItToASweepAndSavesUnderAFreshName) {
    // Between making its temporary and locking it, a write's file looks like a killed write's
    // leftover, and a sweep at that moment takes it. The write must then go on under a fresh name.
    enum class Sweep {
        ended,    // the sweep has removed the name and let go of the file
        holding,  // the sweep has removed the name and still holds the file's lock
    };
    struct Case {
        const char* name;
        Sweep sweep;
    };
    const Case cases[] = {
        {"a sweep that has ended", Sweep::ended},
        {"a sweep that still holds the lock", Sweep::holding},
    };
    for (const auto& c : cases) {
        TempDir root;
        const std::string path = root.path + "/loop.mirvane";
        const std::string doc = document(1);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child stops itself the first time it has made a temporary of the project and
            // not yet locked it; it ends 0 when its save succeeded with one fresh name after that.
            static int made = 0;
            set_temporary_made_hook_for_tests([](const std::string& temp) {
                if (!is_temporary_sibling_name(fs::path(temp).filename().string(), "loop.mirvane")) return;
                if (++made == 1) ::raise(SIGSTOP);
            });
            Saver saver(root.path);
            if (!saver.save(path, doc)) ::_exit(4);
            ::_exit(made == 2 ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child) << c.name;
        if (!WIFSTOPPED(status)) {
            ADD_FAILURE() << c.name << ": the child never stopped before locking its temporary";
            continue;
        }
        auto made = temporaries_under(root.path);
        ASSERT_EQ(made.size(), 1u) << c.name;
        EXPECT_FALSE(held_by_a_write(made[0])) << c.name;
        int sweep = -1;
        switch (c.sweep) {
            case Sweep::ended:
                EXPECT_EQ(remove_stale_temporaries(root.path, "loop.mirvane"), 1u) << c.name;
                break;
            case Sweep::holding:
                // As a sweep does: the lock first, then the name.
                sweep = ::open(made[0].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                ASSERT_GE(sweep, 0) << c.name;
                EXPECT_EQ(::flock(sweep, LOCK_EX | LOCK_NB), 0) << c.name;
                EXPECT_EQ(::unlink(made[0].c_str()), 0) << c.name;
                break;
        }
        ::kill(child, SIGCONT);
        ASSERT_EQ(::waitpid(child, &status, 0), child) << c.name;
        if (sweep >= 0) ::close(sweep);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << " (4: the save failed; 5: not one fresh name after the sweep)";
        const std::string saved = read_bytes(path);
        EXPECT_TRUE(saved == doc) << c.name << ": " << saved.size() << " bytes";
        EXPECT_EQ(temporaries_under(root.path), std::vector<std::string>{}) << c.name;
    }
}
