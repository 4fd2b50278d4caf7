// Checking a downloaded update against the release signing key: Minisign signatures, Ed25519 over
// the file (legacy "Ed") or over its BLAKE2b-512 digest (pre-hashed "ED"), plus the signature over
// the trusted comment. A package that fails any check is never installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace mirvane_lib::shell {

// `public_key_b64`: the base64 text of a Minisign public-key file (comment line and key line), as
// the build configures it. `signature_b64`: the base64 text of a Minisign signature file, as the
// release description carries it. Nullopt when the signature is good, else why it is not.
std::optional<std::string> minisign_verify(std::string_view public_key_b64, std::string_view signature_b64,
                                           const std::vector<std::uint8_t>& data);

// The trusted comment of a signature file whose signature over it checks against the key. The
// comment is signed together with the file's signature, so it can be believed before the file
// itself is at hand; whether the file matches is still minisign_verify's to say.
struct TrustedComment {
    std::string text;
};
Result<TrustedComment, std::string> minisign_trusted_comment(std::string_view public_key_b64,
                                                             std::string_view signature_b64);

}  // namespace mirvane_lib::shell
