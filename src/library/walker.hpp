// The folder walker: finds the media files of a folder tree within fixed limits and hands them out
// in batches. It never follows a symbolic link, so it cannot leave the tree or go round a loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/item.hpp"

namespace mirvane_lib::library {

struct WalkLimits {
    std::size_t max_depth = 16;
    std::size_t max_files = 200000;
    std::size_t max_folders = 100000;
};

// What the walker needs of a file's status, read without following links.
struct FileMeta {
    bool regular = false;
    bool folder = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> modified;
};
std::optional<FileMeta> read_meta_no_follow(const std::string& path);

struct WalkEntry {
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> modified;
    std::string path;  // absolute, as bytes
    std::string folder;
    std::string name;
    std::uint64_t size = 0;
    bool cloud_only = false;
    MediaKind kind = MediaKind::video;
};

class FolderWalker {
public:
    FolderWalker(std::string root, WalkLimits limits = {});
    ~FolderWalker();
    FolderWalker(const FolderWalker&) = delete;
    FolderWalker& operator=(const FolderWalker&) = delete;
    // Appends entries until at least `n` were added by this call (checked after each folder) or
    // the walk ends; answers whether it ended.
    bool next_batch(std::size_t n, std::vector<WalkEntry>& out);
    bool truncated() const { return truncated_; }

private:
    // An open folder whose subfolders are still to be read: each is opened relative to it, so
    // that every step down refuses a link, and the kernel never walks a whole path again.
    struct OpenFolder;
    struct Pending {
        std::shared_ptr<OpenFolder> parent;  // none for the root
        std::string path;
        std::size_t depth;
    };
    std::string root_;
    WalkLimits limits_;
    std::vector<Pending> stack_;
    std::vector<char> buffer_;  // directory entries as the kernel hands them out
    std::size_t folders_read_ = 0;
    std::size_t files_ = 0;
    bool truncated_ = false;
};

std::optional<WalkEntry> walk_entry_for_file(const std::string& root, const std::string& path, const FileMeta& meta);
LibraryItem item_from_entry(const std::string& source_id, const WalkEntry& entry);
// The same, taking the entry's texts instead of copying them.
LibraryItem item_from_entry(const std::string& source_id, WalkEntry&& entry);

}  // namespace mirvane_lib::library
