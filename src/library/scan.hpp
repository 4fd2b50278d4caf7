// The folder scan: a source's one full walk per process, run on a thread of its own, which fills
// the index as it goes, drops what it no longer found, rewrites the database and starts the watcher.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "library/watcher.hpp"

namespace mirvane_lib::library {

struct SourceState;

struct LibraryProgress {
    std::string source_id;
    std::size_t found = 0;
    bool complete = false;
};
nlohmann::ordered_json to_json(const LibraryProgress& progress);

void emit_library_progress(const EventSink& emit, const LibraryProgress& progress);

struct WalkResult {
    bool stopped = false;  // the source was stopped part way; nothing was dropped
    std::size_t found = 0;
};
// One walk of the whole root into the index, `batch` files at a time, with `after_batch` run
// between batches; when the walk was whole, what it did not find is dropped.
WalkResult walk_into_index(SourceState& source, std::size_t batch, const std::function<void()>& after_batch = {});

// Runs the whole scan on the calling thread.
void scan_source(std::shared_ptr<SourceState> source, WatchHooks hooks);

// Walks the whole root again into the index, dropping what is gone when the walk was whole, and
// rewrites the database. For a watcher that lost events. Answers whether the index changed size
// or any file was found.
bool rescan_source(SourceState& source);

}  // namespace mirvane_lib::library
