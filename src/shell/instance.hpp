// One program per data folder. The session bus hands a second start over to the running program
// only when both reach the same bus; a start without one (or on another) would otherwise run a
// second program on the same files. So the first start also holds a lock on its data folder and
// listens on a local socket named after it, and a start that finds the lock taken hands its
// arguments over there and ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mirvane_lib::shell {

enum class InstanceClaim {
    first,        // this start holds the data folder; it runs the program
    handed_over,  // the running program took this start's arguments
    refused,      // another program holds the data folder but took nothing
};

// Takes the data folder's lock, or else hands `args` to the program that holds it (waiting for one
// that is still starting, or for the lock of one that is ending). Blocking; call before any window
// is made.
InstanceClaim claim_data_folder(const std::string& data_dir, const std::vector<std::string>& args);

// Once the program holds the data folder: answers later starts on the main loop, handing each
// start's arguments to `on_arguments` there. Only starts of the same user are heard; each may
// send at most a fixed size of arguments and is dropped when it takes longer than a few seconds.
void listen_for_later_starts(const std::string& data_dir, std::function<void(std::vector<std::string>)> on_arguments);

// Once the program has begun to end (its window gone, its loop ending): later starts are no longer
// taken but wait for the lock, so that nothing is handed over to a program that is going away.
void stop_listening_for_later_starts();

// The socket's abstract name for a data folder (without the leading zero byte).
std::string instance_socket_name(const std::string& data_dir);

}  // namespace mirvane_lib::shell
