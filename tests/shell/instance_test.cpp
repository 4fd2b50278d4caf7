// One program per data folder: a later start hands its arguments to the program that holds the
// folder, and waits for one that is ending instead of handing them to it. The holder runs in a
// child process of its own, as a real earlier start would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/instance.hpp"

namespace {

namespace fs = std::filesystem;
using mirvane_lib::shell::claim_data_folder;
using mirvane_lib::shell::InstanceClaim;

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
    char buf[256];
    while (out.size() < n) {
        ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

struct Holder {
    pid_t pid = -1;
    int ready = -1;  // the holder writes one byte once it holds the folder and is listening (or has stopped)
    int heard = -1;  // the arguments it was handed, one per line, then its end closes
    int go = -1;     // closed by the test to let an ending holder exit
};

// A program that holds `folder` and runs its loop. `ending`: it has stopped listening, as one
// whose window is gone, and lives on until the test lets it go.
Holder start_holder(const std::string& folder, bool ending) {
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
        if (ending) {
            mirvane_lib::shell::stop_listening_for_later_starts();
            // Still running its loop: anything it would take now would be lost when it ends.
            g_unix_fd_add(go[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), [](gint, GIOCondition, gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            }, loop);
        }
        if (::write(ready[1], "r", 1) != 1) ::_exit(5);
        g_main_loop_run(loop);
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

TEST(OneProgramPerDataFolder, ALaterStartHandsOverToTheHolderAndWaitsForOneThatIsEnding) {
    // A holder that listens takes the later start's arguments, and the later start ends.
    {
        Folder folder;
        Holder holder = start_holder(folder.path, false);
        ASSERT_EQ(read_all(holder.ready, 1), "r");
        EXPECT_EQ(claim_data_folder(folder.path, {"mirvane", "/films/a.mirvane"}), InstanceClaim::handed_over);
        EXPECT_EQ(read_all(holder.heard), "mirvane\n/films/a.mirvane\n");
        EXPECT_EQ(end_of(holder), 0);
    }
    // A holder that is ending has given up its socket's name at once and takes nothing: the later
    // start, heard by no one (here the test, standing in for a program that never answers, is
    // the first to hear it), waits until the folder is free and holds it itself.
    {
        Folder folder;
        Holder holder = start_holder(folder.path, true);
        ASSERT_EQ(read_all(holder.ready, 1), "r");
        int observer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = mirvane_lib::shell::instance_socket_name(folder.path);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        ASSERT_EQ(::bind(observer, reinterpret_cast<sockaddr*>(&address), length), 0) << "the ending holder still listens";
        ASSERT_EQ(::listen(observer, 4), 0);
        auto claim = std::async(std::launch::async, [&] { return claim_data_folder(folder.path, {"mirvane", "/films/b.mirvane"}); });
        int caller = ::accept(observer, nullptr, nullptr);
        ASSERT_GE(caller, 0);
        std::string message;
        while (message.find('\n') == std::string::npos) {
            std::string more = read_all(caller, 1);
            if (more.empty()) break;
            message += more;
        }
        EXPECT_NE(message.find("/films/b.mirvane"), std::string::npos) << message;
        ::close(caller);
        ::close(observer);
        // The later start is under way and has not been taken: the holder may end now.
        EXPECT_EQ(claim.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        ::close(std::exchange(holder.go, -1));
        EXPECT_EQ(read_all(holder.heard), "");
        EXPECT_EQ(claim.get(), InstanceClaim::first);
        EXPECT_EQ(end_of(holder), 0);
    }
}

}  // namespace
