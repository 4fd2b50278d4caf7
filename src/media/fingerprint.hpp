// A media file's fingerprint: SHA-256 over its size and its first and last mebibyte, so that at
// most 2 MiB are read whatever the file's size. It names every cache of the media engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
}

namespace mirvane_lib::media {

class RegularFile;

struct Fingerprint {
    std::string hex;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
};

// Blocks while it reads: run it on the blocking pool. Only a regular file is read (see
// open_regular); file errors answer io_error of them, and a file that ends before the size it
// reported answers "unexpected end of file".
Result<Fingerprint> file_fingerprint(const std::string& path);
// The same for a file that is already open; its size is the one the open file reported.
Result<Fingerprint> fingerprint_of(const RegularFile& file);

// file_fingerprint on the runtime's blocking pool; nothing when that task ended without an answer.
asio::awaitable<std::optional<Result<Fingerprint>>> fingerprint_on_pool(Runtime& runtime, std::string path);
asio::awaitable<std::optional<Result<Fingerprint>>> fingerprint_on_pool(Runtime& runtime,
                                                                       std::shared_ptr<const RegularFile> file);
// file_fingerprint on the pool, with "interrupted" when that task failed.
asio::awaitable<Result<Fingerprint>> fingerprint_checked(Runtime& runtime, std::string path);

}  // namespace mirvane_lib::media
