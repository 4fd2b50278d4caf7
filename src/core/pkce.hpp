// Random URL-safe texts and the PKCE S256 challenge, for the browser sign-in and for connecting
// social accounts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirvane_lib {

// Whether two secret texts are equal, in a time that does not depend on where they differ.
bool constant_time_eq(std::string_view a, std::string_view b);

// `bytes` bytes from the system's random source as base64url without padding. A random source that
// fails is a broken invariant: the process stops.
std::string random_url_token(std::size_t bytes);

// base64url (no padding) of the SHA-256 digest of the verifier's bytes.
std::string pkce_challenge(std::string_view verifier);

}  // namespace mirvane_lib
