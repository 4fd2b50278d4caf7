/*
 * Reads a .cube look-up table from disk for the interface and tests whether a text has the shape
 * of such a table. read_lut passes a path through the scope check and the name test, then has
 * read_file do the blocking work on the runtime's pool and turns the bytes into UTF-8 text.
 * is_cube_text works apart from that path, on text already in memory, and leans on the small field
 * and number helpers. Nothing here keeps state between calls.
 */
#include "media/lut.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <asio.hpp>

#include "media/blocking.hpp"
#include "media/text.hpp"
#include "core/runtime.hpp"
#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib::media {

// The folder part is cut off first, so a dot in a folder name cannot pass for the extension:
// "/a.cube/list" has no dot in "list" and is refused.
bool is_cube_name(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 4) return false;
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "cube";
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Splits on runs of blanks and tabs without copying: the views point into the caller's text and
// live no longer than it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// strtod must consume the whole field, which refuses "1.0x" and "1-2". The character set then
// refuses what strtod itself would take, such as "nan", "inf" and hexadecimal.
bool number(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    std::string text(s);
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && s.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

// The count must match exactly, so a row with a fourth value fails as surely as one with two.
bool numbers(const std::vector<std::string_view>& f, std::size_t from, std::size_t count) {
    if (f.size() != from + count) return false;
    for (std::size_t i = from; i < f.size(); ++i)
        if (!number(f[i])) return false;
    return true;
}

// At most five digits are let through, so stoull can neither throw nor overflow; the real limits
// are applied at the end of is_cube_text.
std::optional<std::uint64_t> size_field(const std::vector<std::string_view>& f) {
    if (f.size() != 2 || f[1].empty() || f[1].size() > 5 || f[1].find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(f[1]));
}

struct LutRead {
    std::optional<AppError> error;
    std::string bytes;
};

LutRead read_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {io_error(errno), {}};
    if (static_cast<std::uint64_t>(st.st_size) > kMaxLutBytes) return {AppError::invalid("That LUT is too big."), {}};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {io_error(errno), {}};
    LutRead out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            int e = errno;
            ::close(fd);
            return {io_error(e), {}};
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
        // A file that grew past the limit after the size check is refused the same way.
        if (out.bytes.size() > kMaxLutBytes) {
            ::close(fd);
            return {AppError::invalid("That LUT is too big."), {}};
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

bool is_cube_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    std::optional<std::uint64_t> size_1d, size_3d;
    std::uint64_t rows = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        auto f = fields(line);
        // A trimmed line that is not empty holds at least one field, so front() is valid.
        const std::string_view key = f.front();
        if (key == "TITLE") {
            if (rows != 0) return false;
        } else if (key == "LUT_1D_SIZE" || key == "LUT_3D_SIZE") {
            auto n = size_field(f);
            // The size must come before the first row and only once, whichever of the two kinds it
            // is.
            if (!n || rows != 0 || size_1d || size_3d) return false;
            (key == "LUT_1D_SIZE" ? size_1d : size_3d) = *n;
        } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
            if (rows != 0 || !numbers(f, 1, 3)) return false;
        } else if (key == "LUT_1D_INPUT_RANGE" || key == "LUT_3D_INPUT_RANGE") {
            if (rows != 0 || !numbers(f, 1, 2)) return false;
        } else {
            if (!numbers(f, 0, 3)) return false;
            ++rows;
        }
    }
    if (size_1d) return *size_1d >= 2 && *size_1d <= 65536 && rows == *size_1d;
    // A 3D table has one row for each grid point: size 33 asks for 33 * 33 * 33 = 35937 rows. The
    // bound of 256 keeps the product far below overflow.
    if (size_3d) return *size_3d >= 2 && *size_3d <= 256 && rows == *size_3d * *size_3d * *size_3d;
    return false;
}

asio::awaitable<Result<std::string>> read_lut(Runtime& runtime, const AppState& state, std::string path) {
    auto canonical = CO_TRY(scope_check_read(state.scope, path));
    // The name is tested on the path the scope check returned, which is also the one opened, not
    // on the text the caller sent.
    if (!is_cube_name(canonical)) co_return AppError::invalid("That isn't a .cube LUT.");
    auto job = [canonical] { return read_file(canonical); };
    auto r = co_await on_pool(runtime, job);
    // Two failures are told apart: no result from the pool at all, and an error that read_file met
    // and returned.
    if (!r) co_return AppError::io("interrupted");
    if (r->error) co_return *r->error;
    co_return utf8_lossy(r->bytes);
}

}  // namespace mirvane_lib::media
