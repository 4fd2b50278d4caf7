#include "shell/instance.hpp"

#include <atomic>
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
#include <sys/stat.h>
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

// How long one start may take to send its arguments.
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

#ifdef MIRVANE_TEST_SEAMS
std::atomic<int> lock_error_for_tests{0};
#endif

int lock_now(int fd) {
#ifdef MIRVANE_TEST_SEAMS
    if (int error = lock_error_for_tests.load(); error != 0) {
        errno = error;
        return -1;
    }
#endif
    return ::flock(fd, LOCK_EX | LOCK_NB);
}

enum class Lock {
    held,      // this process holds the data folder
    taken,     // another program holds it
    no_locks,  // the folder cannot keep a lock: no program can hold it, and this one goes on
    unusable,  // what stands at the lock file's place cannot be locked: a program may hold the folder unseen
};

// What the lock call answers on a file system that keeps no locks (NFS without its lock service,
// some FUSE file systems).
bool no_locks_kept(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

// `why` tells what stood in the way, for the log, when the answer is neither held nor taken.
Lock take_lock(const std::string& data_dir, std::string& why) {
    if (held_lock >= 0) return Lock::held;
    const std::string path = data_dir + "/instance.lock";
    // Not followed: a link there would let the lock land on some other file, and two starts that
    // saw the place differently would each hold a lock of their own. Non-blocking, so that a FIFO
    // of that name is never waited on.
    constexpr int kOpen = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kOpen, 0600);
    int error = errno;
    // A lock file this user may only read (left read-only, or on a file system mounted read-only)
    // locks as well; the lock needs no writing.
    if (fd < 0 && (error == EACCES || error == EROFS)) {
        fd = ::open(path.c_str(), O_RDONLY | kOpen);
        if (fd < 0 && errno != ENOENT) error = errno;
    }
    if (fd < 0) {
        // Nothing can be made or written on a read-only file system, by this program or another.
        if (error == EROFS) {
            why = "the data folder " + data_dir + " is on a read-only file system and has no lock file: " +
                  std::strerror(error);
            return Lock::no_locks;
        }
        // A link or a folder there is not replaced: two starts that each replaced it could each
        // end up holding a lock file of their own.
        const char* what = error == ELOOP    ? " is a symbolic link, not the lock file"
                           : error == EISDIR ? " is a folder, not the lock file"
                                             : " cannot be opened";
        why = path + what + " (" + std::strerror(error) + ")";
        return Lock::unusable;
    }
    for (;;) {
        if (lock_now(fd) == 0) {
            held_lock = fd;
            return Lock::held;
        }
        if (errno != EINTR) break;
    }
    error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Lock::taken;
    if (no_locks_kept(error)) {
        why = "the data folder " + data_dir + " cannot keep a lock: " + std::strerror(error);
        return Lock::no_locks;
    }
    why = path + " cannot be locked (" + std::strerror(error) + ")";
    return Lock::unusable;
}

// How long the listener stops watching for starts after accepting one failed for lack of
// descriptors (or memory): the start stays queued and the socket readable, so watching on would
// call the listener again at once, round and round, for as long as the shortage lasts.
constexpr guint kRestAfterFailedAcceptMs = 500;

// The answers of the listener, one line each. A start that hears none waits for the lock: the
// holder is then one that is ending.
constexpr std::string_view kTaken = "ok\n";
constexpr std::string_view kTooBig = "too-big\n";
constexpr std::string_view kRefused = "refused\n";

// An address for `place` (instance_socket_path), which fits by construction.
socklen_t socket_address(const std::string& place, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, place.data(), place.size());
    // A socket file's path ends with its zero byte; an abstract name is its bytes alone.
    const std::size_t used = place.front() == '\0' ? place.size() : place.size() + 1;
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
}

bool is_socket_file(const std::string& place) { return !place.empty() && place.front() != '\0'; }

// Whether a socket file's path fits an address with its zero byte.
bool fits_address(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

// A folder in which no one but this user can make, remove or replace names.
bool names_only_ours(const char* folder) {
    struct stat st {};
    return folder != nullptr && ::lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

// FNV-1a over the folder's path: a short name of fixed length for any folder.
std::string folder_hash(const std::string& data_dir) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : data_dir) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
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
    too_big,  // the running program answered that the arguments are more than it takes
    refused,  // the running program answered that it will not take them
};

Sent hand_over(const std::string& place, const std::string& message) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Sent::unheard;
    // A holder whose loop has stopped taking connections would otherwise keep the connect (once its
    // backlog is full) or the send (once its buffer is) waiting for ever: both give up as the
    // answer would, and the start tries again until its own deadline.
    timeval most{.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait).count(), .tv_usec = 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &most, sizeof most);
    sockaddr_un address;
    socklen_t length = socket_address(place, address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        int error = errno;
        ::close(fd);
        // Our own socket file is ours to use: one we may not is someone else's. A missing file or
        // one nothing listens on is a holder starting up, ending or killed.
        return error == EACCES || error == EPERM ? Sent::foreign : Sent::unheard;
    }
    // The arguments name the user's files: they go only to a program of the same user.
    if (!same_user(fd)) {
        ::close(fd);
        return Sent::foreign;
    }
    // A send cut short by the holder's close is still answered when it refused the arguments
    // before it had read them all (its answer waits to be read); one that timed out is not.
    if (!send_all(fd, message) && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ::close(fd);
        return Sent::unheard;
    }
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (answer.find('\n') == std::string::npos && answer.size() < 64) {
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
    if (answer == kTaken) return Sent::taken;
    if (answer == kTooBig) return Sent::too_big;
    // Any other whole line is a refusal: a later version may give reasons this one does not know.
    if (answer.ends_with('\n')) return Sent::refused;
    return Sent::unheard;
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

// Says `answer` to the caller (non-blocking: a line this short fits an empty buffer) and drops it.
void answer_and_end(Caller* caller, std::string_view answer) {
    (void)send_all(caller->fd, answer);
    caller->watch = 0;
    end_caller(caller);
}

gboolean caller_readable(gint, GIOCondition, gpointer data) {
    auto* caller = static_cast<Caller*>(data);
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(caller->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n <= 0) break;  // gone before it said all
        // A program that has begun to end takes nothing and says nothing: the caller, hearing no
        // answer, waits for the lock to be free and runs the program itself instead of handing
        // over to one going away.
        if (listening == nullptr) break;
        caller->bytes.append(buf, static_cast<std::size_t>(n));
        auto end = caller->bytes.find('\n');
        // Said at once, so that the start reports it instead of trying again until it gives up.
        if (end == std::string::npos ? caller->bytes.size() >= kMostHandedBytes : end + 1 > kMostHandedBytes) {
            answer_and_end(caller, kTooBig);
            return G_SOURCE_REMOVE;
        }
        if (end == std::string::npos) continue;
        auto parsed = nlohmann::json::parse(std::string_view(caller->bytes).substr(0, end), nullptr, false);
        if (parsed.is_array() && parsed.size() > kMostHandedArguments) {
            answer_and_end(caller, kTooBig);
            return G_SOURCE_REMOVE;
        }
        std::vector<std::string> args;
        bool valid = parsed.is_array();
        if (valid)
            for (const auto& arg : parsed) {
                if (!arg.is_string()) {
                    valid = false;
                    break;
                }
                args.push_back(arg.get<std::string>());
            }
        if (!valid) {
            answer_and_end(caller, kRefused);
            return G_SOURCE_REMOVE;
        }
        auto on_arguments = caller->on_arguments;
        answer_and_end(caller, kTaken);
        (*on_arguments)(std::move(args));
        return G_SOURCE_REMOVE;
    }
    caller->watch = 0;
    end_caller(caller);
    return G_SOURCE_REMOVE;
}

struct Listener {
    int fd = -1;
    guint watch = 0;  // watches the socket; none while it rests
    guint rest = 0;   // ends the rest after a failed accept
    std::string file;  // the socket file, removed when it stops; empty for an abstract name
    std::shared_ptr<std::function<void(std::vector<std::string>)>> on_arguments;
};

gboolean listener_readable(gint fd, GIOCondition, gpointer data);

gboolean listener_rested(gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    listener->rest = 0;
    listener->watch = g_unix_fd_add(listener->fd, G_IO_IN, listener_readable, listener);
    return G_SOURCE_REMOVE;
}

gboolean listener_readable(gint fd, GIOCondition, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    for (;;) {
        int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
            // Out of descriptors or memory (or any failure that would come back at once): rest,
            // then go on taking starts, which by then may find descriptors free again.
            listener->watch = 0;
            listener->rest = g_timeout_add(kRestAfterFailedAcceptMs, listener_rested, listener);
            return G_SOURCE_REMOVE;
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

std::string instance_socket_path(const std::string& data_dir) {
    std::string beside = data_dir + "/instance.socket";
    if (fits_address(beside)) return beside;
    const std::string hash = folder_hash(data_dir);
    // Named after the folder, as no folder of its own can hold the socket; the runtime folder is
    // the user's alone (GLib gives the cache folder when there is none).
    if (const char* runtime = g_get_user_runtime_dir(); names_only_ours(runtime)) {
        std::string file(runtime);
        file.append("/");
        file.append(kAppIdentifier);
        file.append(".instance-");
        file.append(hash);
        if (fits_address(file)) return file;
    }
    // Appended, not added with +: g++ 12 warns (-Warray-bounds) about the temporaries of a chain
    // of + for an overlap that cannot happen.
    std::string name(1, '\0');
    name.append(kAppIdentifier);
    name.append("/instance/");
    name.append(hash);
    return name;
}

InstanceClaim claim_data_folder(const std::string& data_dir, const std::vector<std::string>& args) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& arg : args) list.push_back(arg);
    const std::string message = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The holder would refuse these whatever the wait: it is not worth one.
    const bool too_big = args.size() > kMostHandedArguments || message.size() > kMostHandedBytes;
    const std::string place = instance_socket_path(data_dir);
    const auto deadline = std::chrono::steady_clock::now() + kWaitForListener;
    for (;;) {
        std::string why;
        switch (take_lock(data_dir, why)) {
            case Lock::held:
                return InstanceClaim::first;
            case Lock::no_locks:
                // Then the session bus is the only hand-over, as it is for a program without the lock.
                log_line(why + "; a second Mirvane on these data is kept off only where the session bus hands its start over");
                return InstanceClaim::first;
            case Lock::unusable:
                log_line(why);
                return InstanceClaim::unusable_lock;
            case Lock::taken:
                break;
        }
        if (too_big) return InstanceClaim::too_big;
        switch (hand_over(place, message)) {
            case Sent::taken:
                return InstanceClaim::handed_over;
            case Sent::too_big:
                return InstanceClaim::too_big;
            case Sent::foreign:
            case Sent::refused:
                return InstanceClaim::refused;
            case Sent::unheard:
                break;
        }
        // The holder is still starting or is ending: look again, the lock included.
        if (std::chrono::steady_clock::now() >= deadline) return InstanceClaim::refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void listen_for_later_starts(const std::string& data_dir, std::function<void(std::vector<std::string>)> on_arguments) {
    if (held_lock < 0) return;
    // Stopped first: the new socket may take the old one's name.
    if (listening != nullptr) stop_listening_for_later_starts();
    const std::string place = instance_socket_path(data_dir);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address;
    socklen_t length = socket_address(place, address);
    const bool file = is_socket_file(place);
    // A socket file is left behind by a holder that was killed. Only the holder of the lock binds
    // this name, and that is now this program, so the file is a dead one's and goes. Anything else
    // of that name is left alone (and the bind below fails).
    struct stat st {};
    if (file && ::lstat(place.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(place.c_str());
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // Owner-only before it listens: nothing can connect until then. The peer is checked as well,
    // for the abstract name, which has no permissions.
    if (!bound || (file && ::chmod(place.c_str(), 0600) != 0) || ::listen(fd, 16) != 0) {
        int error = errno;
        log_line(std::string("later starts cannot be handed over outside the session bus: ") + std::strerror(error));
        if (bound && file) ::unlink(place.c_str());
        ::close(fd);
        return;
    }
    listening = new Listener{.fd = fd, .watch = 0, .rest = 0, .file = file ? place : std::string(),
                             .on_arguments = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(on_arguments))};
    listening->watch = g_unix_fd_add(fd, G_IO_IN, listener_readable, listening);
}

#ifdef MIRVANE_TEST_SEAMS
void set_lock_error_for_tests(int error) { lock_error_for_tests.store(error); }
#endif

void stop_listening_for_later_starts() {
    if (listening == nullptr) return;
    // Closing the socket refuses a later start a connection at once (and those still queued,
    // unanswered), so it waits for the lock rather than for an answer. The file goes first: this
    // program still holds the lock, so no other can have bound the name since.
    if (listening->watch != 0) g_source_remove(listening->watch);
    if (listening->rest != 0) g_source_remove(listening->rest);
    if (!listening->file.empty()) ::unlink(listening->file.c_str());
    ::close(listening->fd);
    delete std::exchange(listening, nullptr);
}

}  // namespace mirvane_lib::shell
