// The library database: one SQLite file in the cache folder that remembers each source's items so
// that the next start shows them at once. It is a cache; every failure around it is silent and the
// library then works from its scans and watchers alone.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/item.hpp"
#include "library/sqlite.hpp"

namespace mirvane_lib::library {

// The one connection of the process and the statements it keeps prepared. Every use holds `lock`
// ("store lock") for the whole operation.
struct LibraryStore {
    std::string path;  // the database file, for a reader of its own
    std::mutex lock;
    Connection db;
    Statement select_root;
    Statement select_items;
    Statement count_items;
    Statement insert_item;
    Statement delete_source_items;
    Statement insert_source;
    Statement delete_under;
    Statement nth_newest;
    Statement nth_oldest;
    Statement select_dated;
    Statement count_kinds;
};

inline constexpr const char* kLibraryDbName = "library.sqlite";

// Opens (or makes) the database in the cache folder. A file that cannot be used (damaged anywhere
// in it, not a database, locked past the busy time-out, refusing writes, a schema the probe
// refuses) is renamed aside, and a new one made; only the newest copy set aside is kept. When
// that fails too the answer is null and the library runs without a store.
std::shared_ptr<LibraryStore> open_library_db(const std::string& cache_dir);

// A second connection to the same file, for reading a large source's rows without holding the
// shared store's lock that long; null when it cannot be opened or prepared.
std::shared_ptr<LibraryStore> open_library_reader(const LibraryStore& store);

// Opens one connection and brings its schema to version 1; null with `error` on any failure.
std::optional<Connection> open_library_connection(const std::string& path, SqlError& error);

// The cached items of a source, when its stored root equals `root_text` byte for byte; nothing
// when there is no such row or anything fails (one bad row included).
std::optional<std::vector<LibraryItem>> read_cached_items(LibraryStore& store, const std::string& source_id,
                                                          const std::string& root_text);
// Whether the source has cached rows for a root equal to `root_text` byte for byte.
bool cached_root_matches(LibraryStore& store, const std::string& source_id, const std::string& root_text);

// What a first page in date order needs of the cached rows, without reading them all: every row
// of `kinds` (all when empty) dated at or beyond the `n`-th in that order, and how many rows of
// those kinds there are.
struct CachedFirstRows {
    std::vector<LibraryItem> items;
    std::uint64_t total = 0;
};
// Nothing when the stored root differs, `n` is 0, or anything fails (one bad row included).
std::optional<CachedFirstRows> read_cached_first_rows(LibraryStore& store, const std::string& source_id,
                                                      const std::string& root_text, const std::vector<MediaKind>& kinds,
                                                      bool newest, std::uint64_t n);

// Replaces the source's rows with `items` in one transaction; old rows stay when anything fails.
// Answers whether it committed.
bool rewrite_source(LibraryStore& store, const std::string& source_id, const std::string& root_text,
                    const std::vector<LibraryItem>& items);
// Inserts or replaces one item's row; errors are dropped.
void write_item(LibraryStore& store, const std::string& source_id, const LibraryItem& item);
// Removes the rows of the files at or below `path` (bytes), whichever form their ids have; errors
// are dropped.
void remove_rows_under(LibraryStore& store, const std::string& source_id, const std::string& path);

}  // namespace mirvane_lib::library
