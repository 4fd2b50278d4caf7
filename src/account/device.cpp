// The device name comes from what the user named the computer (machine-info), falling back to its
// host name; the id is the program's own, kept in the data folder.
#include "account/device.hpp"

#include <cctype>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <unistd.h>

#include "core/atomic.hpp"

namespace mirvane_lib::account {

namespace {

// Counted in characters, not bytes: 60 four-byte UTF-8 characters take 240 bytes.
constexpr std::size_t kNameLimit = 60;

// Text made only of blanks gives an empty string. Besides names, this cleans the stored id, where
// a trailing newline would otherwise fail the UUID test.
std::string trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Counts the bytes that start a UTF-8 character and cuts just before the one past the limit. With
// limit 2, "aéb" is cut at byte 3, giving "aé" whole.
std::string first_chars(const std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == limit) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    // An empty file sets the fail bit on `text`, not on `in`, so it reads as an empty string and
    // not as a failure.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<std::string> pretty_host_name(const std::string& machine_info) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::istringstream lines(machine_info);
    std::string line;
    while (std::getline(lines, line)) {
        // Must go before the quotes are stripped, or the carriage return would hide the closing
        // one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key, 0) != 0) continue;
        // Only the first such line counts, even when its value turns out empty.
        std::string_view value = std::string_view(line).substr(key.size());
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        std::string name = trim(value);
        // Nothing, rather than an empty name, so that `device_name` turns to the host name.
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::string from_host_name(std::string name) {
    constexpr std::string_view local = ".local";
    // Repeats, so "studio.local.local" becomes "studio", and ".local" alone ends up as the
    // fallback. The size test comes first because the subtraction would wrap round on a shorter
    // name.
    while (name.size() >= local.size() && name.compare(name.size() - local.size(), local.size(), local) == 0)
        name.resize(name.size() - local.size());
    name = trim(name);
    return name.empty() ? "This computer" : name;
}

std::optional<std::string> system_host_name() {
    char buffer[256 + 1] = {};
    // One byte less than the buffer holds, so the last zero stays in place even if a long name is
    // cut without a terminator.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    std::string name(buffer);  // ends at the first zero byte
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    return name;
}

// True for empty text; callers fix the length themselves.
bool hex_digits(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool hyphenated(std::string_view text) {
    // 32 digits and 4 hyphens. Checking this first keeps the indexes below in range.
    if (text.size() != 36) return false;
    for (std::size_t i : {8u, 13u, 18u, 23u})
        if (text[i] != '-') return false;
    return hex_digits(text.substr(0, 8)) && hex_digits(text.substr(9, 4)) && hex_digits(text.substr(14, 4)) &&
           hex_digits(text.substr(19, 4)) && hex_digits(text.substr(24, 12));
}

std::string new_device_id() {
    std::string hex = random_uuid_hex();
    return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace

std::string device_name(const std::optional<std::string>& machine_info, const std::optional<std::string>& host_name) {
    std::optional<std::string> name;
    if (machine_info) name = pretty_host_name(*machine_info);
    if (!name) name = from_host_name(host_name.value_or(""));
    return first_chars(*name, kNameLimit);
}

// The length picks the form: 32 bare, 38 braced, 45 with the nine-character prefix, else 36
// hyphenated. Digits may be in either case, but the prefix must be lower case.
bool is_uuid_text(std::string_view text) {
    if (text.size() == 32) return hex_digits(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated(text.substr(1, 36));
    constexpr std::string_view urn = "urn:uuid:";
    if (text.substr(0, urn.size()) == urn) return hyphenated(text.substr(urn.size()));
    return hyphenated(text);
}

Result<DeviceIdentity> device_identity(const std::string& data_dir) {
    DeviceIdentity device{.id = {}, .name = device_name(read_text("/etc/machine-info"), system_host_name()),
                          .platform = "linux"};
    const std::string path = data_dir + "/device-id";
    // A missing or unreadable file becomes empty text, which fails the UUID test and leads to a
    // new id, as damaged content does.
    std::string stored = trim(read_text(path).value_or(""));
    if (is_uuid_text(stored)) {
        // Kept in the form it was written in, so the site goes on seeing the same text.
        device.id = std::move(stored);
    } else {
        device.id = new_device_id();
        // Written before it is returned: if this fails the caller gets the error, not an id that
        // the next call could not find again.
        TRY(write_file_atomic(path, device.id));
    }
    return device;
}

}  // namespace mirvane_lib::account
