#include "media/lut.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <asio.hpp>

#include "media/blocking.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

bool is_cube_name(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 4) return false;
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "cube";
}

namespace {

struct LutRead {
    std::optional<AppError> error;
    std::string bytes;
};

LutRead read_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {io_error(errno), {}};
    if (static_cast<std::uint64_t>(st.st_size) > kMaxLutBytes) return {AppError::invalid("That LUT is too big."), {}};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {io_error(errno), {}};
    LutRead out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return {io_error(e), {}};
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
        // A file that grew past the limit after the size check is refused the same way.
        if (out.bytes.size() > kMaxLutBytes) {
            ::close(fd);
            return {AppError::invalid("That LUT is too big."), {}};
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

asio::awaitable<Result<std::string>> read_lut(Runtime& runtime, const AppState& state, std::string path) {
    auto canonical = CO_TRY(scope_check_read(state.scope, path));
    if (!is_cube_name(canonical)) co_return AppError::invalid("That isn't a .cube LUT.");
    auto job = [canonical] { return read_file(canonical); };
    auto r = co_await on_pool(runtime, job);
    if (!r) co_return AppError::io("interrupted");
    if (r->error) co_return *r->error;
    co_return utf8_lossy(r->bytes);
}

}  // namespace mirvane_lib::media
