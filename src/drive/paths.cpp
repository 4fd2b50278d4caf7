// The drive path rules. The service checks paths too; checking here first means a refused path
// never leaves the computer and never names a local file.
#include "drive/paths.hpp"

#include <cstdint>
#include <optional>

namespace mirvane_lib::drive {

namespace {

// Counts bytes, not characters: 256 letters "é" at two bytes each just fit.
constexpr std::size_t kMaxPathBytes = 512;
constexpr std::size_t kMaxProjectIdBytes = 64;
// Ends in a slash, which joins cleanly because parsed paths never begin with one.
constexpr const char* kFilesPath = "/api/apps/v1/drive/files/";

// Spelt out rather than using isalnum, whose answer depends on the locale.
bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Bytes that stay as they are in both encodings.
bool unreserved(unsigned char c) { return ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

// Works on single bytes, so "é" (0xC3 0xA9) takes two calls and becomes "%C3%A9".
void percent(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// The next code point of well-formed UTF-8, or nothing for a broken sequence (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<std::uint32_t> next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    // The least value that needs this length. The bytes C0 AF decode to 0x2F, a slash, but fall
    // below 0x80 and are refused.
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    i += length;
    return value;
}

// The second range takes two bytes in UTF-8, so this needs code points, not bytes.
bool control_character(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

AppError drive_path_refused() { return AppError::invalid("That Drive path isn't allowed."); }

// Only judges; an accepted path is kept byte for byte.
Result<DrivePath> parse_drive_path(std::string_view text) {
    if (text.empty() || text.size() > kMaxPathBytes || text.front() == '/') return drive_path_refused();
    // The loop below splits on "/" alone, so "a\..\b" would otherwise pass as one harmless
    // segment.
    if (text.find('\\') != std::string_view::npos) return drive_path_refused();
    for (std::size_t i = 0; i < text.size();) {
        auto c = next_code_point(text, i);
        if (!c || control_character(*c)) return drive_path_refused();
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('/', start);
        std::string_view segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty segment also catches "a//b" and a trailing slash; a name such as "..." passes.
        if (segment.empty() || segment == "." || segment == "..") return drive_path_refused();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return DrivePath{std::string(text)};
}

// With dots and slashes left out, an id can be neither ".." nor more than one path segment.
Result<ProjectId> check_project_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxProjectIdBytes) return AppError::bad_project();
    for (unsigned char c : text)
        if (!ascii_alnum(c) && c != '-' && c != '_') return AppError::bad_project();
    return ProjectId{std::string(text)};
}

// Slashes stay as separators. A percent sign becomes "%25", so a name containing "%2F" keeps it
// literally.
std::string drive_file_path(const DrivePath& path) {
    std::string out = kFilesPath;
    for (unsigned char c : path.text) {
        if (c == '/' || unreserved(c)) out += static_cast<char>(c);
        else if (c == ' ') out += "%20";
        else percent(out, c);
    }
    return out;
}

// A prefix may be empty or stop mid-name, so parse_drive_path's rules don't apply; only ".." is
// refused, even inside "a..b". As a query value, "my clips/" becomes "my+clips%2F", and a real
// plus becomes "%2B".
Result<std::string> drive_list_path(std::string_view prefix) {
    if (prefix.find("..") != std::string_view::npos) return drive_path_refused();
    std::string out = "/api/apps/v1/drive/files?prefix=";
    for (unsigned char c : prefix) {
        if (unreserved(c)) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else percent(out, c);
    }
    return out;
}

// Not empty for a parsed path, since parsing refuses a trailing slash.
std::string last_segment(const DrivePath& path) {
    auto slash = path.text.rfind('/');
    return slash == std::string::npos ? path.text : path.text.substr(slash + 1);
}

}  // namespace mirvane_lib::drive
