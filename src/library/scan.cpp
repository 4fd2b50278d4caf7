#include "library/scan.hpp"

#include <chrono>

#include "library/state.hpp"
#include "library/walker.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

constexpr std::size_t kScanBatch = 500;
constexpr auto kProgressSpacing = std::chrono::milliseconds(250);

// Reads the source's cached rows into the index, when a fill from them is coming.
void fill_from_cache(SourceState& source) {
    if (!index_fill_pending(source.index)) return;
    // On a connection of its own: a large library's rows take a while to read, and the first
    // page is read from the shared connection meanwhile.
    std::optional<std::vector<LibraryItem>> cached;
    if (source.store) {
        auto reader = open_library_reader(*source.store);
        cached = read_cached_items(reader ? *reader : *source.store, source.id, lossy_utf8(source.root));
    }
    if (!cached) {
        index_fill_abandoned(source.index);
        return;
    }
    source.complete.store(true);
    index_fill(source.index, std::move(*cached));
}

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

WalkResult walk_into_index(SourceState& source, std::size_t batch, const std::function<void()>& after_batch) {
    WalkResult result;
    if (source.stop.load()) {
        result.stopped = true;
        return result;
    }
    FolderWalker walker(source.root);
    std::uint32_t walk = index_begin_walk(source.index);
    std::vector<WalkEntry> entries;
    std::vector<LibraryItem> items;
    for (;;) {
        entries.clear();
        items.clear();
        bool done = walker.next_batch(batch, entries);
        items.reserve(entries.size());
        for (auto& entry : entries) items.push_back(item_from_entry(source.id, std::move(entry)));
        result.found += items.size();
        index_upsert_walked(source.index, items, walk);
        if (done) break;
        if (after_batch) after_batch();
        if (source.stop.load()) {
            result.stopped = true;
            return result;
        }
    }
    if (!walker.truncated()) index_drop_unwalked(source.index, walk);
    return result;
}

void scan_source(std::shared_ptr<SourceState> source, WatchHooks hooks) {
    fill_from_cache(*source);
    // Watched before the walk: a file deleted just after the walk passed it, or just after the
    // scan is told complete, would otherwise stay listed until the next start.
    EarlyWatch early = watch_before_walk(source->root, hooks);
    auto last_report = std::chrono::steady_clock::now();
    auto walked = walk_into_index(*source, kScanBatch, [&] {
        auto now = std::chrono::steady_clock::now();
        if (now - last_report >= kProgressSpacing) {
            last_report = now;
            emit_library_progress(hooks.emit, {source->id, index_count(source->index), false});
        }
    });
    if (walked.stopped) return;
    write_rows(*source);
    source->complete.store(true);
    emit_library_progress(hooks.emit, {source->id, index_count(source->index), true});
    start_source_watcher(source, std::move(early), std::move(hooks));
}

bool rescan_source(SourceState& source) {
    std::size_t before = index_count(source.index);
    auto walked = walk_into_index(source, 5000);
    if (walked.stopped || source.stop.load()) return false;
    write_rows(source);
    return walked.found > 0 || index_count(source.index) != before;
}

}  // namespace mirvane_lib::library
