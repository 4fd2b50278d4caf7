// Small cryptographic helpers: random tokens, base64url, SHA-256, constant-time comparison and
// password hashing with Argon2id.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// Must run once before any other helper here.
void crypto_init();

std::string base64url(std::string_view bytes);
// Refuses padding, characters outside the URL-safe alphabet and non-zero trailing bits.
std::optional<std::string> base64url_decode(std::string_view text);

// `bytes` random bytes from the system's source, as base64url without padding.
std::string random_token(std::size_t bytes);

std::string sha256(std::string_view bytes);
std::string hex(std::string_view bytes);
// Secrets (tokens, codes) are kept only as this digest, so a copy of the database grants nothing.
inline std::string secret_digest(std::string_view secret) { return hex(sha256(secret)); }

// The PKCE S256 transform: base64url(SHA-256(verifier)).
inline std::string pkce_s256(std::string_view verifier) { return base64url(sha256(verifier)); }

bool constant_time_eq(std::string_view a, std::string_view b);

// Password hashes made or checked at once, in the whole service: each takes 64 MiB for its tenth
// of a second, so this many bound what a crowd of sign-ins can make the service hold (128 MiB,
// beside what its connections take, below 256 MiB in all). A hash asked for beyond them waits for
// one to finish.
inline constexpr std::size_t kPasswordHashesAtOnce = 2;

// Argon2id in libsodium's self-describing string form. An empty answer means the hash could not be
// made (out of memory).
std::string hash_password(std::string_view password);
bool check_password(const std::string& stored, std::string_view password);
// Spends the same work as check_password, so an unknown address answers as slowly as a known one.
void waste_password_check(std::string_view password);

}  // namespace service
