/*
 * Opens a file by name, judges its type on the open descriptor, and either hands that descriptor
 * on with its owner or closes it and reports why.
 */
#include "media/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirvane_lib::media {

RegularFile::~RegularFile() {
    // A moved-from object holds -1, so the descriptor is closed once, by its last owner.
    if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile, std::error_code> open_regular(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    struct stat st {};
    std::error_code refused;
    if (::fstat(fd, &st) != 0)
        refused = std::error_code(errno, std::generic_category());
    else if (S_ISDIR(st.st_mode))
        refused = std::make_error_code(std::errc::is_a_directory);
    else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        refused = std::make_error_code(std::errc::invalid_seek);
    else if (!S_ISREG(st.st_mode))
        refused = std::make_error_code(std::errc::invalid_argument);
    // No RegularFile owns the descriptor yet, so a refusal has to close it here.
    if (refused) {
        ::close(fd);
        return refused;
    }
    // Non-blocking mode changes nothing for a regular file's reads: the descriptor is kept as it is.
    return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

bool refused_as_not_regular(const std::error_code& error) {
    // These three conditions must stay in step with the codes open_regular assigns by file type.
    return error == std::errc::is_a_directory || error == std::errc::invalid_seek ||
           error == std::errc::invalid_argument;
}

Result<void> check_regular(const std::string& path) {
    // The file is closed again on return; only the verdict reaches the caller.
    auto opened = open_regular(path);
    if (!opened) return io_error(opened.error());
    return {};
}

}  // namespace mirvane_lib::media
