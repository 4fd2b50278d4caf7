#include "library/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <sqlite3.h>

#include "core/atomic.hpp"

namespace mirvane_lib::library {

namespace {

constexpr const char* kSchema =
    "DROP TABLE IF EXISTS items; DROP TABLE IF EXISTS sources;"
    "CREATE TABLE sources (id TEXT PRIMARY KEY, root TEXT NOT NULL, scanned_at INTEGER NOT NULL);"
    "CREATE TABLE items (\n"
    "    source TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, kind INTEGER NOT NULL,\n"
    "    size INTEGER, created INTEGER, modified INTEGER, folder TEXT NOT NULL, cloud_only INTEGER NOT NULL,\n"
    "    duration REAL, width INTEGER, height INTEGER,\n"
    "    PRIMARY KEY (source, id)) WITHOUT ROWID;";

// The order of a warm start's first page: every date sort ranks by this key first, so the first
// page's rows are found through this index without reading the rest. Files made before it get it
// at their next open.
constexpr const char* kDateIndex =
    "CREATE INDEX IF NOT EXISTS items_by_date ON items (source, coalesce(created, modified, 0), kind)";

constexpr const char* kSelectRoot = "SELECT root FROM sources WHERE id = ?1";
constexpr const char* kSelectItems =
    "SELECT id, name, kind, size, created, modified, folder, cloud_only, duration, width, height FROM items WHERE "
    "source = ?1";
constexpr const char* kCountItems = "SELECT count(*) FROM items WHERE source = ?1";
// The date of the row at a place in date order, among the rows of up to three kinds.
constexpr const char* kNthNewest =
    "SELECT coalesce(created, modified, 0) FROM items WHERE source = ?1 AND kind IN (?2, ?3, ?4) "
    "ORDER BY coalesce(created, modified, 0) DESC LIMIT 1 OFFSET ?5";
constexpr const char* kNthOldest =
    "SELECT coalesce(created, modified, 0) FROM items WHERE source = ?1 AND kind IN (?2, ?3, ?4) "
    "ORDER BY coalesce(created, modified, 0) ASC LIMIT 1 OFFSET ?5";
// The rows of those kinds dated from ?5 to ?6, both included.
constexpr const char* kSelectDated =
    "SELECT id, name, kind, size, created, modified, folder, cloud_only, duration, width, height FROM items WHERE "
    "source = ?1 AND kind IN (?2, ?3, ?4) AND coalesce(created, modified, 0) BETWEEN ?5 AND ?6";
constexpr const char* kCountKinds = "SELECT count(*) FROM items WHERE source = ?1 AND kind IN (?2, ?3, ?4)";
constexpr const char* kInsertItem =
    "INSERT OR REPLACE INTO items (source, id, name, kind, size, created, modified, folder, cloud_only, duration, "
    "width, height)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr const char* kDeleteSourceItems = "DELETE FROM items WHERE source = ?1";
constexpr const char* kInsertSource = "INSERT OR REPLACE INTO sources (id, root, scanned_at) VALUES (?1, ?2, ?3)";
constexpr const char* kDeleteUnder =
    "DELETE FROM items WHERE source = ?1 AND (id = ?2 OR (id >= ?3 AND id < ?4))";

std::int64_t now_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// A file the library cannot use is moved out of the way under a name of its own, with its
// companions, so that the newest damaged copy is there to look at. Copies set aside before it go:
// a cache damaged again and again must not fill the disk.
void set_aside(const std::string& path) {
    std::string aside = path + ".set-aside-" + random_uuid_hex();
    bool moved = false;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string from = path + suffix;
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(from, ec)) &&
            std::rename(from.c_str(), (aside + suffix).c_str()) == 0 && *suffix == '\0')
            moved = true;
    }
    if (!moved) return;
    namespace fs = std::filesystem;
    fs::path file(path);
    std::string prefix = file.filename().string() + ".set-aside-";
    std::string kept = fs::path(aside).filename().string();
    std::error_code ec;
    std::vector<fs::path> older;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && !name.starts_with(kept)) older.push_back(it->path());
    }
    for (const auto& old : older) fs::remove(old, ec);
}

// SQLite's own check of every page of the file, tables and indexes alike: a damaged page of the
// items, which the probe of `sources` never reads, would otherwise fail every cached read and
// every rewrite, silently, at every start. The quick form reads every page and every record as
// the full one does, but does not look each row up again in the date index, which takes the full
// form ten times as long on a large library; a date index that disagrees with its table can only
// misplace a warm start's first page until the index is filled, never lose a row.
bool file_is_whole(Connection& db, SqlError& error) {
    Statement check = db.prepare("PRAGMA quick_check(1)", &error);
    if (!check) return false;
    int rc = check.step();
    if (rc == SQLITE_ROW && check.column_type(0) == SQLITE_TEXT && check.column_text(0) == "ok") return true;
    error = rc == SQLITE_ROW ? SqlError{SQLITE_CORRUPT, check.column_text(0)} : db.last_error();
    return false;
}

bool prepare_all(LibraryStore& store) {
    store.select_root = store.db.prepare(kSelectRoot);
    store.select_items = store.db.prepare(kSelectItems);
    store.count_items = store.db.prepare(kCountItems);
    store.insert_item = store.db.prepare(kInsertItem);
    store.delete_source_items = store.db.prepare(kDeleteSourceItems);
    store.insert_source = store.db.prepare(kInsertSource);
    store.delete_under = store.db.prepare(kDeleteUnder);
    store.nth_newest = store.db.prepare(kNthNewest);
    store.nth_oldest = store.db.prepare(kNthOldest);
    store.select_dated = store.db.prepare(kSelectDated);
    store.count_kinds = store.db.prepare(kCountKinds);
    return store.select_root && store.select_items && store.count_items && store.insert_item && store.delete_source_items &&
           store.insert_source && store.delete_under && store.nth_newest && store.nth_oldest && store.select_dated &&
           store.count_kinds;
}

bool bind_item(Statement& s, const std::string& source_id, const LibraryItem& item) {
    auto opt_int = [](const auto& v) -> std::optional<std::int64_t> {
        if (!v) return std::nullopt;
        return static_cast<std::int64_t>(*v);
    };
    return s.bind(1, std::string_view(source_id)) && s.bind(2, std::string_view(item.id)) &&
           s.bind(3, std::string_view(item.name)) && s.bind(4, std::int64_t{kind_code(item.kind)}) &&
           s.bind(5, opt_int(item.size)) && s.bind(6, item.created) && s.bind(7, item.modified) &&
           s.bind(8, std::string_view(item.folder)) && s.bind(9, std::int64_t{item.cloud_only ? 1 : 0}) &&
           s.bind(10, item.duration) && s.bind(11, opt_int(item.width)) && s.bind(12, opt_int(item.height));
}

// One row by the column rules; nothing when a column has a type the rules refuse.
std::optional<LibraryItem> read_row(const Statement& s, const std::string& source_id) {
    LibraryItem item;
    auto text = [&](int c, std::string& out) {
        if (s.column_type(c) != SQLITE_TEXT) return false;
        out = s.column_text(c);
        return true;
    };
    auto opt_int = [&](int c, std::optional<std::int64_t>& out) {
        int t = s.column_type(c);
        if (t == SQLITE_NULL) return true;
        if (t != SQLITE_INTEGER) return false;
        out = s.column_int(c);
        return true;
    };
    auto dimension = [&](int c, std::optional<std::uint32_t>& out) {
        std::optional<std::int64_t> v;
        if (!opt_int(c, v)) return false;
        if (v && (*v < 0 || *v > 4294967295LL)) return false;
        if (v) out = static_cast<std::uint32_t>(*v);
        return true;
    };
    if (!text(0, item.id) || !text(1, item.name) || !text(6, item.folder)) return std::nullopt;
    if (s.column_type(2) != SQLITE_INTEGER || s.column_type(7) != SQLITE_INTEGER) return std::nullopt;
    item.kind = kind_from_code(s.column_int(2));
    item.cloud_only = s.column_int(7) != 0;
    std::optional<std::int64_t> size;
    if (!opt_int(3, size) || !opt_int(4, item.created) || !opt_int(5, item.modified)) return std::nullopt;
    if (size) item.size = static_cast<std::uint64_t>(*size);
    int dt = s.column_type(8);
    if (dt == SQLITE_INTEGER || dt == SQLITE_FLOAT)
        item.duration = s.column_double(8);
    else if (dt != SQLITE_NULL)
        return std::nullopt;
    if (!dimension(9, item.width) || !dimension(10, item.height)) return std::nullopt;
    item.source = source_id;
    return item;
}

}  // namespace

std::optional<Connection> open_library_connection(const std::string& path, SqlError& error) {
    auto opened = Connection::open(path, 5000, error);
    if (!opened) return std::nullopt;
    Connection db = std::move(*opened);
    // A file SQLite could only open for reading (a read-only file or disk) would take no scan
    // results; it counts as unusable like a damaged one.
    if (db.read_only()) {
        error = {SQLITE_READONLY, "read-only"};
        return std::nullopt;
    }
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA temp_store=MEMORY"})
        if (!db.exec(pragma, &error)) return std::nullopt;
    Statement version = db.prepare("PRAGMA user_version", &error);
    if (!version || version.step() != SQLITE_ROW) {
        error = db.last_error();
        return std::nullopt;
    }
    std::int64_t v = version.column_int(0);
    version = Statement{};
    if (static_cast<std::int32_t>(v) != 1) {
        if (!db.exec(kSchema, &error) || !db.exec("PRAGMA user_version=1", &error)) return std::nullopt;
    }
    Statement probe = db.prepare("SELECT count(*) FROM sources", &error);
    if (!probe || probe.step() != SQLITE_ROW) {
        error = db.last_error();
        return std::nullopt;
    }
    probe = Statement{};
    if (!db.exec(kDateIndex, &error)) return std::nullopt;
    if (!file_is_whole(db, error)) return std::nullopt;
    return db;
}

std::shared_ptr<LibraryStore> open_library_db(const std::string& cache_dir) {
    std::string path = cache_dir + "/" + kLibraryDbName;
    (void)create_folders(cache_dir);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SqlError error;
        auto db = open_library_connection(path, error);
        if (db) {
            auto store = std::make_shared<LibraryStore>();
            store->path = path;
            store->db = std::move(*db);
            if (prepare_all(*store)) return store;
            store.reset();
        }
        if (attempt == 0) set_aside(path);
    }
    return nullptr;
}

namespace {

// Whether the source's stored root equals `root_text` byte for byte; the caller holds the lock.
bool root_matches(LibraryStore& store, const std::string& source_id, const std::string& root_text) {
    Statement& root = store.select_root;
    root.reset();
    bool same = root.bind(1, std::string_view(source_id)) && root.step() == SQLITE_ROW &&
                root.column_type(0) == SQLITE_TEXT && root.column_text(0) == root_text;
    root.reset();
    return same;
}

// Binds the source and up to three kinds (all of them when none are given) to ?1..?4.
bool bind_kinds(Statement& s, const std::string& source_id, const std::vector<MediaKind>& kinds) {
    static constexpr MediaKind kAll[] = {MediaKind::photo, MediaKind::video, MediaKind::audio};
    if (!s.bind(1, std::string_view(source_id))) return false;
    for (int i = 0; i < 3; ++i) {
        MediaKind k = kinds.empty() ? kAll[i] : kinds[std::min<std::size_t>(static_cast<std::size_t>(i), kinds.size() - 1)];
        if (!s.bind(2 + i, std::int64_t{kind_code(k)})) return false;
    }
    return true;
}

}  // namespace

bool cached_root_matches(LibraryStore& store, const std::string& source_id, const std::string& root_text) {
    std::lock_guard guard(store.lock);
    return root_matches(store, source_id, root_text);
}

std::optional<CachedFirstRows> read_cached_first_rows(LibraryStore& store, const std::string& source_id,
                                                      const std::string& root_text, const std::vector<MediaKind>& kinds,
                                                      bool newest, std::uint64_t n) {
    std::lock_guard guard(store.lock);
    if (n == 0 || !root_matches(store, source_id, root_text)) return std::nullopt;
    CachedFirstRows out;
    Statement& count = store.count_kinds;
    count.reset();
    bool counted = bind_kinds(count, source_id, kinds) && count.step() == SQLITE_ROW;
    std::int64_t total = counted ? count.column_int(0) : -1;
    count.reset();
    if (total < 0) return std::nullopt;
    out.total = static_cast<std::uint64_t>(total);
    // The n-th date bounds the page: every row of the page is dated at or beyond it, and every
    // row that shares it is read too, so that the caller's full order settles the ties.
    std::int64_t from = std::numeric_limits<std::int64_t>::min(), to = std::numeric_limits<std::int64_t>::max();
    Statement& nth = newest ? store.nth_newest : store.nth_oldest;
    nth.reset();
    if (!bind_kinds(nth, source_id, kinds) || !nth.bind(5, static_cast<std::int64_t>(n - 1))) return std::nullopt;
    int rc = nth.step();
    if (rc == SQLITE_ROW) {
        if (nth.column_type(0) != SQLITE_INTEGER) {
            nth.reset();
            return std::nullopt;
        }
        (newest ? from : to) = nth.column_int(0);
    } else if (rc != SQLITE_DONE) {
        nth.reset();
        return std::nullopt;
    }
    nth.reset();
    Statement& rows = store.select_dated;
    rows.reset();
    if (!bind_kinds(rows, source_id, kinds) || !rows.bind(5, from) || !rows.bind(6, to)) return std::nullopt;
    for (;;) {
        rc = rows.step();
        if (rc == SQLITE_DONE) break;
        auto item = rc == SQLITE_ROW ? read_row(rows, source_id) : std::nullopt;
        if (!item) {
            rows.reset();
            return std::nullopt;
        }
        out.items.push_back(std::move(*item));
    }
    rows.reset();
    return out;
}

std::shared_ptr<LibraryStore> open_library_reader(const LibraryStore& store) {
    if (store.path.empty()) return nullptr;
    SqlError error;
    auto db = Connection::open(store.path, 5000, error);
    if (!db) return nullptr;
    auto reader = std::make_shared<LibraryStore>();
    reader->path = store.path;
    reader->db = std::move(*db);
    if (!prepare_all(*reader)) return nullptr;
    return reader;
}

std::optional<std::vector<LibraryItem>> read_cached_items(LibraryStore& store, const std::string& source_id,
                                                          const std::string& root_text) {
    std::lock_guard guard(store.lock);
    if (!root_matches(store, source_id, root_text)) return std::nullopt;
    // The list is made at its full size at once: growing it step by step would touch several
    // times its memory, and on a large library fresh memory is most of a warm start's time.
    std::vector<LibraryItem> items;
    Statement& count = store.count_items;
    count.reset();
    if (count.bind(1, std::string_view(source_id)) && count.step() == SQLITE_ROW && count.column_int(0) > 0)
        items.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count.column_int(0), 10'000'000)));
    count.reset();
    Statement& rows = store.select_items;
    rows.reset();
    if (!rows.bind(1, std::string_view(source_id))) return std::nullopt;
    for (;;) {
        int rc = rows.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            rows.reset();
            return std::nullopt;
        }
        auto item = read_row(rows, source_id);
        if (!item) {
            rows.reset();
            return std::nullopt;
        }
        items.push_back(std::move(*item));
    }
    rows.reset();
    return items;
}

bool rewrite_source(LibraryStore& store, const std::string& source_id, const std::string& root_text,
                    const std::vector<LibraryItem>& items) {
    std::lock_guard guard(store.lock);
    auto run = [&]() -> bool {
        if (!store.db.exec("BEGIN DEFERRED")) return false;
        Statement& del = store.delete_source_items;
        del.reset();
        if (!del.bind(1, std::string_view(source_id)) || del.step() != SQLITE_DONE) return false;
        Statement& ins = store.insert_item;
        for (const auto& item : items) {
            ins.reset();
            if (!bind_item(ins, source_id, item) || ins.step() != SQLITE_DONE) return false;
        }
        Statement& src = store.insert_source;
        src.reset();
        if (!src.bind(1, std::string_view(source_id)) || !src.bind(2, std::string_view(root_text)) ||
            !src.bind(3, now_millis()) || src.step() != SQLITE_DONE)
            return false;
        return store.db.exec("COMMIT");
    };
    bool committed = run();
    store.delete_source_items.reset();
    store.insert_item.reset();
    store.insert_source.reset();
    if (!committed && store.db.in_transaction()) store.db.exec("ROLLBACK");
    return committed;
}

void write_item(LibraryStore& store, const std::string& source_id, const LibraryItem& item) {
    std::lock_guard guard(store.lock);
    Statement& ins = store.insert_item;
    ins.reset();
    if (bind_item(ins, source_id, item)) (void)ins.step();
    ins.reset();
}

void remove_rows_under(LibraryStore& store, const std::string& source_id, const std::string& path) {
    std::lock_guard guard(store.lock);
    Statement& del = store.delete_under;
    auto remove = [&](const std::string& id) {
        del.reset();
        std::string below = id + "/", after = id + "0";
        if (del.bind(1, std::string_view(source_id)) && del.bind(2, std::string_view(id)) &&
            del.bind(3, std::string_view(below)) && del.bind(4, std::string_view(after)))
            (void)del.step();
        del.reset();
    };
    // Files below a UTF-8 folder may have names that are not, whose ids have the bytes form.
    std::string escaped = escaped_path_id(path);
    if (item_id_for_path(path) == path) remove(path);
    remove(escaped);
}

}  // namespace mirvane_lib::library
