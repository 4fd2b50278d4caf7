// Private folders and atomic writes under the service's data folder.
#include "core/files.hpp"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.hpp"

namespace service {

bool make_private_dir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return false;
    // create_directories obeys the umask and leaves an existing folder's mode alone, so the mode
    // is set afterwards, on the last folder of the path.
    return ::chmod(path.c_str(), 0700) == 0;
}

bool fsync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool sync_and_close(int fd) {
    bool ok = ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even when fsync failed.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool write_file_atomic(const std::string& path, const std::string& bytes) {
    std::filesystem::path target(path);
    std::string dir = target.parent_path().string();
    // The temporary file shares the target's folder because rename is atomic only within one file
    // system.
    std::string temp = dir + "/." + target.filename().string() + "." + hex(sha256(random_token(16))).substr(0, 32) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked: if 4 of 10 go out, the next round offers the 6
        // from offset 4.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!sync_and_close(fd) || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The new content is already in place here, so false means only that the rename may not
    // survive a crash.
    return fsync_dir(dir);
}

}  // namespace service
