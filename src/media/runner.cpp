#include "media/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include "media/text.hpp"

extern char** environ;

namespace mirvane_lib::media {

namespace {

// The pids of children that were started and not yet reaped. A pid stays in this set until the
// moment it is reaped (under the same lock), so signalling its process group can never reach a
// process that reused the number.
struct LiveChildren {
    std::mutex lock;  // "children lock"
    std::unordered_set<pid_t> pids;
};
LiveChildren& live() {
    static LiveChildren* l = new LiveChildren;  // never destroyed: used until the process ends
    return *l;
}

void kill_group(pid_t pid) {
    // The child leads its own process group; the group holds whatever it started too.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Reaps through the pidfd without blocking; true when the child was reaped.
bool try_reap(pid_t pid, int pidfd, ExitStatus& status, int& error) {
    std::lock_guard guard(live().lock);
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
        error = errno;
        if (error == ECHILD) {  // already reaped by someone else: count it as gone
            live().pids.erase(pid);
            status = {.exited = false, .code = SIGKILL};
            return true;
        }
        return false;
    }
    error = 0;
    if (info.si_pid == 0) return false;
    live().pids.erase(pid);
    status.exited = info.si_code == CLD_EXITED;
    status.code = info.si_status;
    return true;
}

// Killed children whose owners are gone are reaped here, one after another; a killed child ends
// within moments, so one thread is enough.
class Reaper {
public:
    void add(pid_t pid, int pidfd) {
        std::lock_guard guard(lock_);
        queue_.emplace_back(pid, pidfd);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return !queue_.empty(); });
            auto [pid, pidfd] = queue_.front();
            queue_.pop_front();
            guard.unlock();
            // The pidfd turns readable when the child has ended; it is then reaped under the
            // children lock, so that its pid leaves the set at the moment it is freed.
            for (;;) {
                pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
                int r = ::poll(&p, 1, 1000);
                if (r < 0 && errno != EINTR) break;
                ExitStatus status;
                int error = 0;
                if (r >= 0 && try_reap(pid, pidfd, status, error)) break;
                if (error != 0 && error != EINTR) break;
            }
            ::close(pidfd);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<pid_t, int>> queue_;
    bool started_ = false;
};
Reaper& reaper() {
    static Reaper* r = new Reaper;
    return *r;
}

#ifdef MIRVANE_TEST_SEAMS
std::mutex seam_lock;
std::optional<std::string> seam_folder;
#endif

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace

namespace {

// What a confined child needs between clone and execve, all prepared by the parent: the child
// shares the parent's memory until it execs, so it only reads this and makes system calls.
struct ExecPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_folder;  // null: the parent's
    int out_fd;  // -1: the null device
    int err_fd;  // -1: the null device
    int ruleset_fd;
    int report_fd;  // the error pipe's write end, closed by the exec
};

// Puts `from` on `to`; the copy must survive the exec even when the two are the same number.
bool move_fd(int from, int to) {
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) == to;
}

// Runs in the child on its own small stack. Only async-signal-safe calls: the parent's other
// threads may hold any lock at the moment of the clone.
int confined_child(void* arg) {
    const ExecPlan& plan = *static_cast<const ExecPlan*>(arg);
    // The parent's handlers must not run in here, on the parent's memory.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    bool ok = ::setpgid(0, 0) == 0;
    // Entered before the confinement, which might not grant the folder itself.
    ok = ok && (plan.working_folder == nullptr || ::chdir(plan.working_folder) == 0);
    int null_fd = ok ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    ok = null_fd >= 0 && move_fd(null_fd, 0) && move_fd(plan.out_fd >= 0 ? plan.out_fd : null_fd, 1) &&
         move_fd(plan.err_fd >= 0 ? plan.err_fd : null_fd, 2);
    // No new privileges is what lets an unprivileged process confine itself, and it keeps a
    // set-user-id program from escaping the confinement.
    ok = ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    ok = ok && ::syscall(SYS_landlock_restrict_self, plan.ruleset_fd, 0) == 0;
    // Every descriptor but 0, 1 and 2 goes at the exec, the ruleset and the error pipe included.
    ok = ok && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
    if (ok) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.program, plan.argv, plan.envp);
    }
    int error = errno;
    // A short write leaves the parent with a partial report, which it reads as "no report" and
    // then finds the child exited with 127.
    (void)!::write(plan.report_fd, &error, sizeof error);
    ::_exit(127);
}

struct Started {
    pid_t pid;
    int pidfd;
};

// Starts a confined child: clone with a shared address space (the parent waits until the child
// has exec'd or died, as posix_spawn does), the confinement applied in between, a pidfd handed
// back by the clone itself.
Result<Started> start_confined(const ChildCommand& command, char* const* argv, int out_fd, int err_fd,
                               int ruleset_fd) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return io_error(errno);
    Fd report_r{report[0]}, report_w{report[1]};
    ExecPlan plan{.program = command.program.c_str(), .argv = argv, .envp = environ,
                  .working_folder = command.working_folder ? command.working_folder->c_str() : nullptr, .out_fd = out_fd,
                  .err_fd = err_fd, .ruleset_fd = ruleset_fd, .report_fd = report_w.fd};
    // The child runs on this stack only until it execs.
    std::vector<char> stack(64 * 1024);
    void* stack_top = stack.data() + (stack.size() & ~std::size_t{15});

    // No signal may be handled while the child shares the parent's memory; the child sets its
    // own mask before the exec.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    int pidfd = -1;
    pid_t pid;
    {
        std::lock_guard guard(live().lock);
        pid = ::clone(confined_child, stack_top, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                      &plan, &pidfd);
        if (pid > 0) live().pids.insert(pid);
    }
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return io_error(clone_error);
    ::close(report_w.release());

    int child_error = 0;
    ssize_t n;
    do n = ::read(report_r.fd, &child_error, sizeof child_error);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        // The child never ran its program and has exited: reap it now, by its pidfd.
        std::lock_guard guard(live().lock);
        siginfo_t info{};
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
        live().pids.erase(pid);
        ::close(pidfd);
        return io_error(child_error);
    }
    return Started{.pid = pid, .pidfd = pidfd};
}

Result<Started> start_plain(const ChildCommand& command, char* const* argv, int out_fd, int err_fd) {
    FileActions fa;
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa.actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa.actions, err_fd, 2);
    else
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
    if (command.working_folder) posix_spawn_file_actions_addchdir_np(&fa.actions, command.working_folder->c_str());

    SpawnAttr sa;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&sa.attr, 0);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);

    pid_t pid = -1;
    int r;
    {
        std::lock_guard guard(live().lock);
        r = ::posix_spawn(&pid, command.program.c_str(), &fa.actions, &sa.attr, argv, environ);
        if (r == 0) live().pids.insert(pid);
    }
    if (r != 0) return io_error(r);
    return Started{.pid = pid, .pidfd = -1};
}

}  // namespace

Result<std::unique_ptr<Child>> Child::spawn(asio::any_io_executor ex, const ChildCommand& command,
                                            const ChildOptions& options) {
    Fd out_r, out_w, err_r, err_w;
    int p[2];
    if (options.out == Stdio::pipe) {
        if (::pipe2(p, O_CLOEXEC) != 0) return io_error(errno);
        out_r.fd = p[0], out_w.fd = p[1];
        // Best effort: the system may cap pipe sizes; the default then stays.
        if (options.out_pipe_bytes > 0) ::fcntl(out_w.fd, F_SETPIPE_SZ, options.out_pipe_bytes);
    }
    if (options.err == Stdio::pipe) {
        if (::pipe2(p, O_CLOEXEC) != 0) return io_error(errno);
        err_r.fd = p[0], err_w.fd = p[1];
    }

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const int abi = command.confinement ? landlock_abi() : 0;
    if (command.confinement && abi == 0) note_confinement_unavailable();
    Started started{};
    if (command.confinement && abi > 0) {
        Confinement confinement = *command.confinement;
        confinement.execute.push_back(command.program);
        Ruleset ruleset = TRY(build_ruleset(confinement, abi));
        started = TRY(start_confined(command, argv.data(), out_w.fd, err_w.fd, ruleset.fd()));
    } else {
        started = TRY(start_plain(command, argv.data(), out_w.fd, err_w.fd));
    }
    const pid_t pid = started.pid;
    ::close(out_w.release());
    ::close(err_w.release());

    std::unique_ptr<Child> child(new Child);
    child->pid_ = pid;
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
    int pidfd = started.pidfd >= 0 ? started.pidfd : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int e = errno;
        // Without a pidfd the child cannot be awaited safely: kill it and reap it by its pid,
        // which no one else can reap meanwhile since it is ours alone.
        kill_group(pid);
        std::lock_guard guard(live().lock);
        ::waitpid(pid, nullptr, 0);
        live().pids.erase(pid);
        child->reaped_ = true;
        return io_error(e);
    }
    child->pidfd_.emplace(ex, pidfd);
    if (out_r.fd >= 0) child->out_.emplace(ex, out_r.release());
    if (err_r.fd >= 0) child->err_.emplace(ex, err_r.release());
    // Lowering the priority can fail (the child already gone); nothing depends on it.
    if (options.niceness != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), options.niceness);
    return child;
}

Child::~Child() {
    out_.reset();
    err_.reset();
    if (reaped_ || !pidfd_) return;
    int fd = pidfd_->release();
    pidfd_.reset();
    kill();
    ExitStatus status;
    int error = 0;
    if (try_reap(pid_, fd, status, error)) {
        ::close(fd);
        return;
    }
    reaper().add(pid_, fd);
}

void Child::kill() {
    std::lock_guard guard(live().lock);
    if (!reaped_ && live().pids.count(pid_) != 0) kill_group(pid_);
}

asio::awaitable<Result<ExitStatus>> Child::wait() {
    for (;;) {
        ExitStatus status;
        int error = 0;
        if (try_reap(pid_, pidfd_->native_handle(), status, error)) {
            reaped_ = true;
            co_return status;
        }
        if (error != 0 && error != EINTR) co_return io_error(error);
        std::error_code ec;
        co_await pidfd_->async_wait(asio::posix::stream_descriptor::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return io_error(ec);
    }
}

void kill_all_children() {
    std::lock_guard guard(live().lock);
    for (pid_t pid : live().pids) kill_group(pid);
}

std::size_t live_children() {
    std::lock_guard guard(live().lock);
    return live().pids.size();
}

#ifdef MIRVANE_TEST_SEAMS
void set_sidecar_folder_for_tests(std::optional<std::string> folder) {
    std::lock_guard guard(seam_lock);
    seam_folder = std::move(folder);
}
#endif

std::optional<std::string> sidecar_folder() {
#ifdef MIRVANE_TEST_SEAMS
    {
        std::lock_guard guard(seam_lock);
        if (seam_folder) return seam_folder;
    }
#endif
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    auto slash = buf.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    if (slash == 0) return std::string("/");
    return buf.substr(0, slash);
}

Result<ChildCommand> sidecar_command(std::string_view program_name) {
    auto folder = sidecar_folder();
    if (!folder) return AppError::ffmpeg_missing();
    std::string path = *folder;
    if (path.back() != '/') path += '/';
    path += program_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AppError::ffmpeg_missing();
    return ChildCommand{.program = std::move(path), .args = {}};
}

std::string sidecar_failure_message(std::string_view stderr_bytes) {
    std::string text = utf8_lossy(stderr_bytes);
    std::string_view rest = text;
    while (true) {
        std::size_t nl = rest.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
        std::string_view trimmed = trim_unicode(line);
        if (!trimmed.empty()) return std::string(first_chars(trimmed, 200));
        if (nl == std::string_view::npos) break;
        rest = rest.substr(0, nl);
    }
    return "it gave no reason";
}

namespace {

struct ReadAll {
    std::error_code ec;
    std::string data;
};

asio::awaitable<ReadAll> read_all(asio::posix::stream_descriptor* pipe) {
    ReadAll out;
    if (pipe == nullptr) co_return out;
    char buf[65536];
    for (;;) {
        std::error_code ec;
        std::size_t n = co_await pipe->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        out.data.append(buf, n);
        if (ec == asio::error::eof) break;
        if (ec) {
            out.ec = ec;
            break;
        }
    }
    co_return out;
}

struct Waited {
    std::optional<AppError> error;
    ExitStatus status;
};

asio::awaitable<Waited> wait_child(Child* child) {
    auto r = co_await child->wait();
    if (!r) co_return Waited{.error = r.error(), .status = {}};
    co_return Waited{.error = std::nullopt, .status = r.value()};
}

}  // namespace

asio::awaitable<Result<std::string>> run_command(ChildCommand command) {
    auto ex = co_await asio::this_coro::executor;
    auto child = CO_TRY(Child::spawn(ex, command));
    // Both pipes and the exit are awaited together, so a full pipe never stalls the child.
    // The group is a named object, as core/runtime.hpp asks of work taken into a coroutine.
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, read_all(child->out()), asio::experimental::deferred),
        asio::co_spawn(ex, read_all(child->err()), asio::experimental::deferred),
        asio::co_spawn(ex, wait_child(child.get()), asio::experimental::deferred));
    auto [order, e1, out, e2, err, e3, waited] =
        co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    if (e1 || e2 || e3) co_return AppError::io("interrupted");
    if (out.ec) co_return io_error(out.ec);
    if (err.ec) co_return io_error(err.ec);
    if (waited.error) co_return *waited.error;
    if (!waited.status.success()) co_return AppError::ffmpeg(sidecar_failure_message(err.data));
    co_return std::move(out.data);
}

asio::awaitable<Result<std::string>> run_sidecar(std::string_view program_name, std::vector<std::string> args) {
    auto command = CO_TRY(sidecar_command(program_name));
    command.args = std::move(args);
    co_return co_await run_command(std::move(command));
}

Result<ChildCommand> confined_sidecar_command(std::string_view program_name, std::vector<std::string> read,
                                              std::vector<std::string> write) {
    auto command = TRY(sidecar_command(program_name));
    command.confinement = ffmpeg_confinement(std::move(read), std::move(write));
    return command;
}

asio::awaitable<Result<std::string>> run_sidecar_confined(std::string_view program_name, std::vector<std::string> args,
                                                          std::vector<std::string> read,
                                                          std::vector<std::string> write) {
    auto command = CO_TRY(confined_sidecar_command(program_name, std::move(read), std::move(write)));
    command.args = std::move(args);
    co_return co_await run_command(std::move(command));
}

asio::awaitable<std::string> stderr_tail(asio::posix::stream_descriptor& pipe) {
    constexpr std::size_t keep = 4096;
    std::string tail;
    char buf[8192];
    for (;;) {
        std::error_code ec;
        std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        tail.append(buf, n);
        if (tail.size() > 2 * keep) tail.erase(0, tail.size() - keep);
        if (ec) break;
    }
    if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    co_return tail;
}

asio::awaitable<std::optional<std::string>> LineReader::next() {
    for (;;) {
        std::size_t nl = buffer_.find('\n', start_);
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(start_, nl - start_);
            start_ = nl + 1;
            co_return line;
        }
        if (ended_) {
            if (start_ < buffer_.size()) {
                std::string line = buffer_.substr(start_);
                start_ = buffer_.size();
                co_return line;
            }
            co_return std::nullopt;
        }
        buffer_.erase(0, start_);
        start_ = 0;
        char buf[8192];
        std::error_code ec;
        std::size_t n = co_await pipe_.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        buffer_.append(buf, n);
        if (ec) ended_ = true;
    }
}

}  // namespace mirvane_lib::media
