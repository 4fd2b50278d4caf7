/*
 * Reads a folder tree depth first into media entries and turns entries into library items. The
 * constructor puts the root on a stack of pending folders; next_batch pops one, opens it, emits
 * its media files and pushes its subfolders. The stack, the counters and the truncated flag live
 * in the object, so a later call carries on where the last one stopped. The flag is set when the
 * file or folder limit ends the walk or a folder cannot be read in full. walk_entry_for_file
 * builds an entry for one path without a walk.
 */
#include "library/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

std::optional<std::int64_t> millis(std::int64_t seconds, std::uint32_t nanos) {
    // Times before 1970 count as unknown. Nanoseconds are cut, not rounded: 1 s and 999999999 ns
    // give 1999.
    if (seconds < 0) return std::nullopt;
    return seconds * 1000 + static_cast<std::int64_t>(nanos / 1000000);
}

std::optional<FileMeta> meta_at(int dirfd, const char* name) {
    struct statx sx {};
    // A symbolic link is described as itself, so it comes back as neither regular nor folder.
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileMeta meta;
    meta.regular = S_ISREG(sx.stx_mode);
    meta.folder = S_ISDIR(sx.stx_mode);
    meta.size = sx.stx_size;
    // A filesystem may not record a birth time; the mask tells whether the field was filled, and
    // without it the time stays empty rather than 0.
    if (sx.stx_mask & STATX_BTIME) meta.created = millis(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_MTIME) meta.modified = millis(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return meta;
}

std::string join(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    // A root of "/" already ends in the separator, so its children become "/name", not "//name".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// A name's text form; most names are ASCII, which is its own text form.
std::string text_of(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return lossy_utf8(name);
    return std::string(name);
}

// Component-by-component order equals bytewise order once "/" sorts before every other byte.
bool path_less(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Adding 1 leaves 0 to "/" alone. Plain byte order would put "a-b" before "a/b", since "-"
        // is 0x2D and "/" is 0x2F; here "a/b" comes first.
        auto key = [](char c) { return c == '/' ? 0 : static_cast<int>(static_cast<unsigned char>(c)) + 1; };
        return key(x) < key(y);
    });
}

}  // namespace

std::optional<FileMeta> read_meta_no_follow(const std::string& path) { return meta_at(AT_FDCWD, path.c_str()); }

// Owns one directory descriptor, shared by the pending subfolders that will be opened through it
// and closed when the last holder lets go.
struct FolderWalker::OpenFolder {
    explicit OpenFolder(int descriptor) : fd(descriptor) {}
    ~OpenFolder() { ::close(fd); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd;
};

FolderWalker::FolderWalker(std::string root, WalkLimits limits) : root_(std::move(root)), limits_(limits) {
    // Uses root_, because the parameter has already been moved from.
    stack_.push_back({nullptr, root_, 0});
}

FolderWalker::~FolderWalker() = default;

bool FolderWalker::next_batch(std::size_t n, std::vector<WalkEntry>& out) {
    constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::size_t appended = 0;
    if (buffer_.empty()) buffer_.resize(64 * 1024);
    while (!stack_.empty()) {
        Pending folder = std::move(stack_.back());
        stack_.pop_back();
        // Folders that then fail to open count too. With a limit of 100000, the 100001st folder
        // popped ends the walk.
        if (++folders_read_ > limits_.max_folders) {
            truncated_ = true;
            stack_.clear();
            return true;
        }
        // The root by its path; every folder below it by its own name in the open folder that
        // holds it, so that no step down follows a link, however the tree changes meanwhile.
        int fd = folder.parent
                     ? ::openat(folder.parent->fd, std::string(final_component(folder.path)).c_str(), kOpenFlags)
                     : ::open(folder.path.c_str(), kOpenFlags);
        // Must follow openat, which needs the parent's descriptor. Letting go here closes the
        // parent once its last subfolder has been opened, before that subtree is read.
        folder.parent.reset();
        if (fd < 0) {
            // One folder that cannot be opened marks the walk incomplete, but the remaining
            // folders are still read.
            truncated_ = true;
            continue;
        }
        auto open = std::make_shared<OpenFolder>(fd);
        std::vector<std::string> subfolders;
        // What every file of this folder shares, made once per folder rather than once per file.
        std::optional<std::string> folder_text;
        for (;;) {
            ssize_t got = ::getdents64(fd, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) truncated_ = true;  // part of the folder unread: nothing may be dropped
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(buffer_.data() + at);
                // Records vary in length. Stepping on before the checks below lets each "continue"
                // reach the next record instead of repeating this one.
                at += e->d_reclen;
                std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                unsigned char type = e->d_type;
                // Some filesystems leave the type out, so it is asked for. DT_LNK here stands for
                // whatever is neither file nor folder, which is passed over below.
                if (type == DT_UNKNOWN) {
                    auto meta = meta_at(fd, e->d_name);
                    if (!meta) continue;
                    type = meta->regular ? DT_REG : meta->folder ? DT_DIR : DT_LNK;
                }
                if (type == DT_REG) {
                    auto kind = media_kind_for_extension(name);
                    if (!kind) continue;
                    // Checked before adding, so a tree with exactly max_files media files is not
                    // marked truncated; meeting a further media name is what sets the flag.
                    if (files_ >= limits_.max_files) {
                        truncated_ = true;
                        stack_.clear();
                        return true;
                    }
                    // The skipped names begin with ASCII, which the text form keeps as it is.
                    if (is_skipped_name(name)) continue;
                    auto meta = meta_at(fd, e->d_name);
                    // The file may have gone or been replaced since its name was listed, so its
                    // type is checked again.
                    if (!meta || !meta->regular) continue;
                    if (!folder_text) {
                        // Relative to this walker's own root. apply_batch starts walkers at a
                        // subfolder and therefore works out the folder text again from the
                        // source's root.
                        auto rel = relative_below(root_, folder.path);
                        folder_text = rel ? lossy_utf8(*rel) : std::string();
                    }
                    WalkEntry entry{.created = meta->created, .modified = meta->modified,
                                    .path = join(folder.path, name), .folder = *folder_text, .name = text_of(name),
                                    .size = meta->size, .kind = *kind};
                    ++files_;
                    ++appended;
                    out.push_back(std::move(entry));
                } else if (type == DT_DIR) {
                    // The root has depth 0, so with max_depth 16 folders at depth 16 are read but
                    // theirs are not entered. This does not set truncated_.
                    if (folder.depth < limits_.max_depth && !is_skipped_folder(lossy_utf8(name)))
                        subfolders.push_back(join(folder.path, name));
                }
                // Symbolic links and everything else are passed over.
            }
        }
        std::sort(subfolders.begin(), subfolders.end(), path_less);
        // Pushed in reverse because the stack pops from the back: a, b, c go in as c, b, a, and
        // all of a's subtree is read before b. Files within a folder keep the order the kernel
        // gave.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            stack_.push_back({open, std::move(*it), folder.depth + 1});
        // Tested only between folders, so a batch can exceed n: with n 100, a folder of 300 files
        // yields all 300. True can come together with new entries, so the caller must still use
        // the last batch.
        if (appended >= n) return stack_.empty();
    }
    return true;
}

std::optional<WalkEntry> walk_entry_for_file(const std::string& root, const std::string& path, const FileMeta& meta) {
    if (!meta.regular) return std::nullopt;
    std::string_view raw_name = final_component(path);
    // A name that is not UTF-8 is kept: the item shows its text form, and its id keeps the bytes.
    std::string name = lossy_utf8(raw_name);
    if (is_skipped_name(name)) return std::nullopt;
    auto kind = media_kind_for_extension(raw_name);
    if (!kind) return std::nullopt;
    WalkEntry entry;
    std::string parent(parent_folder(path));
    // When the parent is not below the root, the folder text stays empty.
    if (auto rel = relative_below(root, parent)) entry.folder = lossy_utf8(*rel);
    entry.created = meta.created;
    entry.modified = meta.modified;
    entry.path = path;
    entry.name = std::move(name);
    entry.size = meta.size;
    entry.kind = *kind;
    return entry;
}

// Moves the path, name and folder out of the entry, so the caller must not read those afterwards.
LibraryItem item_from_entry(const std::string& source_id, WalkEntry&& entry) {
    return LibraryItem{
        .id = item_id_taking_path(std::move(entry.path)),
        .source = source_id,
        .name = std::move(entry.name),
        .kind = entry.kind,
        .size = entry.size,
        .created = entry.created,
        .modified = entry.modified,
        .folder = std::move(entry.folder),
        .cloud_only = entry.cloud_only,
    };
}

LibraryItem item_from_entry(const std::string& source_id, const WalkEntry& entry) {
    return LibraryItem{
        .id = item_id_for_path(entry.path),
        .source = source_id,
        .name = entry.name,
        .kind = entry.kind,
        .size = entry.size,
        .created = entry.created,
        .modified = entry.modified,
        .folder = entry.folder,
        .cloud_only = entry.cloud_only,
    };
}

}  // namespace mirvane_lib::library
