#include "library/scan.hpp"

#include <chrono>
#include <unordered_set>

#include "library/state.hpp"
#include "library/walker.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

constexpr std::size_t kScanBatch = 500;
constexpr auto kProgressSpacing = std::chrono::milliseconds(250);

void write_rows(SourceState& source) {
    if (!source.store) return;
    auto items = index_snapshot(source.index);
    (void)rewrite_source(*source.store, source.id, lossy_utf8(source.root), items);
}

}  // namespace

nlohmann::ordered_json to_json(const LibraryProgress& progress) {
    nlohmann::ordered_json j;
    j["sourceId"] = progress.source_id;
    j["found"] = progress.found;
    j["complete"] = progress.complete;
    return j;
}

void emit_library_progress(const EventSink& emit, const LibraryProgress& progress) {
    if (emit) emit("library-progress", to_json(progress));
}

void scan_source(std::shared_ptr<SourceState> source, WatchHooks hooks) {
    auto last_report = std::chrono::steady_clock::now();
    FolderWalker walker(source->root);
    std::unordered_set<std::string> seen;
    bool stopped = source->stop.load();
    while (!stopped) {
        std::vector<WalkEntry> entries;
        bool done = walker.next_batch(kScanBatch, entries);
        for (const auto& entry : entries) {
            LibraryItem item = item_from_entry(source->id, entry);
            seen.insert(item.id);
            index_upsert(source->index, std::move(item));
        }
        if (done) break;
        std::size_t count = index_count(source->index);
        auto now = std::chrono::steady_clock::now();
        if (now - last_report >= kProgressSpacing) {
            last_report = now;
            emit_library_progress(hooks.emit, {source->id, count, false});
        }
        stopped = source->stop.load();
    }
    if (!stopped) {
        if (!walker.truncated() && index_count(source->index) > seen.size()) index_retain(source->index, seen);
        write_rows(*source);
        source->complete.store(true);
        emit_library_progress(hooks.emit, {source->id, index_count(source->index), true});
        start_source_watcher(source, std::move(hooks));
    }
}

bool rescan_source(SourceState& source) {
    FolderWalker walker(source.root);
    std::unordered_set<std::string> seen;
    std::size_t before = index_count(source.index);
    for (;;) {
        std::vector<WalkEntry> entries;
        bool done = walker.next_batch(5000, entries);
        for (const auto& entry : entries) {
            LibraryItem item = item_from_entry(source.id, entry);
            seen.insert(item.id);
            index_upsert(source.index, std::move(item));
        }
        if (done || source.stop.load()) break;
    }
    if (source.stop.load()) return false;
    if (!walker.truncated() && index_count(source.index) > seen.size()) index_retain(source.index, seen);
    write_rows(source);
    return !seen.empty() || index_count(source.index) != before;
}

}  // namespace mirvane_lib::library
