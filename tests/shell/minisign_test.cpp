#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/minisign.hpp"

using namespace mirvane_lib::shell;

namespace {

std::string b64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}
std::string b64(const std::string& text) { return b64(std::vector<std::uint8_t>(text.begin(), text.end())); }

// A test signing key and the files Minisign would write for it.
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

    std::string sign(const std::vector<std::uint8_t>& data, bool prehashed, const std::string& comment = "timestamp:1") {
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
        return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
                   comment + "\n" + b64(std::vector<std::uint8_t>(global, global + sizeof global)) + "\n");
    }
};

}  // namespace

TEST(Minisign, APackageSignedWithTheKeyIsAcceptedAndOneChangedByteIsRefused) {
    TestKey key;
    std::vector<std::uint8_t> package(4096);
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<std::uint8_t>(i * 7);
    for (bool prehashed : {true, false}) {
        std::string sig = key.sign(package, prehashed);
        EXPECT_EQ(minisign_verify(key.public_key_config(), sig, package), std::nullopt) << prehashed;
        auto changed = package;
        changed[1234] ^= 1;
        EXPECT_EQ(minisign_verify(key.public_key_config(), sig, changed), "the file does not match its signature")
            << prehashed;
    }
}

TEST(Minisign, OtherKeysCommentsAndDamageAreRefused) {
    TestKey key;
    TestKey other;
    std::vector<std::uint8_t> package{'p', 'k', 'g'};
    std::string sig = key.sign(package, true);

    // Same id, different key: the signature does not check.
    other.id = key.id;
    EXPECT_EQ(minisign_verify(other.public_key_config(), sig, package), "the file does not match its signature");
    // Different id.
    TestKey third;
    third.id = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(minisign_verify(third.public_key_config(), sig, package), "the signature was made with another key");

    // A trusted comment changed after signing.
    std::string sig_text;
    {
        std::vector<std::uint8_t> raw(sig.size());
        std::size_t len = 0;
        ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), sig.data(), sig.size(), nullptr, &len, nullptr,
                                    sodium_base64_VARIANT_ORIGINAL), 0);
        sig_text.assign(raw.begin(), raw.begin() + static_cast<long>(len));
    }
    auto at = sig_text.find("timestamp:1");
    ASSERT_NE(at, std::string::npos);
    sig_text.replace(at, 11, "timestamp:2");
    EXPECT_EQ(minisign_verify(key.public_key_config(), b64(sig_text), package),
              "the trusted comment does not match its signature");

    EXPECT_NE(minisign_verify(key.public_key_config(), "not base64!", package), std::nullopt);
    EXPECT_NE(minisign_verify("", sig, package), std::nullopt);
    EXPECT_NE(minisign_verify(key.public_key_config(), b64("untrusted comment: x\n"), package), std::nullopt);
}
