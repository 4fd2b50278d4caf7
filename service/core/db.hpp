// A thin owner of one SQLite connection and its prepared statements; every value reaches SQL as a
// bound parameter, never as text pasted into a statement.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace service {

// SQLite failures inside the service are broken invariants of our own schema or a full disk; they
// travel as this exception to the request's edge, which answers 500.
struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, std::int64_t number);
    Stmt& bind_null(int index);
    // True while a row is there to read; false when the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::string text(int column) const;
    std::optional<std::string> maybe_text(int column) const;
    std::int64_t integer(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Db {
public:
    explicit Db(const std::string& path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // The connection is shared by every request thread; whoever uses it holds this lock for the
    // whole of one read or one transaction, never across network or file-body work.
    std::mutex& lock() { return mutex_; }
    Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }
    void exec(const char* sql);
    std::int64_t changes() const { return sqlite3_changes64(db_); }

private:
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

// Adds a column that a table made by an earlier version lacks. With the lock held.
void add_missing_column(Db& db, const std::string& table, const std::string& column, const std::string& declaration);

// BEGIN IMMEDIATE ... COMMIT, rolled back when the scope is left without commit().
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

}  // namespace service
