// The file-access scope: which paths the page may name. Every path from outside passes the read or
// the write check before any file operation; nothing ever removes an allowed path.
#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"

namespace mirvane_lib {

struct Scope {
    mutable std::shared_mutex read_lock;
    std::unordered_set<std::string> read_set;
    mutable std::shared_mutex write_lock;
    std::unordered_set<std::string> write_set;
    mutable std::shared_mutex roots_lock;
    std::vector<std::string> roots;
    // Tells the shell's asset protocol about a newly readable file (may be empty).
    std::function<void(const std::string&)> on_allow_read;
};

// 1..4096 bytes, no NUL, absolute, no ".." component. Returns the text unchanged.
std::optional<std::string> parse_checked_path(std::string_view text);
Result<std::string> canonical_path(const std::string& path);
Result<std::string> canonical_write_path(const std::string& path);
Result<std::string> scope_allow_read(Scope& scope, const std::string& path);
Result<std::string> scope_allow_write(Scope& scope, const std::string& path);
bool under_allowed_root(const Scope& scope, const std::string& canonical);
Result<std::string> scope_check_read(const Scope& scope, std::string_view path_text);
Result<std::string> scope_check_write(const Scope& scope, std::string_view path_text);
// Whether a canonical path is one of the data folder's own files (settings, key-value stores,
// credentials, the control file, project versions) rather than media the user keeps there: inside
// the canonical data folder, only its `media` folder (downloads and stock), the projects folder
// that falls back to it (`Mirvane`) and its `fonts` (which the page loads) hold files that a
// child process may read or the media server may hand out.
bool is_private_data_path(std::string_view data_canonical, std::string_view canonical);
// The read check for a file that leaves through a child process or the media server: the scope's
// read check, then the data folder's own files refused as path_not_allowed. `data_canonical` is
// the canonical data folder (empty when it has none).
Result<std::string> scope_check_shared_read(const Scope& scope, std::string_view data_canonical,
                                            std::string_view path_text);
// Set-up only: appends a canonical folder to the roots.
void scope_add_root(Scope& scope, std::string canonical_folder);

}  // namespace mirvane_lib
