/*
 * Wraps an SQLite connection, its prepared statements and its transactions in owning objects that
 * turn failed result codes into thrown DatabaseError values. A connection prepares a statement,
 * which is then bound, stepped and read column by column, and needs a reset before it is bound for
 * another run. Error texts come from the connection, so they are copied before another call can
 * replace them. SQLite holds the progress callback as a raw pointer, so the callback must outlive
 * its registration.
 */
#include "core/io/Database.h"

#include <limits>
#include <utility>

namespace brivane {

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalized before its handle is overwritten, or it would
        // leak and keep its connection alive.
        finalize();
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void Statement::finalize() noexcept {
    if (statement_ != nullptr) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

// Without a statement, as after a move or after preparing SQL that holds only a comment, there is
// no connection to ask, so the generic text for the code is used.
void Statement::fail(int code) const {
    sqlite3* db = statement_ != nullptr ? sqlite3_db_handle(statement_) : nullptr;
    throw DatabaseError(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

namespace {

int bindText(sqlite3_stmt* statement, int index, std::string_view text, sqlite3_destructor_type lifetime) {
    // The length is passed to SQLite as an int, so a text above 2147483647 bytes is refused before
    // the cast could turn it negative.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return SQLITE_TOOBIG;
    }
    // A null pointer would bind NULL; an empty text must stay an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    return sqlite3_bind_text(statement, index, data, static_cast<int>(text.size()), lifetime);
}

int bindBytes(sqlite3_stmt* statement, int index, std::span<const std::uint8_t> bytes,
              sqlite3_destructor_type lifetime) {
    // Stands in for the null pointer of an empty span, which would bind NULL instead of a
    // zero-length blob. It is static because an in-place binding keeps the pointer after this
    // function returns.
    static const std::uint8_t none = 0;
    const void* data = bytes.data() != nullptr ? bytes.data() : &none;
    return sqlite3_bind_blob64(statement, index, data, bytes.size(), lifetime);
}

} // namespace

void Statement::bind(int index, std::string_view text) {
    if (int code = bindText(statement_, index, text, SQLITE_TRANSIENT); code != SQLITE_OK) {
        fail(code);
    }
}

void Statement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
    if (int code = bindBytes(statement_, index, bytes, SQLITE_TRANSIENT); code != SQLITE_OK) {
        fail(code);
    }
}

void Statement::bindInPlace(int index, std::string_view text) {
    if (int code = bindText(statement_, index, text, SQLITE_STATIC); code != SQLITE_OK) {
        fail(code);
    }
}

void Statement::bindBlobInPlace(int index, std::span<const std::uint8_t> bytes) {
    if (int code = bindBytes(statement_, index, bytes, SQLITE_STATIC); code != SQLITE_OK) {
        fail(code);
    }
}

void Statement::bind(int index, std::int64_t value) {
    int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK) {
        fail(code);
    }
}

void Statement::bind(int index, double value) {
    int code = sqlite3_bind_double(statement_, index, value);
    if (code != SQLITE_OK) {
        fail(code);
    }
}

void Statement::bindNull(int index) {
    int code = sqlite3_bind_null(statement_, index);
    if (code != SQLITE_OK) {
        fail(code);
    }
}

bool Statement::step() {
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    fail(code);
}

std::string_view Statement::columnText(int column) const noexcept {
    // The text must be fetched before its size: this call may convert the value, and the byte
    // count then describes the converted form. An integer 42 yields "42" and 2 bytes. NULL gives
    // an empty view, as an empty text does; isNull() tells them apart.
    const unsigned char* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::span<const std::uint8_t> Statement::columnBlob(int column) const noexcept {
    const void* bytes = sqlite3_column_blob(statement_, column);
    // SQLite also returns null for a zero-length blob, so an empty span does not prove that the
    // column is NULL.
    if (bytes == nullptr) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(bytes),
            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

// ---- Database ----

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), progress_(std::move(other.progress_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        progress_ = std::move(other.progress_);
    }
    return *this;
}

Database Database::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // The message is copied into a string because its memory belongs to the connection closed
        // next.
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close_v2(db);
        throw DatabaseError(code, message);
    }
    return Database(db);
}

void Database::close() noexcept {
    if (db_ != nullptr) {
        // The handler is removed before progress_ is freed: with statements still alive,
        // sqlite3_close_v2 only defers the closing, and stepping one of them would call into freed
        // memory.
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    progress_.reset();
}

std::string Database::errorMessage() const {
    return db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(SQLITE_MISUSE);
}

// Execution stops at the first failing statement; the effects of earlier ones stay unless a
// surrounding transaction is rolled back.
void Database::exec(const char* sql) {
    int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw lastError(code);
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    // Empty or comment-only SQL is no error: it yields SQLITE_OK and a null statement, which
    // valid() reports as false.
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw lastError(code);
    }
    return Statement(statement);
}

Statement Database::preparePersistent(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                  &statement, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw lastError(code);
    }
    return Statement(statement);
}

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
    int code = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
    if (code != SQLITE_OK) {
        throw lastError(code);
    }
}

void Database::setProgressHandler(int instructions, std::function<bool()> interrupt) {
    progress_ = std::make_unique<std::function<bool()>>(std::move(interrupt));
    sqlite3_progress_handler(
        db_, instructions,
        [](void* context) -> int { return (*static_cast<std::function<bool()>*>(context))() ? 1 : 0; },
        progress_.get());
}

void Database::clearProgressHandler() noexcept {
    if (db_ != nullptr) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    progress_.reset();
}

// ---- Transaction ----

Transaction::Transaction(Database& db, Kind kind) : db_(db) {
    db_.exec(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    // Reached only when BEGIN succeeded. If it throws, the object was never constructed and no
    // destructor runs.
    open_ = true;
}

Transaction::~Transaction() {
    // SQLite may already have rolled back by itself after a severe error such as a full disk. The
    // connection is then back in autocommit mode and a ROLLBACK would fail.
    if (open_ && db_.isOpen() && !db_.inAutocommit()) {
        // Calls SQLite directly and ignores the result, because exec() throws and a destructor
        // must not.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // A failed COMMIT throws before this line, so open_ stays true and the destructor still rolls
    // back.
    open_ = false;
}

} // namespace brivane
