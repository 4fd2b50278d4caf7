// White space as Unicode counts it, for the post texts that trim or test a caption or a title a
// character at a time. A byte that begins no character counts as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include <glib.h>

#include "core/utf8.hpp"

namespace mirvane_lib::social {

// The character at byte `i` and its byte length.
inline char32_t char_at(std::string_view text, std::size_t i, std::size_t& length) {
    length = utf8_char_length(text, i);
    gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(length));
    return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ? U'\uFFFD' : c;
}

// GLib leaves out U+0085, which the Unicode White_Space property includes.
inline bool is_white_space(char32_t c) { return c == 0x85 || g_unichar_isspace(c) != 0; }

inline std::string trim_white_space(std::string_view text) {
    std::size_t first = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        if (is_white_space(char_at(text, i, n))) continue;
        first = std::min(first, i);
        end = i + n;
    }
    return first >= end ? std::string() : std::string(text.substr(first, end - first));
}

}  // namespace mirvane_lib::social
