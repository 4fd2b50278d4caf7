/*
 * Creates the export's work folders and stores pictures in them. A picture's folder must pass the
 * read scope and lie inside the export root, and its name and leading bytes must be accepted,
 * before anything is created on disk. The first step that fails ends the call with its error.
 */
#include "export/overlay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic.hpp"
#include "export/checks.hpp"
#include "media/text.hpp"

namespace mirvane_lib::exporting {

namespace {

// A short write continues from `done`, and an interrupted one is repeated.
Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io_error(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            return io_error(e);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so success waits for it.
    if (::close(fd) != 0) return io_error(errno);
    return {};
}

}  // namespace

std::string export_root(const std::string& cache_dir) { return cache_dir + "/export-tmp"; }

Result<std::string> make_export_temp_dir(const std::string& cache_dir) {
    std::string folder = export_root(cache_dir) + "/" + random_uuid_hex();
    TRY(create_folders(folder));
    return folder;
}

// The minimum of 4 keeps `size() - 4` from wrapping. As '/' is refused, a name can't add folder
// levels by itself.
bool overlay_name_ok(std::string_view name) {
    if (name.size() < 4 || name.size() > 80 || name.front() == '.') return false;
    if (name.substr(name.size() - 4) != ".png") return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool header_text_ok(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126))) return false;
    }
    return true;
}

Result<std::string> write_overlay_png(const Scope& scope, const std::string& cache_dir,
                                      const std::optional<std::string>& dir, const std::optional<std::string>& name,
                                      std::span<const std::uint8_t> body) {
    if (!dir || !header_text_ok(*dir)) return AppError::invalid("Missing folder.");
    if (!name || !header_text_ok(*name)) return AppError::invalid("Missing name.");
    std::string folder = TRY(scope_check_read(scope, *dir));
    std::string root = TRY(canonical_path(export_root(cache_dir)));
    // Being readable isn't enough: a folder in scope but outside the export root is refused here.
    if (!path_inside(folder, root)) return AppError::path_not_allowed();
    static constexpr std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47};
    // The size test comes first so that std::equal never reads past a shorter body.
    if (!overlay_name_ok(*name) || body.size() < 4 || !std::equal(signature, signature + 4, body.begin()))
        return AppError::invalid("That isn't a PNG.");
    std::string target_folder = folder;
    std::string file_name = *name;
    // The first "__" splits: "t1__0001.png" becomes "t1/0001.png", and "a__b__1.png" becomes
    // "a/b__1.png". With an empty prefix, "__x.png" is stored as "x.png" in the work folder
    // itself.
    if (auto sep = name->find("__"); sep != std::string::npos) {
        std::string prefix = name->substr(0, sep);
        file_name = name->substr(sep + 2);
        if (!prefix.empty()) target_folder = folder + "/" + prefix;
    }
    TRY(create_folders(target_folder));
    std::string path = target_folder + "/" + file_name;
    TRY(write_whole_file(path, body));
    return media::utf8_lossy(path);
}

}  // namespace mirvane_lib::exporting
