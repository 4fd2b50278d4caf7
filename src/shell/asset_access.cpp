/*
 * Decides whether a local file may be served and converts between file paths and asset addresses.
 * The constructor resolves the root folders once; check then resolves each requested path, turns
 * down anything but a regular file and the credential names, and accepts what lies below a root or
 * was added through allow. Links are followed first, so a symbolic link is judged by its target.
 * The roots stay fixed after construction, so only allowed_ needs the lock.
 */
#include "shell/asset_access.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/form_text.hpp"

namespace mirvane_lib::shell {

namespace fs = std::filesystem;

namespace {

// Resolving needs the path to exist, so a missing file or folder gives nullopt rather than an
// exception.
std::optional<std::string> canonical_of(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return c.string();
}

// The character after the prefix must be a slash: with root "/a/data", "/a/data/x" matches but
// "/a/database" does not, and neither does the root itself.
bool is_under(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           (root.back() == '/' || path[root.size()] == '/');
}


}  // namespace

AssetAccess::AssetAccess(std::string data_dir, std::string cache_dir) {
    if (auto d = canonical_of(data_dir)) {
        data_root_ = *d;
        roots_.push_back(*d);
    }
    if (auto c = canonical_of(cache_dir)) roots_.push_back(*c);
}

void AssetAccess::allow(const std::string& canonical) {
    std::lock_guard guard(allowed_lock_);
    allowed_.insert(canonical);
}

bool AssetAccess::refused_credential(const std::string& canonical) const {
    // The data folder is served as a whole, but these hold sign-in tokens, the relay credential
    // and the control server's bearer token: a page must never read them.
    if (data_root_.empty() || !is_under(canonical, data_root_)) return false;
    // Skips the separator too, unless the root already ends in one: "/d/m/social/x" below "/d/m"
    // becomes "social/x".
    std::string rel = canonical.substr(data_root_.size() + (data_root_.back() == '/' ? 0 : 1));
    static constexpr std::array<std::string_view, 4> kFiles{"relay.json", "control.json", "account.json",
                                                            "mirvane-account.json"};
    for (auto name : kFiles)
        if (rel == name) return true;
    return rel == "social" || rel.rfind("social/", 0) == 0;
}

std::optional<std::string> AssetAccess::check(const std::string& path) const {
    auto canonical = canonical_of(path);
    if (!canonical) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*canonical, ec)) return std::nullopt;
    // Comes before the roots and the allowed set, so neither can let a credential file through.
    if (refused_credential(*canonical)) return std::nullopt;
    for (const auto& root : roots_)
        if (is_under(*canonical, root)) return canonical;
    std::lock_guard guard(allowed_lock_);
    if (allowed_.count(*canonical) != 0) return canonical;
    return std::nullopt;
}

std::optional<std::string> asset_path_from_url_path(std::string_view url_path) {
    std::string out;
    out.reserve(url_path.size());
    for (std::size_t i = 0; i < url_path.size(); ++i) {
        char c = url_path[i];
        if (c == '%') {
            // Both hex digits must still be there, so "/a%4" is refused instead of being read past
            // its end.
            if (i + 2 >= url_path.size()) return std::nullopt;
            int hi = hex_digit_value(url_path[i + 1]);
            int lo = hex_digit_value(url_path[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    // Tested on the decoded text, so "%2e%2e" is caught as ".." as well.
    if (out.empty() || out.front() != '/') return std::nullopt;
    for (const auto& part : fs::path(out))
        if (part == "..") return std::nullopt;
    return out;
}

std::string asset_url_for(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "asset://localhost";
    // Bytes are taken unsigned so that the shift below gives an index from 0 to 15: the UTF-8
    // bytes C3 A9 become "%C3%A9".
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace mirvane_lib::shell
