// One program per data folder: a later start hands its arguments to the program that holds the
// folder, and waits for one that is ending instead of handing them to it. The holder runs in a
// child process of its own, as a real earlier start would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glib-unix.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/instance.hpp"
#include "support/sockets.hpp"

namespace {

namespace fs = std::filesystem;
using mirvane_lib::shell::claim_data_folder;
using mirvane_lib::shell::instance_socket_path;
using mirvane_lib::shell::InstanceClaim;
using mirvane_lib::shell::kMostHandedArguments;
using mirvane_lib::shell::kMostHandedBytes;

struct Folder {
    std::string path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "mirvane-instance-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Reads until the writer closes its end (or n bytes are read, when n is given).
std::string read_all(int fd, std::size_t n = std::string::npos) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

sockaddr_un address_of(const std::string& place, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, place.data(), place.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + place.size() + (place.front() == '\0' ? 0 : 1));
    return address;
}

// A socket the test listens on in the holder's place, standing in for a program that answers as
// the test says.
int listen_at(const std::string& place) {
    if (place.front() != '\0') ::unlink(place.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    sockaddr_un address = address_of(place, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` to the holder as a start would and answers what it says back, read to its close
// (or after 60 s without a word, so that a holder that never answers fails instead of hanging).
std::string exchange(const std::string& place, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    sockaddr_un address = address_of(place, length);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    timeval guard{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    (void)send_all(fd, bytes);
    std::string answer = test_support::read_until_closed(fd);
    ::close(fd);
    return answer;
}

// The line the caller sent (the test's listener standing in for the holder).
std::string read_line(int fd) {
    std::string message;
    while (message.find('\n') == std::string::npos) {
        std::string more = read_all(fd, 1);
        if (more.empty()) break;
        message += more;
    }
    return message;
}

enum class HolderKind {
    listening,  // takes later starts
    ending,     // has stopped listening, as one whose window is gone, and lives on until let go
    short_of_descriptors,  // can open no descriptor when the first later start comes
};

struct Holder {
    pid_t pid = -1;
    int ready = -1;  // the holder writes one byte once it holds the folder and is listening (or has stopped)
    int heard = -1;  // the arguments it was handed, one per line, then its end closes
    int go = -1;     // closed by the test to let an ending holder exit
};

// What the holder short of descriptors saw of its own loop: its listener's socket, whether a start
// has been waiting on it, and whether the loop's next wait then still watched it.
int waited_listener = -1;
bool start_waited = false;
enum class Wait { undecided, rested, spun };
Wait after_failed_accept = Wait::undecided;
rlimit all_descriptors{};

// The holder's loop waits through this: the wait after the one that found a start waiting (when
// accepting it failed, there being no descriptor left) must not watch the listener, or the loop
// would go round and round at once. Then descriptors come back, and the start must still be taken.
gint watching_wait(GPollFD* fds, guint n, gint timeout) {
    if (start_waited && after_failed_accept == Wait::undecided) {
        bool watched = std::any_of(fds, fds + n, [](const GPollFD& f) { return f.fd == waited_listener; });
        after_failed_accept = watched ? Wait::spun : Wait::rested;
        if (::setrlimit(RLIMIT_NOFILE, &all_descriptors) != 0) ::_exit(7);
    }
    gint ready = g_poll(fds, n, timeout);
    for (guint i = 0; i < n && !start_waited; ++i)
        if (fds[i].fd == waited_listener && (fds[i].revents & G_IO_IN) != 0) start_waited = true;
    return ready;
}

// The one listening socket of this process.
int listening_socket() {
    for (int fd = 0; fd < 1024; ++fd) {
        int accepting = 0;
        socklen_t length = sizeof accepting;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting == 1) return fd;
    }
    return -1;
}

// A program that holds `folder` and runs its loop.
Holder start_holder(const std::string& folder, HolderKind kind) {
    int ready[2], heard[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(heard) != 0 || ::pipe(go) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(heard[0]);
        ::close(go[1]);
        if (claim_data_folder(folder, {"mirvane"}) != InstanceClaim::first) ::_exit(3);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        int out = heard[1];
        mirvane_lib::shell::listen_for_later_starts(folder, [out, loop](std::vector<std::string> args) {
            for (const auto& a : args) {
                std::string line = a + "\n";
                if (::write(out, line.data(), line.size()) < 0) ::_exit(4);
            }
            g_main_loop_quit(loop);
        });
        switch (kind) {
            case HolderKind::listening:
                break;
            case HolderKind::ending:
                mirvane_lib::shell::stop_listening_for_later_starts();
                // Still running its loop: anything it would take now would be lost when it ends.
                g_unix_fd_add(go[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), [](gint, GIOCondition, gpointer l) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                }, loop);
                break;
            case HolderKind::short_of_descriptors: {
                waited_listener = listening_socket();
                if (waited_listener < 0) ::_exit(8);
                g_main_context_set_poll_func(nullptr, watching_wait);
                // The lowest free number is the next descriptor's: a limit there leaves none free.
                int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                ::close(probe);
                if (::getrlimit(RLIMIT_NOFILE, &all_descriptors) != 0) ::_exit(9);
                rlimit none_left = all_descriptors;
                none_left.rlim_cur = static_cast<rlim_t>(probe);
                if (::setrlimit(RLIMIT_NOFILE, &none_left) != 0) ::_exit(9);
                break;
            }
        }
        if (::write(ready[1], "r", 1) != 1) ::_exit(5);
        g_main_loop_run(loop);
        if (kind == HolderKind::short_of_descriptors && after_failed_accept != Wait::rested) ::_exit(6);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    ::close(go[0]);
    return Holder{.pid = pid, .ready = ready[0], .heard = heard[0], .go = go[1]};
}

int end_of(Holder& h) {
    if (h.go >= 0) ::close(h.go);
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    ::close(h.ready);
    ::close(h.heard);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A later start, in a process of its own as a real one is: a start that ends up holding a folder
// holds its lock for the rest of its process, which must not be the test's.
struct LaterStart {
    pid_t pid = -1;
};

LaterStart start_later(const std::string& folder, const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Without the test's ends of a holder's pipes: a copy of the one that lets the holder go
        // would keep it waiting, and the start with it.
        ::close_range(3, ~0U, 0);
        ::_exit(static_cast<int>(claim_data_folder(folder, args)));
    }
    return LaterStart{.pid = pid};
}

bool still_under_way(const LaterStart& start) {
    int status = 0;
    return ::waitpid(start.pid, &status, WNOHANG) == 0;
}

// How the start ended; a start that did not end by itself answers a value no claim has.
InstanceClaim outcome_of(const LaterStart& start) {
    int status = 0;
    if (::waitpid(start.pid, &status, 0) != start.pid || !WIFEXITED(status)) return static_cast<InstanceClaim>(99);
    return static_cast<InstanceClaim>(WEXITSTATUS(status));
}

InstanceClaim later_start(const std::string& folder, const std::vector<std::string>& args) {
    return outcome_of(start_later(folder, args));
}

std::string lines_of(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += a + "\n";
    return out;
}

TEST(OneProgramPerDataFolder, ALaterStartHandsOverToTheHolderAndWaitsForOneThatIsEnding) {
    // A holder that listens takes the later start's arguments, and the later start ends; so does
    // one that could open no descriptor when the start came, once it has rested (it ends with 6
    // when its loop watched the listener again at once, while accepting could only fail).
    for (HolderKind kind : {HolderKind::listening, HolderKind::short_of_descriptors}) {
        Folder folder;
        Holder holder = start_holder(folder.path, kind);
        ASSERT_EQ(read_all(holder.ready, 1), "r");
        EXPECT_EQ(later_start(folder.path, {"mirvane", "/films/a.mirvane"}), InstanceClaim::handed_over);
        EXPECT_EQ(read_all(holder.heard), "mirvane\n/films/a.mirvane\n");
        EXPECT_EQ(end_of(holder), 0) << static_cast<int>(kind);
    }
    // A holder that is ending has given up its socket at once and takes nothing: the later start,
    // heard by no one (here the test, standing in for a program that never answers, is the first
    // to hear it), waits until the folder is free and holds it itself.
    {
        Folder folder;
        Holder holder = start_holder(folder.path, HolderKind::ending);
        ASSERT_EQ(read_all(holder.ready, 1), "r");
        const std::string place = instance_socket_path(folder.path);
        if (place.front() != '\0') {
            EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << "the ending holder left its socket file";
        }
        int observer = listen_at(place);
        ASSERT_GE(observer, 0) << "the ending holder still listens";
        LaterStart claim = start_later(folder.path, {"mirvane", "/films/b.mirvane"});
        int caller = ::accept(observer, nullptr, nullptr);
        ASSERT_GE(caller, 0);
        std::string message = read_line(caller);
        EXPECT_NE(message.find("/films/b.mirvane"), std::string::npos) << message;
        ::close(caller);
        ::close(observer);
        // The later start is under way and has not been taken: the holder may end now.
        EXPECT_TRUE(still_under_way(claim));
        ::close(std::exchange(holder.go, -1));
        EXPECT_EQ(read_all(holder.heard), "");
        EXPECT_EQ(outcome_of(claim), InstanceClaim::first);
        EXPECT_EQ(end_of(holder), 0);
    }
}

TEST(OneProgramPerDataFolder, TheHolderListensOnAnOwnerOnlySocketFileThatAKilledHolderLeavesForTheNext) {
    struct Case {
        const char* name;
        std::size_t padding;  // the length of a last folder name added to the data folder's path
    };
    const Case cases[] = {
        {"beside the data", 0},
        // No socket file in there fits an address: the socket is elsewhere, named after the folder.
        {"a data folder too deep for a socket address", 120},
    };
    for (const auto& c : cases) {
        Folder folder;
        std::string data = folder.path;
        if (c.padding > 0) data += "/" + std::string(c.padding, 'd');
        fs::create_directories(data);
        const std::string place = instance_socket_path(data);
        const bool file = place.front() != '\0';
        if (c.padding == 0) {
            EXPECT_EQ(place, data + "/instance.socket") << c.name;
        } else {
            EXPECT_NE(place.rfind(data, 0), 0u) << c.name;
            EXPECT_LT(place.size(), sizeof(sockaddr_un::sun_path)) << c.name;
            EXPECT_EQ(instance_socket_path(folder.path + "/" + std::string(c.padding, 'e')).size(), place.size())
                << c.name;
            EXPECT_NE(instance_socket_path(folder.path + "/" + std::string(c.padding, 'e')), place)
                << c.name << ": another folder has a socket of its own";
        }

        Holder killed = start_holder(data, HolderKind::listening);
        ASSERT_EQ(read_all(killed.ready, 1), "r") << c.name;
        if (file) {
            // No other user may even connect; the peer's user is checked as well.
            struct stat st {};
            ASSERT_EQ(::lstat(place.c_str(), &st), 0) << c.name;
            EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.name;
            EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        }
        ::kill(killed.pid, SIGKILL);
        EXPECT_EQ(end_of(killed), -1) << c.name;
        if (file) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(place))) << c.name << ": the kill left the socket file";
        }

        // The next start holds the folder, listens in spite of the file, and takes a later start.
        Holder next = start_holder(data, HolderKind::listening);
        ASSERT_EQ(read_all(next.ready, 1), "r") << c.name;
        EXPECT_EQ(later_start(data, {"mirvane", "/films/c.mirvane"}), InstanceClaim::handed_over) << c.name;
        EXPECT_EQ(read_all(next.heard), "mirvane\n/films/c.mirvane\n") << c.name;
        EXPECT_EQ(end_of(next), 0) << c.name;
        if (file && place.rfind(folder.path, 0) != 0) ::unlink(place.c_str());
    }
}

TEST(OneProgramPerDataFolder, ArgumentsPastTheLimitsAreRefusedAtOnceAndThoseWithinThemHandedOver) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        InstanceClaim expected;
    };
    // One argument of n bytes makes a line of n + 5: the brackets, the quotes and the newline.
    const Case cases[] = {
        {"one argument too many", std::vector<std::string>(kMostHandedArguments + 1, "a"), InstanceClaim::too_big},
        {"as many arguments as may be", std::vector<std::string>(kMostHandedArguments, "a"), InstanceClaim::handed_over},
        {"one byte too many", {std::string(kMostHandedBytes - 4, 'b')}, InstanceClaim::too_big},
        {"as many bytes as may be", {std::string(kMostHandedBytes - 5, 'b')}, InstanceClaim::handed_over},
    };
    for (const auto& c : cases) {
        Folder folder;
        Holder holder = start_holder(folder.path, HolderKind::listening);
        ASSERT_EQ(read_all(holder.ready, 1), "r") << c.name;
        // The holder lives until it is handed something; the wait it would take is not waited.
        EXPECT_EQ(later_start(folder.path, c.args), c.expected) << c.name;
        std::string expected_heard = lines_of(c.args);
        if (c.expected != InstanceClaim::handed_over) {
            EXPECT_EQ(later_start(folder.path, {"mirvane"}), InstanceClaim::handed_over) << c.name;
            expected_heard = "mirvane\n";
        }
        std::string heard = read_all(holder.heard);
        EXPECT_TRUE(heard == expected_heard) << c.name << ": heard " << heard.size() << " bytes";
        EXPECT_EQ(end_of(holder), 0) << c.name;
    }
}

TEST(OneProgramPerDataFolder, TheHolderSaysWhyItRefusesAHandOverAndTheStartStopsThere) {
    // What the holder answers to what a start sends.
    {
        Folder folder;
        Holder holder = start_holder(folder.path, HolderKind::listening);
        ASSERT_EQ(read_all(holder.ready, 1), "r");
        const std::string place = instance_socket_path(folder.path);
        std::string too_many = "[";
        for (std::size_t i = 0; i <= kMostHandedArguments; ++i) too_many += i == 0 ? "\"a\"" : ",\"a\"";
        too_many += "]\n";
        struct Said {
            const char* name;
            std::string sent;
            std::string answer;
        };
        const Said cases[] = {
            {"a line longer than may be", std::string(kMostHandedBytes, 'x'), "too-big\n"},
            {"too many arguments", too_many, "too-big\n"},
            {"not JSON", "mirvane /films/a.mirvane\n", "refused\n"},
            {"not a list", "{\"args\":[\"mirvane\"]}\n", "refused\n"},
            {"an argument that is not text", "[\"mirvane\",1]\n", "refused\n"},
            {"a list of texts", "[\"mirvane\",\"/films/d.mirvane\"]\n", "ok\n"},
        };
        for (const auto& c : cases) EXPECT_EQ(exchange(place, c.sent), c.answer) << c.name;
        EXPECT_EQ(read_all(holder.heard), "mirvane\n/films/d.mirvane\n");
        EXPECT_EQ(end_of(holder), 0);
    }
    // What a start does with the answer: it ends with what it heard, and never asks again.
    struct Heard {
        std::string answer;
        InstanceClaim claim;
    };
    const Heard cases[] = {
        {"too-big\n", InstanceClaim::too_big},
        {"refused\n", InstanceClaim::refused},
        {"a reason a later version gives\n", InstanceClaim::refused},
    };
    for (const auto& c : cases) {
        Folder folder;
        Holder holder = start_holder(folder.path, HolderKind::ending);
        ASSERT_EQ(read_all(holder.ready, 1), "r");
        int observer = listen_at(instance_socket_path(folder.path));
        ASSERT_GE(observer, 0);
        LaterStart claim = start_later(folder.path, {"mirvane", "/films/e.mirvane"});
        int caller = ::accept(observer, nullptr, nullptr);
        ASSERT_GE(caller, 0);
        EXPECT_NE(read_line(caller).find("/films/e.mirvane"), std::string::npos);
        EXPECT_TRUE(send_all(caller, c.answer));
        ::close(caller);
        EXPECT_EQ(outcome_of(claim), c.claim) << c.answer;
        pollfd again{observer, POLLIN, 0};
        EXPECT_EQ(::poll(&again, 1, 0), 0) << c.answer << ": the start asked again";
        ::close(observer);
        EXPECT_EQ(end_of(holder), 0);
    }
}

// How a start in a process of its own ended, and what it wrote to the log.
struct Logged {
    InstanceClaim claim;
    std::string log;
};

// The start's process ends with this when it could not make the case it was given (a mount
// namespace of its own is not everywhere to be had).
constexpr int kCaseNotMade = 98;

Logged start_logged(const std::string& folder, const std::function<void(const std::string&)>& in_start) {
    int log[2];
    if (::pipe(log) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(log[1], STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        if (in_start) in_start(folder);
        ::_exit(static_cast<int>(claim_data_folder(folder, {"mirvane"})));
    }
    ::close(log[1]);
    std::string text = read_all(log[0]);
    ::close(log[0]);
    return Logged{.claim = outcome_of(LaterStart{.pid = pid}), .log = std::move(text)};
}

TEST(OneProgramPerDataFolder, AStartGoesOnWithoutTheLockOnlyWhereNoLockCanBeKeptAndSaysSo) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> place;  // made in the folder before the start
        std::function<void(const std::string& folder)> in_start;  // done in the start's process first
        InstanceClaim expected;
        std::string logged;  // a part of the start's log, or empty when it logs nothing
        fs::file_type after;  // what stands at the lock file's place once the start has ended
    };
    const auto lock_in = [](const std::string& folder) { return folder + "/instance.lock"; };
    const Case cases[] = {
        {"nothing there yet", {}, {}, InstanceClaim::first, "", fs::file_type::regular},
        {"a lock file this user may only read",
         [&](const std::string& f) {
             ::close(::open(lock_in(f).c_str(), O_CREAT | O_WRONLY, 0400));
             ::chmod(lock_in(f).c_str(), 0400);
         },
         {}, InstanceClaim::first, "", fs::file_type::regular},
        {"a symbolic link to a file",
         [&](const std::string& f) {
             ::close(::open((f + "/elsewhere").c_str(), O_CREAT | O_WRONLY, 0600));
             fs::create_symlink(f + "/elsewhere", lock_in(f));
         },
         {}, InstanceClaim::unusable_lock, "instance.lock is a symbolic link", fs::file_type::symlink},
        {"a symbolic link to nothing", [&](const std::string& f) { fs::create_symlink(f + "/missing", lock_in(f)); }, {},
         InstanceClaim::unusable_lock, "instance.lock is a symbolic link", fs::file_type::symlink},
        {"a folder", [&](const std::string& f) { fs::create_directory(lock_in(f)); }, {}, InstanceClaim::unusable_lock,
         "instance.lock is a folder", fs::file_type::directory},
        {"a lock file this user may not open",
         [&](const std::string& f) {
             ::close(::open(lock_in(f).c_str(), O_CREAT | O_WRONLY, 0));
             ::chmod(lock_in(f).c_str(), 0);
             ::chmod(f.c_str(), 0711);
             ::chmod(fs::path(f).parent_path().c_str(), 0711);
         },
         [](const std::string&) {
             // Permissions do not bind the superuser: the start runs as nobody then.
             if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                 ::_exit(kCaseNotMade);
         },
         InstanceClaim::unusable_lock, "instance.lock cannot be opened (Permission denied)", fs::file_type::regular},
        {"no descriptor left",
         {},
         [](const std::string&) {
             // The lowest free number is the next descriptor's: a limit there leaves none free.
             int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             ::close(probe);
             rlimit none_left{};
             if (::getrlimit(RLIMIT_NOFILE, &none_left) != 0) ::_exit(kCaseNotMade);
             none_left.rlim_cur = static_cast<rlim_t>(probe);
             if (::setrlimit(RLIMIT_NOFILE, &none_left) != 0) ::_exit(kCaseNotMade);
         },
         InstanceClaim::unusable_lock, "instance.lock cannot be opened (Too many open files)", fs::file_type::not_found},
        {"a file system that keeps no locks (ENOLCK)", {}, [](const std::string&) { mirvane_lib::shell::set_lock_error_for_tests(ENOLCK); },
         InstanceClaim::first, "cannot keep a lock", fs::file_type::regular},
        {"a file system that keeps no locks (EOPNOTSUPP)", {},
         [](const std::string&) { mirvane_lib::shell::set_lock_error_for_tests(EOPNOTSUPP); }, InstanceClaim::first, "cannot keep a lock",
         fs::file_type::regular},
        {"a read-only file system without the lock file",
         {},
         [](const std::string& f) {
             // Over the data folder, in the start's own mount namespace: an empty read-only one.
             if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("none", f.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
                 ::_exit(kCaseNotMade);
         },
         InstanceClaim::first, "is on a read-only file system and has no lock file", fs::file_type::not_found},
    };
    for (const auto& c : cases) {
        Folder folder;
        const std::string data = folder.path + "/data";
        fs::create_directory(data);
        if (c.place) c.place(data);
        Logged start = start_logged(data, c.in_start);
        if (static_cast<int>(start.claim) == kCaseNotMade) {
            std::printf("not tried here: %s\n", c.name);
            continue;
        }
        EXPECT_EQ(static_cast<int>(start.claim), static_cast<int>(c.expected)) << c.name;
        if (c.logged.empty()) {
            EXPECT_EQ(start.log, "") << c.name;
        } else {
            EXPECT_NE(start.log.find(c.logged), std::string::npos) << c.name << ": " << start.log;
            EXPECT_EQ(std::count(start.log.begin(), start.log.end(), '\n'), 1) << c.name << ": " << start.log;
        }
        // What stood there is left as it was; nothing is made through a link.
        EXPECT_EQ(fs::symlink_status(lock_in(data)).type(), c.after) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/missing"))) << c.name;
    }
}

}  // namespace
