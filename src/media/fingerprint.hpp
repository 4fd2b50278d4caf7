// A media file's fingerprint: SHA-256 over its size and its first and last mebibyte, so that at
// most 2 MiB are read whatever the file's size. It names every cache of the media engine.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include <optional>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace mirvane_lib {
class Runtime;
}

namespace mirvane_lib::media {

struct Fingerprint {
    std::string hex;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
};

// Blocks while it reads: run it on the blocking pool. Failures are operating-system errors.
Result<Fingerprint, std::error_code> file_fingerprint(const std::string& path);

// file_fingerprint on the runtime's blocking pool; nothing when that task ended without an answer.
asio::awaitable<std::optional<Result<Fingerprint, std::error_code>>> fingerprint_on_pool(Runtime& runtime,
                                                                                        std::string path);
// The same, as the error records the commands answer ("interrupted" when the task failed).
asio::awaitable<Result<Fingerprint>> fingerprint_checked(Runtime& runtime, std::string path);

}  // namespace mirvane_lib::media
