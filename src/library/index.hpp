// A source's items in memory: an ordered list and a map from id to position, each behind its own
// readers-writer lock (both are the "index lock"; the list's is always taken first).
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/item.hpp"

namespace mirvane_lib::library {

struct ItemIndex {
    mutable std::shared_mutex list_lock;
    std::vector<LibraryItem> items;
    // Each item's name in lower case, at the item's position, kept with the list under its lock:
    // every query searches and orders by it, and lower-casing a name that is not ASCII is slow.
    std::vector<std::string> lower_names;
    std::vector<std::string> lower_folders;  // the same for each item's folder
    // The number of the last full walk that found each item (0: none), kept with the list: a walk
    // marks what it finds by position instead of gathering every id it saw.
    std::vector<std::uint32_t> walks;
    std::uint32_t last_walk = 0;  // under the list's lock
    mutable std::shared_mutex map_lock;
    std::unordered_map<std::string, std::size_t> positions;
    // A fill from the cache still to come: a warm start shows its first page before the cached
    // rows are all read, and everything else that reads or changes the index waits for them.
    mutable std::mutex fill_lock;  // "fill lock": guards `fill_pending` only
    mutable std::condition_variable fill_done;
    bool fill_pending = false;
};

// Marks a fill as coming; until index_fill or index_fill_abandoned, every other function below
// waits for it.
void index_expect_fill(ItemIndex& index);
// The fill that was coming will not: the cached rows could not be read.
void index_fill_abandoned(ItemIndex& index);
bool index_fill_pending(const ItemIndex& index);
void index_wait_filled(const ItemIndex& index);

// Builds an index from a list in order (a later duplicate id replaces the earlier one in place),
// and ends a fill that was coming.
void index_fill(ItemIndex& index, std::vector<LibraryItem> items);
// Inserts, or replaces in place; an unchanged file (same size and modification time) keeps its
// measurements and thumbnail.
void index_upsert(ItemIndex& index, LibraryItem item);
// A new walk's number, for marking what it finds.
std::uint32_t index_begin_walk(ItemIndex& index);
// index_upsert for each item of a batch, under one hold of the locks, each marked as found by
// `walk`.
void index_upsert_walked(ItemIndex& index, std::vector<LibraryItem>& items, std::uint32_t walk);
// Drops the items that `walk` did not find; answers whether any went.
bool index_drop_unwalked(ItemIndex& index, std::uint32_t walk);
std::size_t index_count(const ItemIndex& index);
std::optional<LibraryItem> index_get(const ItemIndex& index, const std::string& id);
std::vector<LibraryItem> index_snapshot(const ItemIndex& index);
// Removes the items whose files are at or below `path` (bytes, component by component). `while_held` runs while the item
// list is still held for writing, so that a matching database removal cannot interleave with
// another writer. Answers whether anything was removed.
bool index_remove_under(ItemIndex& index, const std::string& path, const std::function<void()>& while_held = {});
// Changes the item with that id in place under the write lock; false when it is gone.
bool index_update(ItemIndex& index, const std::string& id, const std::function<void(LibraryItem&)>& change);

}  // namespace mirvane_lib::library
