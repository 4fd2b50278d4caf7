// SQLite connection and statements for the service's records.
#include "core/db.hpp"

namespace service {

namespace {
// sqlite3_errmsg tells of the connection's latest call, so this must run before anything else
// touches `db`.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw DbError(std::string(what) + ": " + sqlite3_errmsg(db));
}
}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed along, so `sql` needs no closing NUL. On failure SQLite leaves stmt_
    // null, so the throw leaks nothing although the destructor won't run.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may die before
    // step(). Indexes count from 1.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Stmt& Stmt::bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

Stmt& Stmt::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
}

void Stmt::run() {
    while (step()) {
    }
}

std::string Stmt::text(int column) const {
    // The text must be asked for before its byte count, since the first call may convert the value
    // to UTF-8 and change its length. SQL NULL comes back as an empty string.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::optional<std::string> Stmt::maybe_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

std::int64_t Stmt::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

Db::Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // The message lives in the handle, so it is copied before the close. A constructor that
        // throws gets no destructor call, hence the close here.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw DbError("open: " + message);
    }
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // SQLite keeps this setting per connection, not in the database file, so each opening has to
    // make it again.
    exec("PRAGMA foreign_keys=ON");
    sqlite3_busy_timeout(db_, 5000);
}

Db::~Db() { sqlite3_close(db_); }

void Db::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown";
        sqlite3_free(error);
        throw DbError("exec: " + message);
    }
}

// IMMEDIATE takes the write lock at the start, so a transaction that reads first cannot fail later
// when it turns to writing.
Transaction::Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (const DbError&) {
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set only once COMMIT has succeeded: if it throws, the destructor still rolls back.
    done_ = true;
}

void add_missing_column(Db& db, const std::string& table, const std::string& column, const std::string& declaration) {
    // The names are the schema's own, never outside text.
    auto columns = db.prepare("PRAGMA table_info(" + table + ")");
    while (columns.step())
        if (columns.text(1) == column) return;
    db.exec(("ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration).c_str());
}

}  // namespace service
