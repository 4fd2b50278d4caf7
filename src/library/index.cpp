#include "library/index.hpp"

#include <mutex>

namespace mirvane_lib::library {

namespace {

std::unordered_map<std::string, std::size_t> positions_of(const std::vector<LibraryItem>& items) {
    std::unordered_map<std::string, std::size_t> map;
    map.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) map[items[i].id] = i;
    return map;
}

bool id_under(const std::string& path, const std::string& id) {
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (id == base) return true;
    if (base == "/") return !id.empty() && id[0] == '/';
    return id.size() > base.size() && id.compare(0, base.size(), base) == 0 && id[base.size()] == '/';
}

}  // namespace

void index_fill(ItemIndex& index, std::vector<LibraryItem> items) {
    std::unique_lock list(index.list_lock);
    std::unique_lock map(index.map_lock);
    index.items.clear();
    index.positions.clear();
    for (auto& item : items) {
        auto [it, fresh] = index.positions.try_emplace(item.id, index.items.size());
        if (fresh)
            index.items.push_back(std::move(item));
        else
            index.items[it->second] = std::move(item);
    }
}

void index_upsert(ItemIndex& index, LibraryItem item) {
    std::unique_lock list(index.list_lock);
    std::unique_lock map(index.map_lock);
    auto it = index.positions.find(item.id);
    if (it == index.positions.end()) {
        index.positions.emplace(item.id, index.items.size());
        index.items.push_back(std::move(item));
        return;
    }
    LibraryItem& old = index.items[it->second];
    if (old.size == item.size && old.modified == item.modified) {
        item.duration = old.duration;
        item.width = old.width;
        item.height = old.height;
        item.thumbnail = old.thumbnail;
    }
    old = std::move(item);
}

std::size_t index_count(const ItemIndex& index) {
    std::shared_lock list(index.list_lock);
    return index.items.size();
}

std::optional<LibraryItem> index_get(const ItemIndex& index, const std::string& id) {
    std::shared_lock list(index.list_lock);
    std::shared_lock map(index.map_lock);
    auto it = index.positions.find(id);
    if (it == index.positions.end() || it->second >= index.items.size()) return std::nullopt;
    return index.items[it->second];
}

std::vector<LibraryItem> index_snapshot(const ItemIndex& index) {
    std::shared_lock list(index.list_lock);
    return index.items;
}

void index_retain(ItemIndex& index, const std::unordered_set<std::string>& ids) {
    std::unique_lock list(index.list_lock);
    std::erase_if(index.items, [&](const LibraryItem& item) { return !ids.contains(item.id); });
    auto fresh = positions_of(index.items);
    std::unique_lock map(index.map_lock);
    index.positions = std::move(fresh);
}

bool index_remove_under(ItemIndex& index, const std::string& path, const std::function<void()>& while_held) {
    std::unique_lock list(index.list_lock);
    auto removed = std::erase_if(index.items, [&](const LibraryItem& item) { return id_under(path, item.id); });
    if (while_held) while_held();
    if (removed > 0) {
        auto fresh = positions_of(index.items);
        std::unique_lock map(index.map_lock);
        index.positions = std::move(fresh);
    }
    return removed > 0;
}

bool index_update(ItemIndex& index, const std::string& id, const std::function<void(LibraryItem&)>& change) {
    std::unique_lock list(index.list_lock);
    std::size_t position;
    {
        std::shared_lock map(index.map_lock);
        auto it = index.positions.find(id);
        if (it == index.positions.end() || it->second >= index.items.size()) return false;
        position = it->second;
    }
    change(index.items[position]);
    return true;
}

}  // namespace mirvane_lib::library
