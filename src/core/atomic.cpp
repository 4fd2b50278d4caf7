#include "core/atomic.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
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

}  // namespace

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

    std::string temp = temporary_sibling(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return io_error(errno);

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
