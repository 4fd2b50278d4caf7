// Child processes: ffmpeg and ffprobe, found beside the executable, started over posix_spawn (or,
// when confined, over clone and execve) and driven by the asynchronous runtime.
//
// Every child gets standard input from the null device, only the descriptors it is given (all
// others are closed), a process group of its own and a pidfd through which the runtime learns of
// its exit. Nothing here installs a SIGCHLD handler or waits for "any child": GLib and WebKit reap
// their own children, and each of ours is reaped only through its own pidfd. A child whose owner
// is destroyed before it was reaped is killed, with its process group, and reaped in the
// background.
//
// A child whose command carries a confinement is shut in by the kernel (Landlock) before its
// program starts; on a kernel without Landlock it runs unconfined and the log says so once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "core/error.hpp"
#include "media/confine.hpp"

namespace mirvane_lib::media {

// A program and its arguments, passed unchanged: no shell, no quoting.
struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    // What the child may reach on the file system; nothing means no confinement.
    std::optional<Confinement> confinement;
    // The child's working folder; none keeps the parent's. A folder the child cannot enter is a
    // spawn failure.
    std::optional<std::string> working_folder;
};

enum class Stdio { pipe, null };

struct ChildOptions {
    Stdio out = Stdio::pipe;
    Stdio err = Stdio::pipe;
    // Scheduling niceness set right after the spawn (0 leaves it alone).
    int niceness = 0;
    // A larger standard-output pipe for children that stream much data (0 keeps the default), so
    // that the child runs ahead of its reader.
    int out_pipe_bytes = 0;
};

struct ExitStatus {
    bool exited = false;  // ended by itself (else by a signal)
    int code = 0;         // exit code, or the signal's number
    bool success() const { return exited && code == 0; }
};

class Child {
public:
    // Starts the child on `ex`. A failed exec (no such file, no permission, a confinement the
    // kernel refused) is a spawn failure, answered as io_error of it, never as an exit status.
    static Result<std::unique_ptr<Child>> spawn(asio::any_io_executor ex, const ChildCommand& command,
                                                const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Standard output and error, when they were piped.
    asio::posix::stream_descriptor* out() { return out_ ? &*out_ : nullptr; }
    asio::posix::stream_descriptor* err() { return err_ ? &*err_ : nullptr; }
    void close_out() { out_.reset(); }
    // Waits for the exit and reaps the child.
    asio::awaitable<Result<ExitStatus>> wait();
    // Kills the child's process group; the exit still has to be awaited (or the child dropped).
    void kill();

private:
    Child() = default;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<asio::posix::stream_descriptor> pidfd_;
    std::optional<asio::posix::stream_descriptor> out_;
    std::optional<asio::posix::stream_descriptor> err_;
};

// Kills every child still running, with its process group. For the shell to call when the
// program ends; safe from any thread.
void kill_all_children();
// How many children were started and not yet reaped.
std::size_t live_children();

// The folder that holds the running executable (and ffmpeg and ffprobe beside it).
std::optional<std::string> sidecar_folder();
// The child command for "ffmpeg" or "ffprobe" beside the executable, or ffmpeg_missing.
Result<ChildCommand> sidecar_command(std::string_view program_name);

// The collecting run: the child's whole standard output, or the error record ("ffmpeg" with
// sidecar_failure_message of its standard error when it did not exit with code 0).
asio::awaitable<Result<std::string>> run_sidecar(std::string_view program_name, std::vector<std::string> args);
// The command for a sidecar that reads the user's files `read` and writes only `write`, shut in as
// run_sidecar_confined's child is, for callers that drive the child themselves.
Result<ChildCommand> confined_sidecar_command(std::string_view program_name, std::vector<std::string> read,
                                              std::vector<std::string> write = {});
// Runs an already located command the same way.
asio::awaitable<Result<std::string>> run_command(ChildCommand command);
// The collecting run of a child that reads a user's files: shut in like the export's ffmpeg
// (ffmpeg_confinement), so that it reaches only `read` and writes only `write`, whatever a
// playlist or list inside those files names.
asio::awaitable<Result<std::string>> run_sidecar_confined(std::string_view program_name, std::vector<std::string> args,
                                                          std::vector<std::string> read,
                                                          std::vector<std::string> write = {});

// The last non-empty line of standard error, trimmed, at most 200 characters, or "it gave no reason".
std::string sidecar_failure_message(std::string_view stderr_bytes);

// Reads a pipe to its end and answers its last 4096 bytes; a read error ends the reading early.
asio::awaitable<std::string> stderr_tail(asio::posix::stream_descriptor& pipe);

// Reads lines from a pipe through an 8 KiB buffer. Answers nothing at the end of input or on a
// read error; a final line without a line end is still answered.
class LineReader {
public:
    explicit LineReader(asio::posix::stream_descriptor& pipe) : pipe_(pipe) {}
    asio::awaitable<std::optional<std::string>> next();

private:
    asio::posix::stream_descriptor& pipe_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
};

#ifdef MIRVANE_TEST_SEAMS
// Tests point the sidecar folder elsewhere (a folder of stand-in scripts); nullopt restores it.
void set_sidecar_folder_for_tests(std::optional<std::string> folder);
#endif

}  // namespace mirvane_lib::media
