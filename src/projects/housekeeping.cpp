/*
 * Measures and empties the cache folders named in one table. kCacheFolders drives both jobs, so a
 * folder added there is measured and cleared alike. Clearing empties and recreates the folders
 * first and measures afterwards, so the sizes it returns come from the disk and show whatever
 * could not be removed. A file or folder that fails is skipped, not reported.
 */
#include "projects/housekeeping.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirvane_lib::housekeeping {

namespace {

enum class Category { thumbnails, waveforms, proxies, previews, exports };

// The span only views one of the arrays below, which live as long as the program; a category may
// cover several folders.
struct CacheFolders {
    Category category;
    std::span<const char* const> folders;
};

constexpr const char* kThumbnailFolders[] = {"thumbs", "library-thumbs", "photos"};
constexpr const char* kWaveformFolders[] = {"waveforms"};
constexpr const char* kProxyFolders[] = {"proxies"};
constexpr const char* kPreviewFolders[] = {"stock-previews"};
constexpr const char* kExportFolders[] = {"export-tmp"};

// In this order. posters, filmstrips, convert-tmp, drive, social-thumbs and the library database
// are left alone on purpose.
const std::array<CacheFolders, 5> kCacheFolders = {{
    {Category::thumbnails, kThumbnailFolders},
    {Category::waveforms, kWaveformFolders},
    {Category::proxies, kProxyFolders},
    {Category::previews, kPreviewFolders},
    {Category::exports, kExportFolders},
}};

// Returns a reference into sizes, so the caller adds straight to that member. The switch has no
// default label, so a compiler that warns about unhandled enumerators can point here when a
// category is added.
std::uint64_t& field(CacheSizes& sizes, Category c) {
    switch (c) {
    case Category::thumbnails: return sizes.thumbnails;
    case Category::waveforms: return sizes.waveforms;
    case Category::proxies: return sizes.proxies;
    case Category::previews: return sizes.previews;
    case Category::exports: return sizes.exports;
    }
    std::abort();
}

// Removes everything inside the open folder `dir` without following links; the descriptor is
// consumed. Failures leave what could not be removed.
void empty_folder_at(int dir) {
    // On success the stream owns dir and closedir closes it; after a failure the descriptor must
    // still be closed by hand.
    DIR* stream = ::fdopendir(dir);
    if (stream == nullptr) {
        ::close(dir);
        return;
    }
    // Names are copied before anything is removed: deleting entries during a readdir walk can
    // disturb what it returns, and d_name may be overwritten by the next call.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(stream)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    int fd = ::dirfd(stream);
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: should the folder be swapped for a link meanwhile, the open fails
            // instead of walking into the link's target.
            int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Each level of recursion keeps its own descriptor open. AT_REMOVEDIR removes empty
            // folders only, so a file that could not be deleted keeps its parent folders in place
            // too.
            if (child >= 0) empty_folder_at(child);
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
    ::closedir(stream);
}

void clear_folder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;  // absent: not created
    // The stat above followed links and this lstat does not, so a link to a folder passes the
    // first test and is recognised here.
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        ::unlink(path.c_str());
    } else {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) empty_folder_at(fd);
        ::rmdir(path.c_str());
    }
    // With an error code the call reports file system errors without throwing. If rmdir failed
    // because something was left inside, the folder still exists and this changes nothing.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

}  // namespace

nlohmann::ordered_json to_json(const CacheSizes& s) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["thumbnails"] = s.thumbnails;
    out["waveforms"] = s.waveforms;
    out["proxies"] = s.proxies;
    out["previews"] = s.previews;
    out["exports"] = s.exports;
    out["total"] = s.total;
    return out;
}

// The sum adds file lengths, not disk blocks, so a sparse file counts in full and a file with two
// hard links under the folder counts twice.
std::uint64_t folder_bytes(const std::string& folder) {
    std::uint64_t sum = 0;
    // The top folder is listed wherever it leads; below it nothing is followed, also when a folder
    // is swapped for a link between its look-up and its opening.
    std::vector<std::string> stack{folder};
    bool top = true;
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
        top = false;
        if (fd < 0) continue;
        DIR* stream = ::fdopendir(fd);
        if (stream == nullptr) {
            ::close(fd);
            continue;
        }
        while (dirent* e = ::readdir(stream)) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode))
                stack.push_back(dir + "/" + std::string(n));
            else if (S_ISREG(st.st_mode))
                sum += static_cast<std::uint64_t>(st.st_size);
        }
        ::closedir(stream);
    }
    return sum;
}

CacheSizes measure_caches(const std::string& cache_dir) {
    CacheSizes sizes;
    for (const auto& c : kCacheFolders) {
        // f gathers all folders of the category before it is added to the total: thumbnail folders
        // of 10, 20 and 5 bytes give f = 35 and raise total by 35 once.
        std::uint64_t& f = field(sizes, c.category);
        for (const char* folder : c.folders) f += folder_bytes(cache_dir + "/" + folder);
        sizes.total += f;
    }
    return sizes;
}

CacheSizes clear_caches(const std::string& cache_dir) {
    for (const auto& c : kCacheFolders)
        for (const char* folder : c.folders) clear_folder(cache_dir + "/" + folder);
    return measure_caches(cache_dir);
}

}  // namespace mirvane_lib::housekeeping
