/*
 * Keeps a list of media items in memory with three parallel columns (lower-cased names,
 * lower-cased folders, walk numbers) and a map from id to position. Changes must keep all five in
 * step. The list lock is taken before the map lock, and positions change only with the list lock
 * held exclusively. While a fill is pending the other operations wait for it. A rescan takes a
 * number from index_begin_walk, stamps what it finds through index_upsert_walked and then has
 * index_drop_unwalked remove the rest.
 */
#include "library/index.hpp"

#include <algorithm>
#include <mutex>

#include "library/kinds.hpp"

namespace mirvane_lib::library {

namespace {

std::unordered_map<std::string, std::size_t> positions_of(const std::vector<LibraryItem>& items) {
    std::unordered_map<std::string, std::size_t> map;
    map.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) map[items[i].id] = i;
    return map;
}

bool path_at_or_below(const std::string& path, const std::string& id) {
    // Trailing slashes are cut first, so "/a/b/" acts as "/a/b": it matches "/a/b" and "/a/b/c"
    // but not "/a/bc", because the character after the base must be a slash.
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (id == base) return true;
    // The root needs its own test: the general one below would look for a second slash right after
    // the first and reject "/a".
    if (base == "/") return !id.empty() && id[0] == '/';
    return id.size() > base.size() && id.compare(0, base.size(), base) == 0 && id[base.size()] == '/';
}

// Removes the items `gone` picks by position, keeping the order of the rest and what is kept
// beside them; answers how many went.
template <class Gone>
std::size_t erase_items(ItemIndex& index, const Gone& gone) {
    // The caller holds the list lock exclusively and rebuilds the positions afterwards. `kept`
    // never passes i, so slot i is still untouched when `gone` looks at it.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < index.items.size(); ++i) {
        if (gone(i)) continue;
        if (kept != i) {
            index.items[kept] = std::move(index.items[i]);
            index.lower_names[kept] = std::move(index.lower_names[i]);
            index.lower_folders[kept] = std::move(index.lower_folders[i]);
            index.walks[kept] = index.walks[i];
        }
        ++kept;
    }
    std::size_t removed = index.items.size() - kept;
    index.items.resize(kept);
    index.lower_names.resize(kept);
    index.lower_folders.resize(kept);
    index.walks.resize(kept);
    return removed;
}

// An id in the bytes form is compared by the path it carries: the watcher names paths as bytes.
bool id_under(const std::string& path, const std::string& id) {
    if (!id.starts_with(kBytesIdPrefix)) return path_at_or_below(path, id);
    auto bytes = path_for_item_id(id);
    // An id whose bytes cannot be decoded lies under no path and is kept.
    return bytes && path_at_or_below(path, *bytes);
}

// Inserts, or replaces in place, with both locks held; answers the item's position.
std::size_t place(ItemIndex& index, LibraryItem item, std::string lower, std::string lower_folder) {
    // items.size() is the right position only because the push_backs follow directly. The id is
    // copied into the map before the item is moved.
    auto [it, fresh] = index.positions.try_emplace(item.id, index.items.size());
    if (fresh) {
        index.items.push_back(std::move(item));
        index.lower_names.push_back(std::move(lower));
        index.lower_folders.push_back(std::move(lower_folder));
        index.walks.push_back(0);
        return it->second;
    }
    index.lower_names[it->second] = std::move(lower);
    index.lower_folders[it->second] = std::move(lower_folder);
    LibraryItem& old = index.items[it->second];
    // The same size and time are taken to mean an unchanged file, so the details and thumbnail
    // found earlier carry over, even over values the new item brings. Otherwise they are dropped
    // and have to be found again.
    if (old.size == item.size && old.modified == item.modified) {
        item.duration = old.duration;
        item.width = old.width;
        item.height = old.height;
        item.thumbnail = old.thumbnail;
    }
    old = std::move(item);
    return it->second;
}

// Lower-cases folders, remembering the last one: the items of one folder come together.
class FolderLower {
public:
    const std::string& operator()(const std::string& folder) {
        // known_ covers a first folder that is empty, which would otherwise equal the initial
        // folder_ before anything was computed.
        if (!known_ || folder != folder_) {
            folder_ = folder;
            lower_ = lower_text(folder);
            known_ = true;
        }
        return lower_;
    }

private:
    bool known_ = false;
    std::string folder_, lower_;
};

}  // namespace

// Has to come before the filling is handed to another thread; a reader arriving earlier would not
// wait and would see an empty index.
void index_expect_fill(ItemIndex& index) {
    std::lock_guard guard(index.fill_lock);
    index.fill_pending = true;
}

void index_fill_abandoned(ItemIndex& index) {
    {
        std::lock_guard guard(index.fill_lock);
        index.fill_pending = false;
    }
    index.fill_done.notify_all();
}

bool index_fill_pending(const ItemIndex& index) {
    std::lock_guard guard(index.fill_lock);
    return index.fill_pending;
}

void index_wait_filled(const ItemIndex& index) {
    // Must not be called with the list lock held: index_fill needs that lock to finish, and
    // neither side could go on.
    std::unique_lock guard(index.fill_lock);
    index.fill_done.wait(guard, [&] { return !index.fill_pending; });
}

void index_fill(ItemIndex& index, std::vector<LibraryItem> items) {
    // Waiters are let go only once the list is whole.
    struct Done {
        ItemIndex& index;
        // `done` is declared before the locks and so destroyed after them: waiters wake once both
        // are free, and also when filling throws.
        ~Done() { index_fill_abandoned(index); }
    } done{index};
    std::unique_lock list(index.list_lock);
    std::unique_lock map(index.map_lock);
    index.positions.clear();
    index.positions.reserve(items.size());
    // The given list becomes the index's own, made unique in place: a second list of a large
    // library would be as much fresh memory again, which is what a warm start waits on most.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // For ids A, B, A, C the second A replaces the first in slot 0 and C moves from slot 3 to
        // slot 2, leaving three items. The last duplicate wins but takes the first one's place.
        auto [it, fresh] = index.positions.try_emplace(items[i].id, kept);
        if (!fresh) {
            items[it->second] = std::move(items[i]);
            continue;
        }
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
    index.items = std::move(items);
    index.lower_names.clear();
    index.lower_folders.clear();
    index.lower_names.reserve(kept);
    index.lower_folders.reserve(kept);
    FolderLower folders;
    for (const auto& item : index.items) {
        index.lower_names.push_back(lower_text(item.name));
        index.lower_folders.push_back(folders(item.folder));
    }
    index.walks.assign(kept, 0);
}

std::uint32_t index_begin_walk(ItemIndex& index) {
    // index_fill resets every walk number to 0, so a walk must not start stamping until the fill
    // is over.
    index_wait_filled(index);
    std::unique_lock list(index.list_lock);
    return ++index.last_walk;
}

void index_upsert_walked(ItemIndex& index, std::vector<LibraryItem>& items, std::uint32_t walk) {
    index_wait_filled(index);
    std::vector<std::string> lower_names, lower_folders;
    // Lower-casing is done before the locks are taken, so readers are not held up by it.
    lower_names.reserve(items.size());
    lower_folders.reserve(items.size());
    FolderLower folders;
    for (const auto& item : items) {
        lower_names.push_back(lower_text(item.name));
        lower_folders.push_back(folders(item.folder));
    }
    std::unique_lock list(index.list_lock);
    std::unique_lock map(index.map_lock);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::size_t at = place(index, std::move(items[i]), std::move(lower_names[i]), std::move(lower_folders[i]));
        index.walks[at] = walk;
    }
}

bool index_drop_unwalked(ItemIndex& index, std::uint32_t walk) {
    index_wait_filled(index);
    std::unique_lock list(index.list_lock);
    // When everything was seen, this returns before the costly rebuild of the positions. Call it
    // only after a complete walk, since an item the walk did not reach is removed.
    if (std::find_if(index.walks.begin(), index.walks.end(), [&](std::uint32_t w) { return w != walk; }) ==
        index.walks.end())
        return false;
    erase_items(index, [&](std::size_t i) { return index.walks[i] != walk; });
    auto fresh = positions_of(index.items);
    std::unique_lock map(index.map_lock);
    index.positions = std::move(fresh);
    return true;
}

void index_upsert(ItemIndex& index, LibraryItem item) {
    index_wait_filled(index);
    std::string lower = lower_text(item.name);
    std::string lower_folder = lower_text(item.folder);
    std::unique_lock list(index.list_lock);
    std::unique_lock map(index.map_lock);
    place(index, std::move(item), std::move(lower), std::move(lower_folder));
}

std::size_t index_count(const ItemIndex& index) {
    index_wait_filled(index);
    std::shared_lock list(index.list_lock);
    return index.items.size();
}

std::optional<LibraryItem> index_get(const ItemIndex& index, const std::string& id) {
    index_wait_filled(index);
    std::shared_lock list(index.list_lock);
    std::shared_lock map(index.map_lock);
    auto it = index.positions.find(id);
    if (it == index.positions.end() || it->second >= index.items.size()) return std::nullopt;
    // A copy, so changing it does not change the index; index_update does that.
    return index.items[it->second];
}

std::vector<LibraryItem> index_snapshot(const ItemIndex& index) {
    index_wait_filled(index);
    std::shared_lock list(index.list_lock);
    return index.items;
}

bool index_remove_under(ItemIndex& index, const std::string& path, const std::function<void()>& while_held) {
    index_wait_filled(index);
    std::unique_lock list(index.list_lock);
    auto removed = erase_items(index, [&](std::size_t i) { return id_under(path, index.items[i].id); });
    // Runs under the list lock even if nothing was removed, and before the positions are rebuilt.
    // It must not call functions that take this index's list lock.
    if (while_held) while_held();
    if (removed > 0) {
        auto fresh = positions_of(index.items);
        std::unique_lock map(index.map_lock);
        index.positions = std::move(fresh);
    }
    return removed > 0;
}

bool index_update(ItemIndex& index, const std::string& id, const std::function<void(LibraryItem&)>& change) {
    index_wait_filled(index);
    std::unique_lock list(index.list_lock);
    std::size_t position;
    {
        std::shared_lock map(index.map_lock);
        auto it = index.positions.find(id);
        if (it == index.positions.end() || it->second >= index.items.size()) return false;
        position = it->second;
    }
    LibraryItem& item = index.items[position];
    std::string name = item.name, folder = item.folder;
    // The change must leave the id alone, because the position map is not updated here. Changes to
    // name or folder are noticed, and their lower-case forms follow.
    change(item);
    if (item.name != name) index.lower_names[position] = lower_text(item.name);
    if (item.folder != folder) index.lower_folders[position] = lower_text(item.folder);
    return true;
}

}  // namespace mirvane_lib::library
