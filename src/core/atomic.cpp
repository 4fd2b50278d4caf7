#include "core/atomic.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"

namespace mirvane_lib {

namespace {

// The parent folder text of an absolute or relative path; empty for the root or a bare name.
bool split_parent(const std::string& path, std::string& folder, std::string& name) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        // Built, not assigned from the literal: g++ 12 at -O2 warns (-Wrestrict) about a string
        // assigned a one-character literal, for an overlap that cannot happen (GCC bug 105329).
        folder = std::string(1, '.');
        name = trimmed;
    } else {
        folder = slash == 0 ? "/" : trimmed.substr(0, slash);
        name = trimmed.substr(slash + 1);
    }
    return !name.empty() && name != "/" && name != "." && name != "..";
}

void fill_random(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // the kernel's random source is part of the platform we run on
        }
        done += static_cast<std::size_t>(got);
    }
}

// Whether the open file is still the one the name in `dir` (AT_FDCWD for a whole path) names.
bool still_named(int fd, int dir, const char* name) {
    struct stat open_one {}, named {};
    if (::fstat(fd, &open_one) != 0 || ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

#ifdef MIRVANE_TEST_SEAMS
std::mutex temporary_hook_lock;  // "temporary hook lock": one look-up or update of the hook below
std::function<void(const std::string&)> temporary_made_hook_for_tests;

void temporary_made(const std::string& temp) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard hold(temporary_hook_lock);
        hook = temporary_made_hook_for_tests;
    }
    if (hook) hook(temp);
}
#endif

// Creates a fresh temporary sibling of `target` and holds its lock for as long as `fd` stays open,
// so that the sweep of another write leaves it alone. A sweep that took the lock between the
// creation and this lock has removed the name; a fresh name is made then.
Result<int> open_locked_temporary(const std::string& target, mode_t mode, std::string& temp) {
    int last_error = EEXIST;
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp = temporary_sibling(target);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return io_error(errno);
        }
#ifdef MIRVANE_TEST_SEAMS
        temporary_made(temp);
#endif
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            last_error = errno;
            // On a file system without locks the write goes on unlocked, as a sweep there cannot
            // take a lock either and so removes nothing.
            if (last_error != EWOULDBLOCK && last_error != EINTR) return fd;
            // Taken by a sweep, which removes the name.
            ::close(fd);
            continue;
        }
        if (still_named(fd, AT_FDCWD, temp.c_str())) return fd;
        ::close(fd);
        last_error = ENOENT;
    }
    return io_error(last_error);
}

bool is_hex_lower(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// At most this many names of one folder are looked at by a sweep.
constexpr std::size_t kMaxSweptNames = 100'000;

// The target's name in a name that temporary_sibling makes ("." + name + "." + 32 hex digits +
// ".tmp"); nothing for any other name.
std::optional<std::string_view> temporary_target_of(std::string_view file) {
    constexpr std::size_t tail = 1 + 32 + 4;
    if (file.size() < 1 + 1 + tail || file.front() != '.' || !file.ends_with(".tmp")) return std::nullopt;
    std::string_view digits = file.substr(file.size() - 4 - 32, 32);
    if (file[file.size() - tail] != '.' || !is_hex_lower(digits)) return std::nullopt;
    return file.substr(1, file.size() - 1 - tail);
}

// The names in `dir` that temporary_sibling makes (for `target_name`, or any target when empty).
std::vector<std::string> temporary_names_in(DIR* listing, std::string_view target_name) {
    std::vector<std::string> found;
    std::size_t seen = 0;
    while (dirent* entry = ::readdir(listing)) {
        if (++seen > kMaxSweptNames) break;
        if (is_temporary_sibling_name(entry->d_name, target_name)) found.emplace_back(entry->d_name);
    }
    return found;
}

// Removes those of `names` in the folder `dir` that a write killed half-way left: regular files of
// this user whose lock no living write holds. Answers how many were removed.
std::size_t remove_unheld(int dir, const std::vector<std::string>& names) {
    std::size_t removed = 0;
    const uid_t me = ::geteuid();
    for (const auto& name : names) {
        // Non-blocking and no links followed: a FIFO or a link of that name is never waited on or
        // followed, and is left alone below.
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1;
        // The lock is free only once the write that made the file has ended without renaming it.
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, dir, name.c_str()) &&
            ::unlinkat(dir, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

// Listing a folder on every write made a batch of N writes into one folder (a folder of
// thumbnails) cost N listings of up to N names. What a killed write leaves is there before this
// process starts, so one listing per folder and process finds it all: the first write into a
// folder lists it once, keeps the temporaries it found by the name of their target, and each
// write of a target removes those of its own, as a sweep at that moment would. Only a target's own
// write removes its temporaries, because other code may write temporaries of that shape for
// targets of its own without holding their lock. A temporary a kill leaves while this process
// runs waits for the next process to write its target.
struct FolderLeftovers {
    std::unordered_map<std::string, std::vector<std::string>> by_target;
};

// Past this many folders the record is dropped and built again as writes come: a folder listed
// twice costs a second listing, never a file.
constexpr std::size_t kMaxListedFolders = 4096;

std::mutex leftovers_lock;  // "leftovers lock": one look-up or update of `leftovers_by_folder`
std::unordered_map<std::string, FolderLeftovers> leftovers_by_folder;

// The temporaries of `name` in `folder` that this process has not yet tried to remove, listing
// the folder when this process has not listed it before. Never called with the lock held.
std::vector<std::string> take_leftovers(const std::string& folder, const std::string& name) {
    {
        std::lock_guard hold(leftovers_lock);
        auto listed = leftovers_by_folder.find(folder);
        if (listed != leftovers_by_folder.end()) {
            auto own = listed->second.by_target.find(name);
            if (own == listed->second.by_target.end()) return {};
            auto names = std::move(own->second);
            listed->second.by_target.erase(own);
            return names;
        }
    }
    // Listed without the lock held: two first writes into one folder may both list it, and the
    // record of the first to finish is kept.
    FolderLeftovers found;
    if (DIR* listing = ::opendir(folder.c_str())) {
        for (auto& file : temporary_names_in(listing, {})) {
            std::string target(*temporary_target_of(file));
            found.by_target[target].push_back(std::move(file));
        }
        ::closedir(listing);
    }
    std::vector<std::string> own;
    if (auto it = found.by_target.find(name); it != found.by_target.end()) {
        own = std::move(it->second);
        found.by_target.erase(it);
    }
    std::lock_guard hold(leftovers_lock);
    if (leftovers_by_folder.size() >= kMaxListedFolders) leftovers_by_folder.clear();
    leftovers_by_folder.try_emplace(folder, std::move(found));
    return own;
}

}  // namespace

bool is_temporary_sibling_name(std::string_view file, std::string_view target_name) {
    auto name = temporary_target_of(file);
    return name && (target_name.empty() || *name == target_name);
}

#ifdef MIRVANE_TEST_SEAMS
void set_temporary_made_hook_for_tests(std::function<void(const std::string&)> hook) {
    std::lock_guard hold(temporary_hook_lock);
    temporary_made_hook_for_tests = std::move(hook);
}
#endif

std::size_t remove_stale_temporaries(const std::string& folder, std::string_view target_name) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        ::close(dir);
        return 0;
    }
    std::size_t removed = remove_unheld(dir, temporary_names_in(listing, target_name));
    ::closedir(listing);
    return removed;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::string random_uuid_hex() {
    std::uint8_t b[16];
    fill_random(b, sizeof b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return hex_lower(std::span<const std::uint8_t>(b, sizeof b));
}

std::string temporary_sibling(const std::string& target) {
    std::string folder, name;
    split_parent(target, folder, name);
    std::string out = folder == "/" ? "/" : folder + "/";
    out += '.';
    out += name;
    out += '.';
    out += random_uuid_hex();
    out += ".tmp";
    return out;
}

Result<void> create_folders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return io_error(ec);
    return {};
}

Result<void> write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string folder, name;
    if (!split_parent(path, folder, name) || path == "/") return AppError::path_not_allowed();
    TRY(create_folders(folder));

    // What an earlier process's write of this target left when it was killed goes first, so that
    // kills never leave more than one behind.
    if (auto leftovers = take_leftovers(folder, name); !leftovers.empty()) {
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            remove_unheld(dir, leftovers);
            ::close(dir);
        }
    }
    std::string temp;
    int fd = TRY(open_locked_temporary(path, mode, temp));

    auto fail = [&](int error) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return io_error(error);
    };
    // The temporary name is fresh, so the mode given to open applies; an owner-only file must
    // never be readable by others, even for a moment, so set it once more in case the name
    // existed.
    if (mode != 0666 && ::fchmod(fd, mode) != 0) return fail(errno);

    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return fail(ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    if (::close(fd) != 0) {
        fd = -1;
        // The data was synced before the rename; a late close error changes nothing on disk.
    }
    fd = -1;

    // The file now holds the new content, so from here on the write has succeeded whatever else
    // happens. The folder is synced too, so that the rename itself survives a power cut; when that
    // is impossible the caller is still told the truth (written) and the log says why the rename
    // may not be durable yet. Some file systems cannot sync a folder at all; that is not worth a line.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        log_line("could not open " + folder + " to sync it after writing " + name + ": " + std::strerror(errno));
        return {};
    }
    int rc = ::fsync(dir);
    int sync_error = errno;
    ::close(dir);
    if (rc != 0 && sync_error != EINVAL && sync_error != EROFS)
        log_line("could not sync " + folder + " after writing " + name + ": " + std::strerror(sync_error));
    return {};
}

}  // namespace mirvane_lib
