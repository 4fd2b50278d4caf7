// One program per data folder. The session bus hands a second start over to the running program
// only when both reach the same bus; a start without one (or on another) would otherwise run a
// second program on the same files. So the first start also holds a lock on its data folder and
// listens on a local socket beside it, and a start that finds the lock taken hands its arguments
// over there and ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mirvane_lib::shell {

enum class InstanceClaim {
    first,        // this start holds the data folder; it runs the program
    handed_over,  // the running program took this start's arguments
    refused,      // another program holds the data folder but took nothing
    too_big,      // another program holds the data folder, and the arguments are more than a hand-over carries
    unusable_lock,  // the data folder's lock file cannot be used (a link or a folder stands there, or it
                    // cannot be opened): whether a program holds the folder cannot be told
};

// What one hand-over may carry: this many arguments, written as one line of JSON of at most this
// many bytes (its newline included).
inline constexpr std::size_t kMostHandedArguments = 4096;
inline constexpr std::size_t kMostHandedBytes = 256 * 1024;

// Takes the data folder's lock, or else hands `args` to the program that holds it (waiting for one
// that is still starting, or for the lock of one that is ending). Arguments past the limits above,
// and a hand-over the holder refuses, end the wait at once. A folder that can keep no lock (its
// file system keeps none, or is read-only without the lock file) counts as held, with a line in
// the log; a lock file that cannot be used is said in the log and answers unusable_lock. Blocking;
// call before any window is made.
InstanceClaim claim_data_folder(const std::string& data_dir, const std::vector<std::string>& args);

// Once the program holds the data folder: answers later starts on the main loop, handing each
// start's arguments to `on_arguments` there. Only starts of the same user are heard; each may
// send at most the limits above (more is refused with an answer that says so) and is dropped when
// it takes longer than a few seconds. A socket file left by a holder that was killed is replaced.
void listen_for_later_starts(const std::string& data_dir, std::function<void(std::vector<std::string>)> on_arguments);

// Once the program has begun to end (its window gone, its loop ending): later starts are no longer
// taken but wait for the lock, so that nothing is handed over to a program that is going away.
void stop_listening_for_later_starts();

#ifdef MIRVANE_TEST_SEAMS
// Tests make the lock call fail with `error`, as on a file system that keeps no locks (0: lock).
void set_lock_error_for_tests(int error);
#endif

// Where the holder of a data folder listens: the socket file instance.socket in the data folder;
// when that path is too long for a socket's address, a socket file named after the folder in the
// user's runtime folder; when that too is unusable, an abstract name, given with its leading zero
// byte. The socket file is the owner's alone, and both ends check that the other is the same user.
std::string instance_socket_path(const std::string& data_dir);

}  // namespace mirvane_lib::shell
