#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brivane {

// A failed SQLite call: its result code and the connection's error message at the moment it failed.
// Callers translate it into their own error rule; it never reaches the application as it is.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// One prepared statement. Values are bound as parameters only (never spliced into the SQL text);
// texts and blobs are copied by SQLite at binding time, so the caller's buffers may change afterwards.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) noexcept : statement_(statement) {}
    ~Statement() { finalize(); }
    Statement(Statement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const noexcept { return statement_ != nullptr; }
    sqlite3_stmt* handle() const noexcept { return statement_; }

    // Makes the statement ready to run again. The result of the last step is not repeated here:
    // a failed step has already thrown.
    void reset() noexcept { sqlite3_reset(statement_); }
    void clearBindings() noexcept { sqlite3_clear_bindings(statement_); }

    // Parameters are numbered from 1.
    void bind(int index, std::string_view text);
    void bindBlob(int index, std::span<const std::uint8_t> bytes);
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    void bindNull(int index);
    // The same for texts and blobs that SQLite reads in place instead of copying: the caller's buffer
    // must stay unchanged until the statement is reset and its bindings are cleared or replaced.
    void bindInPlace(int index, std::string_view text);
    void bindBlobInPlace(int index, std::span<const std::uint8_t> bytes);

    // One step: true when it produced a row, false when the statement ran to completion. Any other
    // outcome (busy, interrupted, constraint, I/O error, ...) throws DatabaseError.
    bool step();

    int columnType(int column) const noexcept { return sqlite3_column_type(statement_, column); }
    bool isNull(int column) const noexcept { return columnType(column) == SQLITE_NULL; }
    std::int64_t columnInt64(int column) const noexcept { return sqlite3_column_int64(statement_, column); }
    int columnInt(int column) const noexcept { return sqlite3_column_int(statement_, column); }
    double columnDouble(int column) const noexcept { return sqlite3_column_double(statement_, column); }
    // Views into SQLite's memory, valid until the next step, reset or finalize.
    std::string_view columnText(int column) const noexcept;
    std::span<const std::uint8_t> columnBlob(int column) const noexcept;

    void finalize() noexcept;

private:
    [[noreturn]] void fail(int code) const;

    sqlite3_stmt* statement_ = nullptr;
};

// One SQLite connection, closed when the object goes away.
class Database {
public:
    // Open flags, combined with |.
    static constexpr int readOnly = SQLITE_OPEN_READONLY;
    static constexpr int readWrite = SQLITE_OPEN_READWRITE;
    static constexpr int create = SQLITE_OPEN_CREATE;
    static constexpr int noMutex = SQLITE_OPEN_NOMUTEX;
    static constexpr int noFollow = SQLITE_OPEN_NOFOLLOW;

    Database() = default;
    ~Database() { close(); }
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens `path` with `flags` and the default VFS. On failure the connection SQLite handed back is
    // closed, and the error carries its message ("unable to open database file", ...).
    static Database open(const std::string& path, int flags);

    bool isOpen() const noexcept { return db_ != nullptr; }
    sqlite3* handle() const noexcept { return db_; }
    // Closes the connection; statements still alive keep it until they are finalized.
    void close() noexcept;

    // Runs one or more SQL statements separated by ";". Only for fixed SQL without user text.
    void exec(const char* sql);
    // Prepares the first statement of `sql`.
    Statement prepare(std::string_view sql);
    // The same, for a statement that is kept and reused many times.
    Statement preparePersistent(std::string_view sql);

    void setBusyTimeout(std::chrono::milliseconds timeout);
    // Calls `interrupt` every `instructions` virtual-machine instructions of a running statement; when
    // it returns true SQLite abandons the statement, whose step then fails with SQLITE_INTERRUPT.
    void setProgressHandler(int instructions, std::function<bool()> interrupt);
    void clearProgressHandler() noexcept;

    // Rows changed by the most recent INSERT, UPDATE or DELETE that ran to completion.
    std::int64_t changes() const noexcept { return sqlite3_changes64(db_); }
    bool inAutocommit() const noexcept { return sqlite3_get_autocommit(db_) != 0; }
    // The connection's current error message, or a fixed text without connection.
    std::string errorMessage() const;
    // The error of the connection's last failed call, as thrown by this wrapper.
    DatabaseError lastError(int code) const { return DatabaseError(code, errorMessage()); }

private:
    explicit Database(sqlite3* db) noexcept : db_(db) {}

    sqlite3* db_ = nullptr;
    // Kept on the heap so its address stays fixed when the connection object moves.
    std::unique_ptr<std::function<bool()>> progress_;
};

// A write transaction of one connection: BEGIN on construction, ROLLBACK on destruction unless
// commit() succeeded. A failed commit leaves the transaction to be rolled back.
class Transaction {
public:
    enum class Kind { deferred, immediate };

    explicit Transaction(Database& db, Kind kind = Kind::immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& db_;
    bool open_ = false;
};

} // namespace brivane
