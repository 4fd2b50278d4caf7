// Atomic file writes (a hidden temporary sibling, synced, renamed over the target) and the
// lower-case hexadecimal text used to name cached files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error.hpp"

namespace mirvane_lib {

// Replaces `path` with `bytes` so that a reader sees the old or the new content, never a mixture.
// Creates missing parent folders (0777 before the umask). `mode` is the new file's permission
// bits before the umask; state files that hold secrets pass 0600. On failure the temporary file is
// removed and the target is left as it was; a write killed half-way leaves one temporary sibling
// at most, and the first write of the same target in a later process removes it (each process
// lists a folder for such leftovers once, at its first write there). Blocking.
Result<void> write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode = 0666);
inline Result<void> atomic_write(const std::string& path, std::string_view bytes, mode_t mode = 0666) {
    return write_file_atomic(path, bytes, mode);
}

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
    return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The 32 lower-case hexadecimal digits of a fresh random version-4 UUID.
std::string random_uuid_hex();

// "." + name + "." + 32 hex digits + ".tmp", in the target's folder.
std::string temporary_sibling(const std::string& target);

// Whether `file` is a name temporary_sibling makes: for the target named `target_name`, or for any
// target when `target_name` is empty.
bool is_temporary_sibling_name(std::string_view file, std::string_view target_name = {});

// Removes what a write killed half-way left in `folder`: the temporary siblings (of the target
// named `target_name`, or of any target when it is empty) that are regular files of this user and
// that no living write holds (each write holds a lock on its temporary until it is renamed). Other
// files, links and folders are never touched. Answers how many were removed. Blocking; never fails.
std::size_t remove_stale_temporaries(const std::string& folder, std::string_view target_name = {});

// Creates a folder and its missing parents (0777 before the umask).
Result<void> create_folders(const std::string& path);

#ifdef MIRVANE_TEST_SEAMS
// Tests run `hook` with a temporary's path each time a write has made it and not yet taken its
// lock, the one moment at which a sweep may still take it (empty: none).
void set_temporary_made_hook_for_tests(std::function<void(const std::string&)> hook);
#endif

}  // namespace mirvane_lib
