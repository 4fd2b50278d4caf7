// The media library's managed state: the loaded sources by id, each with its items, its scan and
// watcher flags, and the one database handle they share.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>
#include <unordered_map>

#include "library/index.hpp"
#include "library/store.hpp"

namespace mirvane_lib::library {

class SourceWatcher;

struct SourceState {
    SourceState();
    ~SourceState();
    SourceState(const SourceState&) = delete;
    SourceState& operator=(const SourceState&) = delete;

    std::string id;
    std::string root;  // canonical, as bytes
    std::atomic<bool> stop{false};
    ItemIndex index;
    std::mutex watch_lock;  // "watch lock": guards `watcher` only
    std::unique_ptr<SourceWatcher> watcher;
    std::shared_ptr<LibraryStore> store;  // null when the library runs without a database
    std::atomic<bool> complete{false};
    std::atomic<bool> scan_started{false};
};

struct MediaLibrary {
    MediaLibrary() = default;
    // Stops every scan and waits for the scan threads, so that none outlives the library.
    ~MediaLibrary();
    MediaLibrary(const MediaLibrary&) = delete;
    MediaLibrary& operator=(const MediaLibrary&) = delete;

    std::shared_mutex lock;  // "media lock"
    std::unordered_map<std::string, std::shared_ptr<SourceState>> sources;
    std::once_flag store_once;
    std::shared_ptr<LibraryStore> store;
    // Set once the interface has been told that the system's limit on watches was reached.
    std::shared_ptr<std::atomic<bool>> watch_limit_told = std::make_shared<std::atomic<bool>>(false);
    std::mutex threads_lock;  // "scan threads lock"
    std::vector<std::thread> scan_threads;
};

// The canonical path of a media file under the source's root named by an item id, or none. The
// item need not be in the index; a name that is not UTF-8 is found through its id's bytes.
std::optional<std::string> resolve_item_path(const SourceState& source, const std::string& id);

// Copies the item with that id from the index to the database (nothing without a store).
void persist_item(SourceState& source, const std::string& id);

// Takes the watcher out of its slot and drops it, which ends its watch.
void drop_watcher(SourceState& source);
// Takes the watcher out of its slot for the caller to drop, outside whatever lock it holds.
std::unique_ptr<SourceWatcher> take_watcher(SourceState& source);

}  // namespace mirvane_lib::library
