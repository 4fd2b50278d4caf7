/*
 * Signs small packages with freshly made test keys and checks what verification says about them.
 * Acceptance is nullopt and a refusal is a text. The damage cases mostly change one thing at a
 * time (a package byte, the key, its id, the trusted comment), so each expected message is tied to
 * one cause.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/minisign.hpp"
#include "shell/signing_key.hpp"

using namespace mirvane_lib::shell;

using test_support::b64;
using test_support::TestKey;

TEST(Minisign, APackageSignedWithTheKeyIsAcceptedAndOneChangedByteIsRefused) {
    TestKey key;
    std::vector<std::uint8_t> package(4096);
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<std::uint8_t>(i * 7);
    for (bool prehashed : {true, false}) {
        std::string sig = key.sign(package, prehashed);
        EXPECT_EQ(minisign_verify(key.public_key_config(), sig, package), std::nullopt) << prehashed;
        auto changed = package;
        // Byte 1234 holds 1234 * 7 = 8638, cut to 190 in eight bits; the flip makes it 191. The
        // length stays 4096, so only content differs.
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
    // With equal ids the key lookup passes, so the refusal has to come from the signature check
    // itself.
    EXPECT_EQ(minisign_verify(other.public_key_config(), sig, package), "the file does not match its signature");
    // Different id.
    TestKey third;
    third.id = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(minisign_verify(third.public_key_config(), sig, package), "the signature was made with another key");

    // A trusted comment changed after signing.
    std::string sig_text;
    {
        // Base64 turns three bytes into four characters, so the encoded length is always enough
        // room for the decoded text.
        std::vector<std::uint8_t> raw(sig.size());
        std::size_t len = 0;
        ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), sig.data(), sig.size(), nullptr, &len, nullptr,
                                    sodium_base64_VARIANT_ORIGINAL), 0);
        sig_text.assign(raw.begin(), raw.begin() + static_cast<long>(len));
    }
    auto at = sig_text.find("timestamp:1");
    ASSERT_NE(at, std::string::npos);
    // Both texts are 11 characters, so the lines around them stay intact. The file's own signature
    // is untouched; only the one covering the comment can fail.
    sig_text.replace(at, 11, "timestamp:2");
    EXPECT_EQ(minisign_verify(key.public_key_config(), b64(sig_text), package),
              "the trusted comment does not match its signature");

    // The comment alone is checked the same way, without the file.
    EXPECT_EQ(minisign_trusted_comment(key.public_key_config(), b64(sig_text)).error(),
              "the trusted comment does not match its signature");
    EXPECT_EQ(minisign_trusted_comment(third.public_key_config(), sig).error(), "the signature was made with another key");
    EXPECT_EQ(minisign_trusted_comment(key.public_key_config(), sig)->text, "timestamp:1");

    // For malformed input any refusal will do; the wording is not compared.
    EXPECT_NE(minisign_verify(key.public_key_config(), "not base64!", package), std::nullopt);
    EXPECT_NE(minisign_verify("", sig, package), std::nullopt);
    EXPECT_NE(minisign_verify(key.public_key_config(), b64("untrusted comment: x\n"), package), std::nullopt);
}
