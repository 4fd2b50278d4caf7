/*
 * Decides which paths may be read or written by comparing resolved paths with three shared
 * collections: files allowed for reading, files allowed for writing, and root folders. The allow
 * functions resolve a path and store the result; the check functions first test the text, then
 * resolve it and look it up, so both sides compare the same spelling. A check answers with the
 * resolved path, which is the one it approved. Each collection has its own lock, and no function
 * here holds two at once.
 */
#include "core/scope.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>

namespace mirvane_lib {

namespace {

// Splits a path at '/', dropping empty and "." components.
std::vector<std::string_view> components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes text.size(), so a trailing slash yields one last empty part, which is
    // dropped: "/a//./b/" gives "a" and "b". A ".." is kept for the callers to judge.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::string join_name(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

std::optional<std::string> parse_checked_path(std::string_view text) {
    if (text.empty() || text.size() > 4096) return std::nullopt;
    // The path later goes to realpath as a C string, which would end at the first NUL and so name
    // another file.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (text.front() != '/') return std::nullopt;
    // Whole components are compared, so a name such as "a..b" passes.
    for (std::string_view part : components(text))
        if (part == "..") return std::nullopt;
    return std::string(text);
}

Result<std::string> canonical_path(const std::string& path) {
    // realpath gives no answer for the empty text on every libc alike; treat it as missing.
    if (path.empty()) return AppError::not_found();
    // Follows symbolic links and needs the file to exist; with a null buffer the result is
    // allocated and must be freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return io_error(errno);
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Resolves the folder alone and adds the last name as given, so a file not yet created can be
// named. If "/a/link" leads to "/b", "/a/link/new.mp4" becomes "/b/new.mp4".
Result<std::string> canonical_write_path(const std::string& path) {
    auto parts = components(path);
    if (parts.empty() || parts.back() == "..") return AppError::path_not_allowed();
    std::string parent;
    bool absolute = !path.empty() && path.front() == '/';
    if (absolute) parent = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!parent.empty() && parent.back() != '/') parent += '/';
        parent += parts[i];
    }
    // A relative single name has the empty parent, which does not resolve.
    std::string folder = TRY(canonical_path(parent));
    return join_name(folder, parts.back());
}

Result<std::string> scope_allow_read(Scope& scope, const std::string& path) {
    std::string canonical = TRY(canonical_path(path));
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AppError::not_found();
    // Called before read_lock is taken, so a callback that itself checks the scope does not
    // deadlock. It runs again when the same file is allowed twice.
    if (scope.on_allow_read) scope.on_allow_read(canonical);
    {
        std::unique_lock lock(scope.read_lock);
        scope.read_set.insert(canonical);
    }
    return canonical;
}

Result<std::string> scope_allow_write(Scope& scope, const std::string& path) {
    std::string resolved = TRY(canonical_write_path(path));
    {
        std::unique_lock lock(scope.write_lock);
        scope.write_set.insert(resolved);
    }
    return resolved;
}

bool under_allowed_root(const Scope& scope, const std::string& canonical) {
    std::shared_lock lock(scope.roots_lock);
    for (const std::string& root : scope.roots) {
        // Root "/home/u/Media" is also a textual prefix of "/home/u/Media2/x"; the separator test
        // below rejects that one, because the next character is "2".
        if (canonical.size() < root.size() || canonical.compare(0, root.size(), root) != 0) continue;
        // A whole-component prefix: the root itself, or the root followed by a separator.
        if (canonical.size() == root.size() || root.back() == '/' || canonical[root.size()] == '/')
            return true;
    }
    return false;
}

Result<std::string> scope_check_read(const Scope& scope, std::string_view path_text) {
    auto checked = parse_checked_path(path_text);
    if (!checked) return AppError::path_not_allowed();
    auto resolved = canonical_path(*checked);
    if (!resolved.ok()) {
        // A missing file keeps its own error; other failures to resolve are reported as not
        // allowed.
        if (resolved.error().kind == ErrorKind::not_found) return AppError::not_found();
        return AppError::path_not_allowed();
    }
    std::string canonical = std::move(resolved).value();
    {
        std::shared_lock lock(scope.read_lock);
        if (scope.read_set.contains(canonical)) return canonical;
    }
    {
        // A path allowed for writing may also be read back, such as a finished export. The reverse
        // does not hold: scope_check_write ignores read_set.
        std::shared_lock lock(scope.write_lock);
        if (scope.write_set.contains(canonical)) return canonical;
    }
    if (under_allowed_root(scope, canonical)) return canonical;
    return AppError::path_not_allowed();
}

Result<std::string> scope_check_write(const Scope& scope, std::string_view path_text) {
    auto checked = parse_checked_path(path_text);
    if (!checked) return AppError::path_not_allowed();
    auto resolved = canonical_write_path(*checked);
    // Here a folder that doesn't resolve is refused like a forbidden one, without a separate
    // answer for a missing one.
    if (!resolved.ok()) return AppError::path_not_allowed();
    std::string target = std::move(resolved).value();
    {
        std::shared_lock lock(scope.write_lock);
        if (scope.write_set.contains(target)) return target;
    }
    if (under_allowed_root(scope, target)) return target;
    return AppError::path_not_allowed();
}

void scope_add_root(Scope& scope, std::string canonical_folder) {
    std::unique_lock lock(scope.roots_lock);
    scope.roots.push_back(std::move(canonical_folder));
}

bool is_private_data_path(std::string_view data, std::string_view canonical) {
    while (data.size() > 1 && data.back() == '/') data.remove_suffix(1);
    if (data.empty() || !canonical.starts_with(data)) return false;
    std::string_view rest = canonical.substr(data.size());
    if (!rest.empty() && rest.front() != '/') return false;  // a sibling that only shares the prefix
    // The closing slash makes these match only what lies inside the folders: with data "/d",
    // "/d/media/a.mp4" is shared, while "/d/media" itself and "/d/settings.json" are private.
    for (std::string_view shared : {"/media/", "/Mirvane/", "/fonts/"})
        if (rest.starts_with(shared)) return false;
    return true;
}

Result<std::string> scope_check_shared_read(const Scope& scope, std::string_view data_canonical,
                                            std::string_view path_text) {
    std::string canonical = TRY(scope_check_read(scope, path_text));
    // Judges the resolved path, so a link elsewhere that leads into the data folder is treated by
    // its target.
    if (is_private_data_path(data_canonical, canonical)) return AppError::path_not_allowed();
    return canonical;
}

}  // namespace mirvane_lib
