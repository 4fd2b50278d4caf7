/*
 * Checks, repairs, trims, splits and cuts UTF-8 text, and converts between numbers or bytes and
 * text. The Unicode functions walk their input with one strict decoder, which answers length 0 for
 * a broken sequence; the caller then decides how far to step so that the walk goes on. Trimming,
 * splitting and cutting answer views into the caller's bytes, which must outlive them. The parsers
 * accept a text only as a whole and answer nothing otherwise. No state is kept between calls.
 */
#include "media/text.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include <openssl/rand.h>

namespace mirvane_lib::media {

namespace {

// Decodes one scalar value at `i`; answers its length, or 0 when the sequence is not valid UTF-8.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t len;
    // The smallest value that needs this length, so that longer spellings can be refused: C0 80
    // decodes to 0, which is below 0x80.
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
        return 0;
    }
    // Must come before the loop, which reads the continuation bytes without checking bounds.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range (F4 90 80 80 gives 0x110000) and
    // surrogates (ED A0 80 gives 0xD800).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// How many bytes of a broken sequence one U+FFFD stands for (the maximal invalid prefix).
std::size_t broken_length(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (len == 1) return 1;
    // The lead byte always counts, so the answer is at least 1 and the caller moves on. E2 82
    // followed by 'A' answers 2, leaving the 'A' to be decoded; E0 80 answers 1, and the 80 is
    // then broken on its own.
    std::size_t k = 1;
    while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) {
        // Stop where no valid sequence could continue (overlong or surrogate starts).
        if (k == 1) {
            unsigned char n = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && n < 0xA0) || (c == 0xED && n > 0x9F) || (c == 0xF0 && n < 0x90) ||
                (c == 0xF4 && n > 0x8F) || c == 0xC0 || c == 0xC1 || c > 0xF4)
                break;
        }
        ++k;
    }
    return k;
}

// The Unicode white space characters; the zero width space U+200B is not among them.
bool is_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = decode_one(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = decode_one(bytes, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Measured only after decoding failed; one replacement character covers the whole
            // broken prefix.
            i += broken_length(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    char32_t cp;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t n = decode_one(text, start, cp);
        // The length is tested first because `cp` holds no usable value after a failed decode.
        if (n == 0 || !is_space(cp)) break;
        start += n;
    }
    // Scans forward, since characters vary in length, and moves `end` past each one that is not a
    // space. For " a b " `start` is 1 and `end` finishes at 4, giving "a b"; text of spaces alone
    // stays empty.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        std::size_t n = decode_one(text, i, cp);
        bool space = n != 0 && is_space(cp);
        // A broken byte counts as a one-byte character that is not a space, so it is kept.
        if (n == 0) n = 1;
        if (!space) end = i + n;
        i += n;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_ws(std::string_view text) {
    std::vector<std::string_view> out;
    char32_t cp;
    // The start of the open word, or npos between words; a run of spaces therefore yields no empty
    // words.
    std::size_t word = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = decode_one(text, i, cp);
        bool space = n != 0 && is_space(cp);
        if (n == 0) n = 1;
        if (space) {
            if (word != std::string_view::npos) out.push_back(text.substr(word, i - word));
            word = std::string_view::npos;
        } else if (word == std::string_view::npos) {
            word = i;
        }
        i += n;
    }
    // A word that reaches the end of the text has no space after it to close it.
    if (word != std::string_view::npos) out.push_back(text.substr(word));
    return out;
}

// Counts code points, not bytes, so a valid character is never cut in half; a broken byte counts
// as one.
std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    char32_t cp;
    while (n > 0 && i < text.size()) {
        std::size_t len = decode_one(text, i, cp);
        i += len == 0 ? 1 : len;
        --n;
    }
    return text.substr(0, i);
}

std::string_view trim_ascii(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The largest doubles have 309 digits before the point, so with sign and point there is room for
// 89 decimals whatever the value.
std::string fixed_decimals(double value, int decimals) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) std::abort();  // 400 bytes hold any double in fixed form
    return std::string(buf, r.ptr);
}

std::string shortest_float(float value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) std::abort();
    std::string out(buf, r.ptr);
    // Whole values come out without a point: 2 becomes "2.0", while 0.1 stays "0.1".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Also turns away a second sign, as in "++5", and surrounding spaces.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // A value past 64 bits, such as 18446744073709551616, fails here instead of wrapping.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Read the magnitude unsigned so that the most negative value fits.
    std::uint64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    if (negative) {
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        // Negating while unsigned avoids signed overflow: for -9223372036854775808 the magnitude
        // is 2^63, one more than the positive limit, and 0 - v is 2^63 again, which converts to
        // the minimum.
        return static_cast<std::int64_t>(0 - v);
    }
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::optional<double> parse_double(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes no leading plus but does take a minus, so "+-1" would otherwise be read
        // as -1.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing characters and out-of-range values fail; "inf" and "nan" are accepted by
    // from_chars, so the answer need not be finite.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string to_hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xAF becomes "af".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xF];
    }
    return out;
}

std::string random_uuid_hex() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no randomness means no safe names or tokens
    // Sets the version 4 and variant bits of a random UUID, leaving 122 random bits. In the 32
    // digits, written without dashes, the thirteenth is '4' and the seventeenth is one of 8, 9, a
    // or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return to_hex(b, sizeof b);
}

}  // namespace mirvane_lib::media
