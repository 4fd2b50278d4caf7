// File helpers of the service's data folder: private folders and atomic replacement.
#pragma once

#include <string>

namespace service {

// Creates the folder (and parents) readable by the owner only; false when it cannot.
bool make_private_dir(const std::string& path);
// Writes `bytes` to a hidden temporary sibling with mode 0600, flushes it to the disk and renames
// it over `path`, then flushes the folder, so a crash leaves either the old or the new content.
bool write_file_atomic(const std::string& path, const std::string& bytes);
bool fsync_dir(const std::string& dir);
// The rest of `fd` to the disk and closed; false on any failure (the descriptor is closed anyway).
bool sync_and_close(int fd);

}  // namespace service
