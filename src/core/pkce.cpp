// getrandom(2) rather than OpenSSL's generator: it needs no seeding and cannot be forked into
// repeating itself.
#include "core/pkce.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/sha.h>
#include <sys/random.h>

#include "core/base64url.hpp"

namespace mirvane_lib {

std::string random_url_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::getrandom(raw.data() + done, bytes - done, 0);
        // A signal can interrupt the wait before any byte arrives; the same request is simply made
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fputs("system randomness\n", stderr);
            std::abort();
        }
        // The call may fill less than was asked for, so the next round continues after the bytes
        // already written.
        done += static_cast<std::size_t>(n);
    }
    return base64url_encode(raw);
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // The digest is raw bytes that may contain zeros, so its length is passed explicitly; 32 bytes
    // encode to 43 characters.
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool constant_time_eq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differences are gathered over the whole length instead of returning at the first; only
    // unequal sizes answer early.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

}  // namespace mirvane_lib
