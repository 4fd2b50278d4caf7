/*
 * Reads a file into memory under a size cap and hands replacements to the atomic writer. A read
 * opens the path, checks the open descriptor rather than the path, then loops until end of file or
 * one byte past the cap, and closes the descriptor on each way out.
 */
#include "projects/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic.hpp"

namespace mirvane_lib::projects {

Result<void> replace_file(const std::string& path, std::string_view bytes) {
    return write_file_atomic(path, bytes);
}

Result<std::string> read_file_capped(const std::string& path, std::size_t limit) {
    // Non-blocking so that a FIFO named by a project path cannot hold the thread; only regular
    // files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return io_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return io_error(e);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size) < limit ? static_cast<std::size_t>(st.st_size) + 1 : limit + 1);
    char buf[65536];
    for (;;) {
        std::size_t want = sizeof buf;
        if (out.size() > limit) break;
        // The last request is trimmed so that out never passes limit + 1 bytes: with limit 10 and
        // 8 bytes held, want is 3.
        if (limit + 1 - out.size() < want) want = limit + 1 - out.size();
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it.
            int e = errno;
            ::close(fd);
            return io_error(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace mirvane_lib::projects
