/*
 * Turns arbitrary text into file names and finds ones that are still free. A raw stem is made
 * valid UTF-8, blanked, collapsed, cut and trimmed, then numbered until neither the final name nor
 * its partial sibling is taken. Partial names are built in the target's own parent folder, so the
 * later rename stays within one directory. Returning a name doesn't reserve it: until something
 * exists on disk, it counts as taken only through `in_use` or `planned`.
 */
#include "export/naming.hpp"

#include <filesystem>
#include <system_error>

#include "media/text.hpp"

namespace mirvane_lib::exporting {

namespace fs = std::filesystem;

namespace {

// Replaces the characters a file name must not hold with spaces, code point by code point.
std::string blank_forbidden(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bool bad = c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
            out += bad ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte alone gives the length, so the text must already be valid UTF-8;
        // sanitize_file_name converts it first.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                // One space replaces both bytes, as for C2 85; C2 A9 falls through and is copied
                // whole.
                out += ' ';
                i += 2;
                continue;
            }
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string_view trim_dots_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Compares the whole stem: "com1" matches, "com10" and "console" don't.
bool reserved_device(std::string_view s) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
        if (iequals_ascii(s, name)) return true;
    if (s.size() == 4 && (iequals_ascii(s.substr(0, 3), "COM") || iequals_ascii(s.substr(0, 3), "LPT")) &&
        s[3] >= '0' && s[3] <= '9')
        return true;
    return false;
}

// Looks at a link itself, so a dangling link still occupies its name.
bool entry_exists(const std::string& path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string blanked = blank_forbidden(media::utf8_lossy(text));
    std::string joined;
    // Splitting and rejoining leaves single spaces: "a/b: c" ends as "a b c".
    for (std::string_view piece : media::split_unicode_ws(blanked)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    std::string_view s = trim_dots_spaces(joined);
    s = media::first_chars(s, 120);
    // The cut can expose a space or dot at the end: if character 120 is a space, at most 119
    // remain.
    s = trim_dots_spaces(s);
    if (s.empty() || reserved_device(s)) return "Converted";
    return std::string(s);
}

std::string unique_output_name(const std::string& folder, std::string_view stem, std::string_view extension,
                               bool folder_mode, const InUse& in_use, const std::vector<std::string>& planned) {
    const std::string clean = sanitize_file_name(stem);
    const std::string suffix = folder_mode ? std::string() : "." + std::string(extension);
    for (int n = 1; n <= 9999; ++n) {
        std::string name = n == 1 ? clean + suffix : clean + " " + std::to_string(n) + suffix;
        std::string candidate = (fs::path(folder) / name).string();
        // Testing the partial name too keeps a second export off an unfinished file whose final
        // name doesn't exist yet.
        bool taken = entry_exists(candidate) || entry_exists(part_file_name(candidate, folder_mode)) ||
                     (in_use && in_use(candidate));
        for (const auto& p : planned)
            if (!taken && fs::path(p) == fs::path(candidate)) taken = true;
        if (!taken) return candidate;
    }
    return (fs::path(folder) / (clean + " " + media::random_uuid_hex() + suffix)).string();
}

std::string part_file_name(const std::string& target, bool folder_mode) {
    if (!folder_mode) return part_file_for_target(target);
    fs::path p(target);
    std::string name = p.has_filename() ? media::utf8_lossy(p.filename().string()) : "frames";
    // The marker follows the whole folder name, dots included: "shots.v2" gives
    // "shots.v2.mirvane-part".
    return (p.parent_path() / (name + std::string(part_marker))).string();
}

std::string part_file_for_target(const std::string& target) {
    fs::path p(target);
    // Only the last dot splits the name: "a.b.mp4" gives "a.b.mirvane-part.mp4".
    std::string stem = p.has_filename() ? media::utf8_lossy(p.stem().string()) : "export";
    std::string ext = p.has_filename() ? media::utf8_lossy(p.extension().string()) : std::string();
    std::string name = stem + std::string(part_marker) + ext;  // ext keeps its own leading dot
    return (p.parent_path() / name).string();
}

}  // namespace mirvane_lib::exporting
