// Random tokens, encodings, digests and password hashing.
#include "core/crypto.hpp"

#include <array>
#include <cstdlib>
#include <cstdio>
#include <semaphore>

#include <sodium.h>

namespace service {

namespace {
// A character's position is its six-bit value, so the order here must agree with the ranges in
// `decode_char`.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for every character outside the alphabet, '=' included, so padded text does not decode.
int decode_char(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Taken for the length of each hash, so that no more than kPasswordHashesAtOnce hold their memory.
std::counting_semaphore<kPasswordHashesAtOnce>& hash_slots() {
    static std::counting_semaphore<kPasswordHashesAtOnce> slots(kPasswordHashesAtOnce);
    return slots;
}

// Blocks until a slot is free and gives it back on every way out of the scope. A copy would
// release a slot it never acquired, hence the deleted copies.
struct HashSlot {
    HashSlot() { hash_slots().acquire(); }
    ~HashSlot() { hash_slots().release(); }
    HashSlot(const HashSlot&) = delete;
    HashSlot& operator=(const HashSlot&) = delete;
};

// Made on first use rather than at start-up, which it would slow by a tenth of a second or more.
const std::string& dummy_hash() {
    static const std::string hash = hash_password("a password nobody has");
    return hash;
}
}  // namespace

void crypto_init() {
    // A negative result is the only failure: libsodium returns 1 when it is already initialised,
    // so a repeated call does no harm.
    if (sodium_init() < 0) {
        std::fputs("mirvane-service: libsodium could not start\n", stderr);
        std::abort();
    }
}

// The program has the same encoder in src/core/base64url.cpp. The service shares no code with the
// program on purpose (either side can be built and changed alone), so a fix to one belongs in both.
std::string base64url(std::string_view bytes) {
    std::string out;
    // The unpadded length rounded up: 1 byte makes 2 characters, 2 make 3, 3 make 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Without the cast a byte of 0x80 or more could be sign-extended and spill ones over its
    // neighbours' bits.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One character left over after whole groups of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = decode_char(c);
        if (v < 0) return std::nullopt;
        // Bits already written out are not cleared; they shift off the top of the unsigned value,
        // and only the lowest `bits` still count.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // The unused low bits must be zero, so each byte string has a single accepted spelling: "QQ"
    // decodes to "A", while "QR" is refused.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// `bytes` counts the random bytes, not the characters returned: 16 give 22.
std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return base64url(raw);
}

std::string sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool constant_time_eq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char acc = 0;
    // Differences are gathered without stopping at the first, so the time taken does not tell how
    // much of a guess matched.
    for (std::size_t i = 0; i < a.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
    return acc == 0;
}

std::string hash_password(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    HashSlot slot;
    // Fails mostly for want of memory. The empty string tells the caller, which `create_user`
    // answers with 503.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool check_password(const std::string& stored, std::string_view password) {
    HashSlot slot;
    // The salt and cost settings are read from `stored` itself, so hashes made with other settings
    // still verify.
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

void waste_password_check(std::string_view password) {
    // Fetched before `check_password` takes its slot: the first call hashes too, and needs a slot
    // of its own.
    const std::string& dummy = dummy_hash();
    (void)check_password(dummy, password);
}

}  // namespace service
