// The SHA-256 of bytes as lower-case hexadecimal, shared by the upload stand-ins that check what
// they assembled.
#pragma once

#include <string>

#include <openssl/sha.h>

namespace test_support::platforms {

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace test_support::platforms
