/*
 * Translates between raw text and form encoding one byte at a time, without checking that the
 * bytes form valid UTF-8.
 */
#include "core/form_text.hpp"

namespace mirvane_lib {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            // Both digits passed the check above, so neither is -1 here: %2B gives 2 * 16 + 11 =
            // 43, a plus sign that is not read again as a space.
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            // A percent sign without two hex digits after it, as in "100%", is kept instead of
            // failing the whole text.
            out += c;
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto encode = [](const std::string& text) {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string out;
        // As unsigned, bytes from 0x80 up stay positive, so c >> 4 stays within the 16 digits.
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '*')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even an empty pair leaves its "=", so only the first pair finds out empty.
        if (!out.empty()) out += '&';
        out += encode(name) + "=" + encode(value);
    }
    return out;
}

}  // namespace mirvane_lib
