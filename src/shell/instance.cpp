#include "shell/instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "core/log.hpp"

namespace mirvane_lib::shell {

namespace {

// What one start may send, and how long it may take to send it.
constexpr std::size_t kMaxHandedBytes = 256 * 1024;
constexpr std::size_t kMaxHandedArguments = 4096;
constexpr guint kHandOverSeconds = 10;
// How long a start waits for a program that holds the lock but does not answer: one still setting
// up listens only once set up, and one that is ending has stopped listening but holds the lock
// until its process is gone, which on a busy machine can take a while (its web view's processes
// end first).
constexpr auto kWaitForListener = std::chrono::seconds(120);
// How long one hand-over waits for the answer.
constexpr auto kAnswerWait = std::chrono::seconds(5);

// Held open for the life of the process (closed on exec, so a restart takes it again).
int held_lock = -1;

bool take_lock(const std::string& data_dir) {
    if (held_lock >= 0) return true;
    int fd = ::open((data_dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A folder where no lock can be made (read-only, or no locks on its file system) is not held:
    // the session bus is then the only hand-over, as before.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held_lock = fd;
        return true;
    }
    int error = errno;
    ::close(fd);
    return error != EWOULDBLOCK;
}

socklen_t socket_address(const std::string& data_dir, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string name = instance_socket_name(data_dir);
    // Abstract: the first byte of the path is zero, and the name is the bytes after it.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class Sent {
    taken,    // the running program answered that it took the arguments
    unheard,  // nothing listens, or nothing answered: a program starting up or ending
    foreign,  // the socket is another user's: nothing is sent there
};

Sent hand_over(const std::string& data_dir, const std::string& message) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Sent::unheard;
    // A holder whose loop has stopped taking connections would otherwise keep the connect (once its
    // backlog is full) or the send (once its buffer is) waiting for ever: both give up as the
    // answer would, and the start tries again until its own deadline.
    timeval most{.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait).count(), .tv_usec = 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &most, sizeof most);
    sockaddr_un address;
    socklen_t length = socket_address(data_dir, address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return Sent::unheard;
    }
    // The arguments name the user's files: they go only to a program of the same user.
    if (!same_user(fd)) {
        ::close(fd);
        return Sent::foreign;
    }
    if (!send_all(fd, message)) {
        ::close(fd);
        return Sent::unheard;
    }
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (answer.size() < 3) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[16];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer.starts_with("ok\n") ? Sent::taken : Sent::unheard;
}

// The program's one listener, until it stops listening as it ends.
struct Listener;
Listener* listening = nullptr;

// One later start being heard: its bytes so far, and the sources that watch it.
struct Caller {
    int fd = -1;
    std::string bytes;
    guint watch = 0;
    guint timer = 0;
    std::shared_ptr<std::function<void(std::vector<std::string>)>> on_arguments;
};

void end_caller(Caller* caller) {
    if (caller->watch != 0) g_source_remove(caller->watch);
    if (caller->timer != 0) g_source_remove(caller->timer);
    ::close(caller->fd);
    delete caller;
}

gboolean caller_too_slow(gpointer data) {
    auto* caller = static_cast<Caller*>(data);
    caller->timer = 0;
    end_caller(caller);
    return G_SOURCE_REMOVE;
}

gboolean caller_readable(gint, GIOCondition, gpointer data) {
    auto* caller = static_cast<Caller*>(data);
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(caller->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n <= 0) break;  // gone before it said all
        caller->bytes.append(buf, static_cast<std::size_t>(n));
        if (caller->bytes.size() > kMaxHandedBytes) break;
        auto end = caller->bytes.find('\n');
        if (end == std::string::npos) continue;
        auto parsed = nlohmann::json::parse(caller->bytes.substr(0, end), nullptr, false);
        std::vector<std::string> args;
        bool valid = parsed.is_array() && parsed.size() <= kMaxHandedArguments;
        if (valid)
            for (const auto& arg : parsed) {
                if (!arg.is_string()) {
                    valid = false;
                    break;
                }
                args.push_back(arg.get<std::string>());
            }
        // A program that has begun to end takes nothing: the caller, hearing no "ok", waits for
        // the lock to be free and runs the program itself instead of handing over to one going away.
        if (listening == nullptr) valid = false;
        if (valid) send_all(caller->fd, "ok\n");
        auto on_arguments = caller->on_arguments;
        caller->watch = 0;
        end_caller(caller);
        if (valid) (*on_arguments)(std::move(args));
        return G_SOURCE_REMOVE;
    }
    caller->watch = 0;
    end_caller(caller);
    return G_SOURCE_REMOVE;
}

struct Listener {
    int fd = -1;
    guint watch = 0;
    std::shared_ptr<std::function<void(std::vector<std::string>)>> on_arguments;
};

gboolean listener_readable(gint fd, GIOCondition, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    for (;;) {
        int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return G_SOURCE_CONTINUE;
        }
        if (!same_user(peer)) {
            ::close(peer);
            continue;
        }
        auto* caller = new Caller{.fd = peer, .bytes = {}, .watch = 0, .timer = 0, .on_arguments = listener->on_arguments};
        caller->watch = g_unix_fd_add(peer, G_IO_IN, caller_readable, caller);
        caller->timer = g_timeout_add_seconds(kHandOverSeconds, caller_too_slow, caller);
    }
}

}  // namespace

std::string instance_socket_name(const std::string& data_dir) {
    // FNV-1a over the folder's path: a short name of fixed length for any folder.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : data_dir) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    // Appended, not added with +: g++ 12 warns (-Warray-bounds) about the temporaries of a chain
    // of + for an overlap that cannot happen.
    std::string name(kAppIdentifier);
    name.append("/instance/");
    name.append(hex);
    return name;
}

InstanceClaim claim_data_folder(const std::string& data_dir, const std::vector<std::string>& args) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& arg : args) list.push_back(arg);
    const std::string message = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + kWaitForListener;
    for (;;) {
        if (take_lock(data_dir)) return InstanceClaim::first;
        Sent sent = hand_over(data_dir, message);
        if (sent == Sent::taken) return InstanceClaim::handed_over;
        // The holder is still starting or is ending: look again, the lock included.
        if (sent == Sent::foreign || std::chrono::steady_clock::now() >= deadline) return InstanceClaim::refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void listen_for_later_starts(const std::string& data_dir, std::function<void(std::vector<std::string>)> on_arguments) {
    if (held_lock < 0) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address;
    socklen_t length = socket_address(data_dir, address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        log_line(std::string("later starts cannot be handed over outside the session bus: ") + std::strerror(errno));
        ::close(fd);
        return;
    }
    if (listening != nullptr) stop_listening_for_later_starts();
    listening = new Listener{.fd = fd, .watch = 0, .on_arguments = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(on_arguments))};
    listening->watch = g_unix_fd_add(fd, G_IO_IN, listener_readable, listening);
}

void stop_listening_for_later_starts() {
    if (listening == nullptr) return;
    // Closing the socket frees its name at once: a later start is refused a connection (and so are
    // those still queued, unanswered), and waits for the lock rather than for an answer.
    g_source_remove(listening->watch);
    ::close(listening->fd);
    delete std::exchange(listening, nullptr);
}

}  // namespace mirvane_lib::shell
