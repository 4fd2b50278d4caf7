#include "media/fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <asio.hpp>
#include <openssl/evp.h>

#include "media/text.hpp"
#include "media/blocking.hpp"
#include "core/runtime.hpp"

namespace mirvane_lib::media {

namespace {

constexpr std::uint64_t kWindow = 1048576;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Reads exactly `n` bytes at `offset`; a file that got shorter is an error, never a short answer.
std::error_code read_exact(int fd, unsigned char* buf, std::size_t n, off_t offset) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (r == 0) return std::make_error_code(std::errc::io_error);
        done += static_cast<std::size_t>(r);
    }
    return {};
}

}  // namespace

Result<Fingerprint, std::error_code> file_fingerprint(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    auto size = static_cast<std::uint64_t>(st.st_size);

    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::make_error_code(std::errc::not_enough_memory);
    unsigned char size_bytes[8];
    for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(size >> (8 * i));
    EVP_DigestUpdate(ctx.get(), size_bytes, sizeof size_bytes);

    std::size_t n = static_cast<std::size_t>(size < kWindow ? size : kWindow);
    std::vector<unsigned char> buf(n);
    if (n > 0) {
        if (auto ec = read_exact(fd, buf.data(), n, 0)) return ec;
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
        off_t tail = static_cast<off_t>(size > kWindow ? size - kWindow : 0);
        if (auto ec = read_exact(fd, buf.data(), n, tail)) return ec;
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return Fingerprint{.hex = to_hex(digest, len), .size = size};
}

asio::awaitable<std::optional<Result<Fingerprint, std::error_code>>> fingerprint_on_pool(Runtime& runtime,
                                                                                        std::string path) {
    auto job = [path] { return file_fingerprint(path); };
    co_return co_await on_pool(runtime, job);
}

asio::awaitable<Result<Fingerprint>> fingerprint_checked(Runtime& runtime, std::string path) {
    auto fp = co_await fingerprint_on_pool(runtime, std::move(path));
    if (!fp) co_return AppError::io("interrupted");
    if (!*fp) co_return io_error(fp->error());
    co_return std::move(*fp).value();
}

}  // namespace mirvane_lib::media
