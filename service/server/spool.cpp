// An upload's body between its arrival and its handler, kept in memory or an unnamed file.
#include "server/spool.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace web {

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

bool Spool::append(const char* data, std::size_t length) {
    if (length == 0) return true;
    size += length;
    // A body of exactly kMemoryBody bytes still stays in memory; the first piece to pass that
    // moves it all to a file, and later pieces, however small, follow it there.
    if (fd_ < 0 && memory_.size() + length <= kMemoryBody) {
        memory_.append(data, length);
        return true;
    }
    if (fd_ < 0) {
        // The file has no name in the directory, so closing the descriptor is enough to free its
        // space.
        fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        // What memory held goes first, so that the file has the body in order from offset 0.
        if (!write_all(memory_.data(), memory_.size())) return false;
        memory_ = std::string();
    }
    return write_all(data, length);
}

// False means that the receiver stopped or a read failed. An empty body in memory gives true
// without calling the receiver.
bool Spool::play(const ContentReceiver& receive) const {
    if (fd_ < 0) {
        for (std::size_t at = 0; at < memory_.size(); at += kPlayPiece)
            if (!receive(memory_.data() + at, std::min(kPlayPiece, memory_.size() - at))) return false;
        return true;
    }
    std::vector<char> piece(kPlayPiece);
    for (off_t at = 0;;) {
        // Reading at an explicit offset leaves the descriptor's own position alone, so each call
        // plays from the start.
        ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!receive(piece.data(), static_cast<std::size_t>(n))) return false;
        at += n;
    }
}

bool Spool::write_all(const char* data, std::size_t length) {
    while (length > 0) {
        // A write may take only part: of 100 bytes with 60 taken, the next turn writes the last
        // 40.
        ssize_t n = ::write(fd_, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace web
