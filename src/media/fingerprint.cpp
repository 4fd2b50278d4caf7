/*
 * Hashes a file's length together with a window from its start and one from its end. The path
 * overload opens the file and hands it to the one that does the reading, and the coroutine
 * wrappers move that blocking work to the runtime's pool. Failures travel back as values: file
 * errors inside the result, a lost task as an empty optional that fingerprint_checked turns into
 * an error.
 */
#include "media/fingerprint.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <asio.hpp>
#include <openssl/evp.h>

#include "media/blocking.hpp"
#include "media/regular_file.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"

namespace mirvane_lib::media {

namespace {

constexpr std::uint64_t kWindow = 1048576;

// Reads exactly `n` bytes at `offset`; a file that got shorter is an early end of file, never a
// short answer.
std::optional<AppError> read_exact(int fd, unsigned char* buf, std::size_t n, off_t offset) {
    // pread may deliver less than asked or be interrupted by a signal, so the loop goes on from
    // `done` until the window is full. It leaves the descriptor's own position untouched.
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        if (r == 0) return unexpected_eof_error();
        done += static_cast<std::size_t>(r);
    }
    return std::nullopt;
}

}  // namespace

Result<Fingerprint> fingerprint_of(const RegularFile& file) {
    const std::uint64_t size = file.size();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return io_error(ENOMEM);
    unsigned char size_bytes[8];
    // Lowest byte first whatever the machine's byte order: a size of 258 is hashed as 2, 1 and six
    // zeros.
    for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(size >> (8 * i));
    EVP_DigestUpdate(ctx.get(), size_bytes, sizeof size_bytes);

    std::size_t n = static_cast<std::size_t>(size < kWindow ? size : kWindow);
    std::vector<unsigned char> buf(n);
    if (n > 0) {
        if (auto error = read_exact(file.fd(), buf.data(), n, 0)) return std::move(*error);
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
        // For 1.5 MiB the tail starts at 524288, so the windows overlap by half a mebibyte. A file
        // of at most 1 MiB is hashed twice in full, and an empty one by its size alone. Changing
        // this would change the name of every existing cache entry.
        off_t tail = static_cast<off_t>(size > kWindow ? size - kWindow : 0);
        if (auto error = read_exact(file.fd(), buf.data(), n, tail)) return std::move(*error);
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return Fingerprint{.hex = to_hex(digest, len), .size = size};
}

Result<Fingerprint> file_fingerprint(const std::string& path) {
    auto file = open_regular(path);
    if (!file) return io_error(file.error());
    return fingerprint_of(file.value());
}

asio::awaitable<std::optional<Result<Fingerprint>>> fingerprint_on_pool(Runtime& runtime, std::string path) {
    auto job = [path] { return file_fingerprint(path); };
    co_return co_await on_pool(runtime, job);
}

asio::awaitable<std::optional<Result<Fingerprint>>> fingerprint_on_pool(Runtime& runtime,
                                                                       std::shared_ptr<const RegularFile> file) {
    // The captured shared pointer keeps the file open until the pool has finished with it.
    auto job = [file] { return fingerprint_of(*file); };
    co_return co_await on_pool(runtime, job);
}

asio::awaitable<Result<Fingerprint>> fingerprint_checked(Runtime& runtime, std::string path) {
    auto fp = co_await fingerprint_on_pool(runtime, std::move(path));
    if (!fp) co_return AppError::io("interrupted");
    co_return std::move(*fp);
}

}  // namespace mirvane_lib::media
