/*
 * Ends the library's scans, turns item ids into file paths within a source, saves items and
 * detaches watchers. Shutdown raises the sources' stop flags before joining the threads, so the
 * scans can wind down together. A path that fails one check comes back as none.
 */
#include "library/state.hpp"

#include <sys/stat.h>

#include "core/scope.hpp"
#include "library/watcher.hpp"

namespace mirvane_lib::library {

// Defined here because destroying the watcher's unique_ptr needs SourceWatcher's full type, which
// the header only declares.
SourceState::SourceState() = default;
SourceState::~SourceState() = default;

MediaLibrary::~MediaLibrary() {
    {
        std::shared_lock guard(lock);
        for (auto& [id, source] : sources) source->stop.store(true);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(threads_lock);
        // Swapped out so that the joins run without holding the scan threads lock.
        threads.swap(scan_threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::optional<std::string> resolve_item_path(const SourceState& source, const std::string& id) {
    // The id of a path that is not UTF-8 carries the path's bytes in a form of its own.
    auto candidate = path_for_item_id(id);
    if (!candidate || !parse_checked_path(*candidate)) return std::nullopt;
    // The root is stored canonical, so the path must be too before path_under compares them.
    auto canonical = canonical_path(*candidate);
    if (!canonical.ok()) return std::nullopt;
    const std::string& path = canonical.value();
    if (!path_under(source.root, path)) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (is_skipped_path(source.root, path)) return std::nullopt;
    if (!media_kind_for_extension(path)) return std::nullopt;
    return path;
}

void persist_item(SourceState& source, const std::string& id) {
    auto item = index_get(source.index, id);
    if (!item || !source.store) return;
    write_item(*source.store, source.id, *item);
}

std::unique_ptr<SourceWatcher> take_watcher(SourceState& source) {
    std::lock_guard guard(source.watch_lock);
    // The move leaves the slot null, so a second call gets nothing.
    return std::move(source.watcher);
}

void drop_watcher(SourceState& source) {
    // Destroyed outside the watch lock: ending a watch joins its reading thread.
    auto old = take_watcher(source);
}

}  // namespace mirvane_lib::library
