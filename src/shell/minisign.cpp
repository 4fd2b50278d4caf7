/*
 * Decodes a key file and a signature file, checks their layout and key id, then verifies Ed25519
 * signatures. read_signature does the parsing for both public functions and fills a Checked, whose
 * contents are unproven until verified. minisign_verify checks the file's signature and then the
 * comment's; minisign_trusted_comment checks the comment's alone, as it has no file. The first
 * failure found is returned as text.
 */
#include "shell/minisign.hpp"

#include <array>
#include <cstring>

#include <sodium.h>

namespace mirvane_lib::shell {

namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Upper bound for the decoded size: four characters give at most three bytes, and the extra 3
    // covers a short last group. A 56-character key line gets 45 bytes and uses 42, to which
    // resize then trims it.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    // Spaces, tabs and line breaks are skipped; with no end pointer given, sodium fails on any
    // other leftover character.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// Splits at newlines and drops a carriage return before them. Empty lines in the middle are kept,
// since read_signature picks lines by position; a final newline adds no extra line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

constexpr std::size_t kKeyIdBytes = 8;

// A signature file read against a public key, nothing checked yet but the key id.
struct Checked {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    bool prehashed = false;
    std::string trusted;
};

Result<Checked, std::string> read_signature(std::string_view public_key_b64, std::string_view signature_b64) {
    if (sodium_init() < 0) return std::string("the signature library could not start");

    auto key_file = from_base64(public_key_b64);
    if (!key_file) return std::string("the public key is not base64");
    auto key_lines = lines_of(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
    if (key_lines.size() < 2) return std::string("the public key is malformed");
    auto key = from_base64(key_lines[1]);
    // Two algorithm bytes, eight of key id and 32 of key: 42 in all.
    if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd')
        return std::string("the public key is malformed");

    auto sig_file = from_base64(signature_b64);
    if (!sig_file) return std::string("the signature is not base64");
    auto sig_lines = lines_of(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
    if (sig_lines.size() < 4) return std::string("the signature is malformed");
    auto sig = from_base64(sig_lines[1]);
    // Here 2 + 8 + 64 = 74 bytes; the algorithm bytes are judged further down, after the key id.
    if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::string("the signature is malformed");
    const std::string trusted_prefix = "trusted comment: ";
    if (sig_lines[2].rfind(trusted_prefix, 0) != 0) return std::string("the signature is malformed");
    auto global = from_base64(sig_lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return std::string("the signature is malformed");

    // Comparing ids only gives a clearer message for a mismatched key; the proof lies in the
    // signature checks.
    if (std::memcmp(sig->data() + 2, key->data() + 2, kKeyIdBytes) != 0)
        return std::string("the signature was made with another key");
    Checked out;
    std::memcpy(out.pk.data(), key->data() + 2 + kKeyIdBytes, out.pk.size());
    std::memcpy(out.signature.data(), sig->data() + 2 + kKeyIdBytes, out.signature.size());
    // The comment's signature covers the text without this prefix, so it is cut off before
    // check_comment runs.
    out.trusted = sig_lines[2].substr(trusted_prefix.size());

    out.prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!out.prehashed && !legacy) return std::string("the signature uses an unknown algorithm");
    std::memcpy(out.global.data(), global->data(), out.global.size());
    return out;
}

// The trusted comment is signed together with the file's signature.
std::optional<std::string> check_comment(const Checked& checked) {
    // The signed message is the 64 raw signature bytes followed directly by the comment text: a
    // 10-byte comment makes 74 bytes. A change to either part fails the check, which ties the
    // comment to this one signature.
    std::vector<std::uint8_t> signed_comment(checked.signature.begin(), checked.signature.end());
    signed_comment.insert(signed_comment.end(), checked.trusted.begin(), checked.trusted.end());
    if (crypto_sign_verify_detached(checked.global.data(), signed_comment.data(), signed_comment.size(),
                                    checked.pk.data()) != 0)
        return "the trusted comment does not match its signature";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> minisign_verify(std::string_view public_key_b64, std::string_view signature_b64,
                                           const std::vector<std::uint8_t>& data) {
    auto checked = read_signature(public_key_b64, signature_b64);
    if (!checked.ok()) return checked.error();
    int bad = 0;
    if (checked->prehashed) {
        // The output length is an input to BLAKE2b, so the full 64 bytes are needed; a shorter
        // digest would not be a prefix of this one.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(checked->signature.data(), digest.data(), digest.size(), checked->pk.data());
    } else {
        bad = crypto_sign_verify_detached(checked->signature.data(), data.data(), data.size(), checked->pk.data());
    }
    if (bad != 0) return "the file does not match its signature";
    return check_comment(*checked);
}

Result<TrustedComment, std::string> minisign_trusted_comment(std::string_view public_key_b64,
                                                             std::string_view signature_b64) {
    auto checked = read_signature(public_key_b64, signature_b64);
    if (!checked.ok()) return std::move(checked).error();
    if (auto why = check_comment(*checked)) return std::move(*why);
    return TrustedComment{std::move(checked->trusted)};
}

}  // namespace mirvane_lib::shell
