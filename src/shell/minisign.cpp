#include "shell/minisign.hpp"

#include <array>
#include <cstring>

#include <sodium.h>

namespace mirvane_lib::shell {

namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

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

}  // namespace

std::optional<std::string> minisign_verify(std::string_view public_key_b64, std::string_view signature_b64,
                                           const std::vector<std::uint8_t>& data) {
    if (sodium_init() < 0) return "the signature library could not start";

    auto key_file = from_base64(public_key_b64);
    if (!key_file) return "the public key is not base64";
    auto key_lines = lines_of(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
    if (key_lines.size() < 2) return "the public key is malformed";
    auto key = from_base64(key_lines[1]);
    if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd')
        return "the public key is malformed";

    auto sig_file = from_base64(signature_b64);
    if (!sig_file) return "the signature is not base64";
    auto sig_lines = lines_of(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
    if (sig_lines.size() < 4) return "the signature is malformed";
    auto sig = from_base64(sig_lines[1]);
    if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return "the signature is malformed";
    const std::string trusted_prefix = "trusted comment: ";
    if (sig_lines[2].rfind(trusted_prefix, 0) != 0) return "the signature is malformed";
    std::string trusted = sig_lines[2].substr(trusted_prefix.size());
    auto global = from_base64(sig_lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return "the signature is malformed";

    if (std::memcmp(sig->data() + 2, key->data() + 2, kKeyIdBytes) != 0)
        return "the signature was made with another key";
    const std::uint8_t* pk = key->data() + 2 + kKeyIdBytes;
    const std::uint8_t* signature = sig->data() + 2 + kKeyIdBytes;

    bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return "the signature uses an unknown algorithm";
    int bad = 0;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(signature, digest.data(), digest.size(), pk);
    } else {
        bad = crypto_sign_verify_detached(signature, data.data(), data.size(), pk);
    }
    if (bad != 0) return "the file does not match its signature";

    // The trusted comment is signed together with the file's signature.
    std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk) != 0)
        return "the trusted comment does not match its signature";
    return std::nullopt;
}

}  // namespace mirvane_lib::shell
