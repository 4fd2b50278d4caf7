#include "library/state.hpp"

#include <sys/stat.h>

#include "core/scope.hpp"
#include "library/watcher.hpp"

namespace mirvane_lib::library {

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
        threads.swap(scan_threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::optional<std::string> resolve_item_path(const SourceState& source, const std::string& id) {
    if (!parse_checked_path(id)) return std::nullopt;
    std::string candidate = id;
    // The text form of a name that is not UTF-8 names no file; the index keeps the real bytes.
    if (auto item = index_get(source.index, id); item && !item->path.empty()) candidate = item->path;
    if (!parse_checked_path(candidate)) return std::nullopt;
    auto canonical = canonical_path(candidate);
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

void drop_watcher(SourceState& source) {
    std::unique_ptr<SourceWatcher> old;
    {
        std::lock_guard guard(source.watch_lock);
        old = std::move(source.watcher);
    }
    // Destroyed outside the lock: ending a watch joins its reading thread.
}

}  // namespace mirvane_lib::library
