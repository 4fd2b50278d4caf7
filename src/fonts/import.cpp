// The import of font files and the walk of a fonts folder.
#include "fonts/import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <openssl/sha.h>

#include "core/atomic.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::fonts {

namespace {

// Turns font files on disk into stored copies with index records and answers a JSON outcome for
// each. An import measures the file, reads it whole, checks its signature and tables, and makes an
// id from its bytes. Then, under the index lock, it returns the record already listed or writes
// the copy and the index. The batch functions repeat this for each path, so a failed file becomes
// an error entry and the rest go on. The folder walk only gathers paths and judges files by
// extension, not content.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The hint only reserves memory. The caller has already held it to kMaxFontBytes, so a huge
// reported size never reaches the reserve.
Result<std::string> read_whole(const std::string& path, std::uint64_t size_hint) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return io_error(errno);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size_hint));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal can interrupt the read before any byte arrives; without the retry a good
            // file would fail to import.
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since it was measured; the limit holds for what is read.
        if (bytes.size() > kMaxFontBytes) return AppError::invalid("That font file is too big.");
    }
    return bytes;
}

// The cut applies to the hex text, not the prefix: "font-" plus 16 digits, the first 8 of the
// digest's 32 bytes. Equal bytes give equal ids whatever the file is called, which the duplicate
// check relies on.
std::string font_id(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return "font-" + hex_lower(std::span<const std::uint8_t>(digest, sizeof digest)).substr(0, 16);
}

bool has_font_extension(std::string_view name) {
    auto ext = extension_of(name);
    if (!ext || !is_utf8(*ext)) return false;
    std::string lower = ascii_lower(*ext);
    const auto& known = font_extensions();
    return std::find(known.begin(), known.end(), lower) != known.end();
}

}  // namespace

const std::vector<std::string>& font_extensions() {
    static const std::vector<std::string> list = {"ttf", "otf", "woff", "woff2"};
    return list;
}

Result<ImportedFont> import_font_file(std::string_view data_dir, const std::string& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return io_error(errno);
    // Checked before reading, so an oversized file costs no read. Exactly 31457280 bytes still
    // passes.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFontBytes) return AppError::invalid("That font file is too big.");
    std::string bytes = TRY(read_whole(source, static_cast<std::uint64_t>(st.st_size)));

    auto format = sniff_font_format(bytes);
    if (!format) return not_a_font_error();
    // Every format is opened by FreeType before anything is kept, so a file that only begins like
    // a font never reaches the folder the web view loads fonts from.
    FaceDescription face = TRY(read_face(bytes));
    // For ttf and otf only a missing family is filled in, and the weight and italic flag from the
    // tables stay. For web fonts the whole description is replaced, so they are listed with weight
    // 400 and not italic.
    switch (*format) {
        case FontFormat::ttf:
        case FontFormat::otf:
            if (face.family.empty()) face.family = family_from_file_name(source).family;
            break;
        case FontFormat::woff:
        case FontFormat::woff2:
            // Web fonts are named after their file, as the page's own font list names them.
            face = family_from_file_name(source);
            break;
    }

    std::string id = font_id(bytes);
    // Held from reading the index to writing it; otherwise two imports could start from the same
    // list and the later write would drop the other's record. Reading and hashing the font come
    // earlier, so they don't hold up others.
    std::lock_guard guard(fonts_index_lock());
    auto fonts = read_fonts_index(data_dir);
    for (const auto& font : fonts)
        if (font.id == id) return font;

    // remove_imported_font builds this same path from the id and format and deletes the copy only
    // when it equals the recorded one, so change both together.
    std::string target = imported_fonts_dir(data_dir) + "/" + id + "." + std::string(format_name(*format));
    // The copy goes first: if this write fails, the index gains no record of a file that isn't
    // there.
    TRY(write_file_atomic(target, bytes));
    ImportedFont record{
        .id = id,
        .family = face.family,
        .file = lossy_utf8(target),
        .format = *format,
        .weight = face.weight,
        .italic = face.italic,
        .original_name = lossy_utf8(final_component(source)),
    };
    fonts.push_back(record);
    TRY(fonts_index_json(data_dir, fonts));
    return record;
}

std::vector<std::string> collect_font_folder(const std::string& root) {
    std::vector<std::string> found;
    // Last in, first out: with subfolders A and B, B is pushed last, so B and everything below it
    // is walked before A.
    std::vector<std::pair<std::string, int>> stack = {{root, 0}};
    while (!stack.empty()) {
        auto [folder, depth] = stack.back();
        stack.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        struct Entry {
            std::string name;
            unsigned char type;
        };
        std::vector<Entry> entries;
        while (dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems leave the type out of the listing; ask without following links.
                struct stat st {};
                if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // Whatever is neither folder nor regular file is filed as a link, a type the loop
                // below ignores.
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            entries.push_back({std::string(name), type});
        }
        ::closedir(dir);
        // The listing order of a directory is unspecified; sorting makes the result, and which
        // files fit under the cap, repeatable.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        std::string prefix = folder == "/" ? "/" : folder + "/";
        for (const auto& entry : entries) {
            if (entry.type == DT_DIR) {
                // The root has depth 0, so folders at depth 3 are still listed but their
                // subfolders are not entered.
                if (depth < kMaxFolderDepth && entry.name.front() != '.') stack.emplace_back(prefix + entry.name, depth + 1);
            } else if (entry.type == DT_REG && has_font_extension(entry.name)) {
                found.push_back(prefix + entry.name);
                // Reaching the cap ends the whole walk, not just this folder. The directory is
                // already closed here.
                if (found.size() >= kMaxFolderFonts) return found;
            }
        }
    }
    return found;
}

nlohmann::ordered_json import_outcome(const std::string& source, const Result<ImportedFont>& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (result.ok()) {
        out["font"] = to_json(result.value());
    } else {
        out["name"] = lossy_utf8(final_component(source));
        out["error"] = error_to_json(result.error());
    }
    return out;
}

nlohmann::ordered_json import_picked_fonts(std::string_view data_dir, const std::vector<std::string>& paths) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& path : paths) out.push_back(import_outcome(path, import_font_file(data_dir, path)));
    return out;
}

nlohmann::ordered_json import_font_folder(std::string_view data_dir, const std::string& root) {
    return import_picked_fonts(data_dir, collect_font_folder(root));
}

}  // namespace mirvane_lib::fonts
