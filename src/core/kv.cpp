/*
 * Turns a checked name into a file path, and writes or reads the text at that path. Callers get
 * the path from kv_path first, since the read and write functions take any path as it is. Writing
 * hands the text to the atomic writer unchecked, while reading loads the whole file and refuses it
 * unless it is valid UTF-8.
 */
#include "core/kv.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/atomic.hpp"

namespace mirvane_lib {

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        // The lead byte gives the length and the top bits of the code point, and each following
        // byte adds six more. For C3 A9, cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
        if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

AppError kv_name_error() { return AppError::invalid("That name isn't allowed."); }

Result<std::string> kv_path(const std::string& data_dir, std::string_view name) {
    if (name.empty() || name.size() > 40) return kv_name_error();
    // With neither '/' nor '.' allowed, a name cannot point outside the kv folder.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return kv_name_error();
    return data_dir + "/kv/" + std::string(name) + ".json";
}

Result<void> kv_write_file(const std::string& path, std::string_view text) {
    return write_file_atomic(path, text);
}

Result<std::optional<std::string>> kv_read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return io_error(errno);
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error number is saved first because close may overwrite errno.
            int e = errno;
            ::close(fd);
            return io_error(e);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!valid_utf8(text)) return invalid_data_error();
    return std::optional<std::string>(std::move(text));
}

}  // namespace mirvane_lib
