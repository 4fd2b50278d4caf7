/*
 * Hands out the shared state of one source, making it on first use and starting its scan once. A
 * known source is answered under the shared lock alone. Otherwise the folder is looked up and
 * resolved with no lock held, and the map is checked again under the exclusive lock before a new
 * state goes in. The scan runs on its own thread, which the library keeps.
 */
#include "library/load.hpp"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/scope.hpp"
#include "core/state.hpp"
#include "library/scan.hpp"
#include "library/sources.hpp"
#include "library/state.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::library {

namespace {

WatchHooks hooks_for(const EventSink& emit, MediaLibrary& library, const std::string& source_id) {
    auto told = library.watch_limit_told;
    return WatchHooks{
        .emit = emit,
        .on_watch_limit =
            [told, emit, source_id] {
                // The flag comes from the library, not the source, so if several sources reach the
                // limit at once, exchange lets only the first send a notice, with its own id.
                if (told->exchange(true) || !emit) return;
                nlohmann::ordered_json payload;
                payload["sourceId"] = source_id;
                payload["limit"] = "fs.inotify.max_user_watches";
                payload["message"] = kWatchLimitNotice;
                emit("library-notice", std::move(payload));
            },
    };
}

}  // namespace

Result<std::shared_ptr<SourceState>> load_source_items(const EventSink& emit, MediaLibrary& library,
                                                       const AppState& state, const std::string& source_id) {
    {
        std::shared_lock guard(library.lock);
        auto it = library.sources.find(source_id);
        if (it != library.sources.end()) return it->second;
    }
    std::optional<std::string> folder;
    for (auto& s : known_folders(state.data_dir))
        if (s.id == source_id) {
            if (!s.path) return AppError::not_found();
            folder = s.path;
            break;
        }
    if (!folder) return AppError::not_found();
    std::string root = TRY(canonical_path(*folder));

    std::shared_ptr<SourceState> source;
    {
        std::unique_lock guard(library.lock);
        // Another thread may have added this source between the two locks; using its state keeps
        // one index and one scan per source.
        auto it = library.sources.find(source_id);
        if (it != library.sources.end()) {
            source = it->second;
        } else {
            std::call_once(library.store_once, [&] { library.store = open_library_db(state.cache_dir); });
            source = std::make_shared<SourceState>();
            source->id = source_id;
            source->root = root;
            source->store = library.store;
            // The cached rows are read on the scan's thread, before its walk: the first page
            // does not wait for them (run_query), everything else does (the index).
            if (library.store && cached_root_matches(*library.store, source_id, lossy_utf8(root)))
                index_expect_fill(source->index);
            // Added only after index_expect_fill, so a thread that finds the source in the map
            // already sees the pending fill and waits instead of reading an empty index.
            library.sources.emplace(source_id, source);
        }
    }
    // Both the thread that made the state and one that met it in the second lookup arrive here;
    // exchange lets one of them start the scan.
    if (!source->scan_started.exchange(true)) {
        std::thread scan(scan_source, source, hooks_for(emit, library, source_id));
        std::lock_guard guard(library.threads_lock);
        // Destroying a std::thread that is still joinable ends the program, so the handle is moved
        // into the library instead of dying with this block.
        library.scan_threads.push_back(std::move(scan));
    }
    return source;
}

}  // namespace mirvane_lib::library
