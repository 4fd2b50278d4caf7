/*
 * Checks and cuts UTF-8 text and splits paths as plain text, without touching the file system. The
 * UTF-8 functions walk their input with sequence_at, whose sign tells a good sequence from a bad
 * one and whose magnitude tells how far to step, so checking, replacing and cutting agree on where
 * a character ends. The extension functions all rest on extension_of, so they share one rule for
 * the dot. A returned string_view points into the caller's text, which must outlive it.
 */
#include "core/path_text.hpp"

#include <chrono>

namespace mirvane_lib {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or the length of its longest valid prefix
// negated (at least -1) when it is ill-formed. The limits on the second byte are those that rule
// out overlong forms, surrogates and values past U+10FFFF.
long sequence_at(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // E0 9F BF would spell U+07FF in three bytes and ED A0 80 would be the surrogate U+D800,
        // so the second byte starts at A0 or stops at 9F.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // The k bytes before the cut are a valid prefix: E2 82 at the end of the input gives -2,
        // so one replacement stands for both.
        if (i + k >= s.size()) return -static_cast<long>(k);
        unsigned char b = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte stays out of the count, so the caller tries it as a new start: E2 28
        // gives -1 and the "(" survives.
        if (b < l || b > h) return -static_cast<long>(k);
    }
    return static_cast<long>(need + 1);
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        long n = sequence_at(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // An ill-formed sequence counts as one character and its bytes are copied unchanged.
    for (std::size_t kept = 0; i < text.size() && kept < count; ++kept) {
        long n = sequence_at(text, i);
        i += static_cast<std::size_t>(n < 0 ? -n : n);
    }
    return std::string(text.substr(0, i));
}

std::string_view final_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return path;
    return path.substr(slash + 1);
}

std::string_view parent_folder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Without this case "/a" would give "" instead of "/".
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::optional<std::string_view> extension_of(std::string_view path) {
    std::string_view name = final_component(path);
    // The second dot of ".." is at index 1, so the test below would let it through with an empty
    // extension.
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string replace_extension(std::string_view path, std::string_view extension) {
    std::string out(path);
    // For "a/film.mov" the extension has 3 bytes, so 4 go with its dot; a path without an
    // extension just gains one.
    if (auto ext = extension_of(path)) out.resize(out.size() - ext->size() - 1);
    out += '.';
    out += extension;
    return out;
}

std::optional<std::string> stem_of(std::string_view path) {
    std::string_view name = final_component(path);
    auto ext = extension_of(path);
    if (!ext) return std::nullopt;
    return std::string(name.substr(0, name.size() - ext->size() - 1));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string trim_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace mirvane_lib
