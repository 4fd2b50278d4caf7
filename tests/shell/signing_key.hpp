// A release signing key made for one test, and the Minisign files it would write: the public-key
// file as the build configures it and signature files for packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

namespace test_support {

inline std::string b64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}
inline std::string b64(const std::string& text) { return b64(std::vector<std::uint8_t>(text.begin(), text.end())); }

struct TestKey {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
    std::vector<std::uint8_t> id{1, 2, 3, 4, 5, 6, 7, 8};

    TestKey() {
        EXPECT_EQ(sodium_init() >= 0, true);
        crypto_sign_keypair(pk, sk);
    }

    std::string public_key_config() const {
        std::vector<std::uint8_t> line{'E', 'd'};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), pk, pk + sizeof pk);
        return b64("untrusted comment: minisign public key 0807060504030201\n" + b64(line) + "\n");
    }

    // The text of the Minisign signature file for `data`.
    std::string signature_file(const std::vector<std::uint8_t>& data, bool prehashed,
                               const std::string& comment = "timestamp:1") const {
        std::uint8_t sig[crypto_sign_BYTES];
        if (prehashed) {
            std::uint8_t digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
        } else {
            crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
        }
        std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig, sig + sizeof sig);
        std::vector<std::uint8_t> global_msg(sig, sig + sizeof sig);
        global_msg.insert(global_msg.end(), comment.begin(), comment.end());
        std::uint8_t global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, global_msg.data(), global_msg.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
               comment + "\n" + b64(std::vector<std::uint8_t>(global, global + sizeof global)) + "\n";
    }

    // The signature as a release description carries it: the file's text in base64.
    std::string sign(const std::vector<std::uint8_t>& data, bool prehashed,
                     const std::string& comment = "timestamp:1") const {
        return b64(signature_file(data, prehashed, comment));
    }
};

}  // namespace test_support
