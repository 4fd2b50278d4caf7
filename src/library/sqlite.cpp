/*
 * Runs SQL through SQLite's C calls, giving each handle one owner that frees it. A Connection
 * prepares statements; a Statement is bound, stepped, read while a row is current, then reset for
 * reuse. Failures come back as false, a result code or an empty object.
 */
#include "library/sqlite.hpp"

#include <sqlite3.h>

namespace mirvane_lib::library {

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before the step.
    // A null data pointer binds NULL.
    return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}
bool Statement::bind(int index, std::int64_t value) {
    return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}
bool Statement::bind(int index, double value) { return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK; }
bool Statement::bind_null(int index) { return sqlite3_bind_null(stmt_, index) == SQLITE_OK; }

int Statement::step() { return sqlite3_step(stmt_); }

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }
std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::column_text(int column) const {
    // The size is asked for after the text, since fetching the text may convert the value. NULL
    // reads as an empty string; column_type tells them apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

Connection::~Connection() {
    // With statements still unfinalized, this form puts the close off until the last is gone.
    if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

std::optional<Connection> Connection::open(const std::string& path, int busy_ms, SqlError& error) {
    Connection c;
    int rc = sqlite3_open_v2(path.c_str(), &c.db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which supplies the message and is closed as
        // `c` goes out of scope.
        error = {rc, c.db_ ? sqlite3_errmsg(c.db_) : sqlite3_errstr(rc)};
        return std::nullopt;
    }
    sqlite3_busy_timeout(c.db_, busy_ms);
    return c;
}

bool Connection::exec(const char* sql, SqlError* error) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error) *error = {rc, message ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

Statement Connection::prepare(std::string_view sql, SqlError* error) {
    sqlite3_stmt* stmt = nullptr;
    // Just the first statement in `sql` is compiled. Blank text succeeds with a null handle, so
    // the result tests false while `error` stays untouched.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = last_error();
        if (stmt) sqlite3_finalize(stmt);
        return Statement{};
    }
    return Statement{stmt};
}

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }
// Autocommit is off from BEGIN until COMMIT or ROLLBACK; some errors make SQLite roll back by
// itself.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
SqlError Connection::last_error() const { return {sqlite3_errcode(db_), sqlite3_errmsg(db_)}; }

}  // namespace mirvane_lib::library
