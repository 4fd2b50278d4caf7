// A thin owner of SQLite's C interface: one connection and its prepared statements, closed when
// they go out of scope. Values reach SQL only as bound parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace mirvane_lib::library {

// SQLite's result code and its message, for the few callers that look.
struct SqlError {
    int code = 0;
    std::string message;
};

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    // Clears the bindings and rewinds, ready for the next use of a statement kept prepared.
    void reset();
    bool bind(int index, std::string_view text);
    bool bind(int index, std::int64_t value);
    bool bind(int index, double value);
    bool bind_null(int index);
    template <class T>
    bool bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();

    // Column access for the row last stepped to.
    int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    std::int64_t column_int(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens for reading and writing, creating the file when missing, without SQLite's own mutex
    // (the caller serialises every use), with a busy time-out.
    static std::optional<Connection> open(const std::string& path, int busy_ms, SqlError& error);

    explicit operator bool() const { return db_ != nullptr; }
    // Runs statements that take no parameters (pragmas, the schema script, BEGIN/COMMIT).
    bool exec(const char* sql, SqlError* error = nullptr);
    Statement prepare(std::string_view sql, SqlError* error = nullptr);
    // Whether SQLite opened the main database read-only (a file or disk that refuses writes).
    bool read_only() const;
    bool in_transaction() const;
    SqlError last_error() const;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace mirvane_lib::library
