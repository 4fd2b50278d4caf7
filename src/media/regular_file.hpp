// Media files opened for reading only when they are regular files. A FIFO or a device in an
// allowed folder would otherwise block a reader, or a child process that opens it by name, for
// ever; the check is made on the opened descriptor, so it describes the very file that is read.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "core/error.hpp"

namespace mirvane_lib::media {

// An open regular file and its size as the open file reported it. Closed when destroyed.
class RegularFile {
public:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    ~RegularFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

// Opens without waiting (a FIFO without a writer does not block the open) and refuses anything
// but a regular file: a folder with EISDIR, a FIFO or character device with ESPIPE (it cannot be
// read at an offset, as every reader here does), anything else with EINVAL.
Result<RegularFile, std::error_code> open_regular(const std::string& path);
// True for the three refusals above, as against a file that could not be opened at all.
bool refused_as_not_regular(const std::error_code& error);

// open_regular as the error record the commands answer (io_error of the failure).
Result<void> check_regular(const std::string& path);

}  // namespace mirvane_lib::media
