/*
 * Runs the SQLite wrapper against real database files, covering bound values, error codes, open
 * flags, transactions, the progress handler and locking. Each test works in its own temporary tree
 * and starts from makeTable, which creates the file and its table t. Failures are expected as
 * DatabaseError, so those tests put FAIL() straight after the call that must throw. Checks on
 * stored data read it back through statements on the same connection.
 */
#include "core/io/Database.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brivane {
namespace {

constexpr int createFlags = Database::readWrite | Database::create | Database::noMutex | Database::noFollow;

// The path must not already hold a table t, since a plain CREATE TABLE fails on an existing one.
// SQLite gives an INTEGER PRIMARY KEY growing values here, so ordering by id later returns rows in
// insertion order.
Database makeTable(const std::string& path) {
    Database db = Database::open(path, createFlags);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
    return db;
}

// Reads the first column of the first row, so the query must yield a row, as SELECT COUNT(*) does
// even on an empty table.
std::int64_t countRows(Database& db, const char* sql) {
    Statement statement = db.prepare(sql);
    EXPECT_TRUE(statement.step());
    return statement.columnInt64(0);
}

TEST(Database, BoundValuesStayValues) {
    test::TempTree tree;
    Database db = makeTable(tree.path("a.sqlite3"));

    Statement insert = db.preparePersistent("INSERT INTO t(name, data) VALUES(?, ?)");
    // Pasted into the SQL text, this would close the string and the statement and then drop the
    // table; bound, it has to come back unchanged.
    const std::string hostile = "x'); DROP TABLE t; --";
    // Zero bytes at both ends show up any handling that stops at a terminator instead of using the
    // length.
    const std::vector<std::uint8_t> blob{0, 1, 2, 0};
    // Copied by SQLite, then read in place from the caller's buffers: both store the same values.
    for (bool inPlace : {false, true}) {
        // A default string_view has a null data pointer, which sqlite3_bind_text would turn into
        // NULL. The last name is not valid UTF-8 and must survive byte for byte.
        for (std::string_view name :
             {std::string_view(hostile), std::string_view(), std::string_view("\xff\xfe")}) {
            // SQLite rejects new bindings on a statement that was stepped and not reset, and a
            // reset alone keeps the old values, so both calls come before binding.
            insert.reset();
            insert.clearBindings();
            if (inPlace) {
                insert.bindInPlace(1, name);
                insert.bindBlobInPlace(2, blob);
            } else {
                insert.bind(1, name);
                insert.bindBlob(2, blob);
            }
            // An INSERT yields no row, so a completed step returns false.
            EXPECT_FALSE(insert.step());
            EXPECT_EQ(db.changes(), 1);
        }
    }

    Statement select = db.prepare("SELECT name, data, typeof(name) FROM t ORDER BY id");
    // The statement is not reset between passes: two modes with three names gave six rows, so the
    // first pass reads rows 1 to 3 (copied) and the second rows 4 to 6 (in place).
    for (const char* mode : {"copied", "in place"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.columnText(0), hostile);
        EXPECT_EQ(std::vector<std::uint8_t>(select.columnBlob(1).begin(), select.columnBlob(1).end()), blob);
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.columnText(2), "text") << "an empty text is bound as text, never as NULL";
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.columnText(0), "\xff\xfe");
    }
    EXPECT_FALSE(select.step());
}

TEST(Database, FailuresCarrySqliteCodeAndMessage) {
    test::TempTree tree;
    Database db = makeTable(tree.path("a.sqlite3"));
    try {
        // SQLite resolves table names while compiling, so this fails before any step.
        db.prepare("SELECT x FROM nowhere");
        FAIL() << "prepared";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), SQLITE_ERROR);
        EXPECT_STREQ(error.what(), "no such table: nowhere");
    }
    db.exec("CREATE TABLE u(k TEXT UNIQUE)");
    db.exec("INSERT INTO u VALUES('a')");
    Statement duplicate = db.prepare("INSERT INTO u VALUES('a')");
    try {
        duplicate.step();
        FAIL() << "stepped";
    } catch (const DatabaseError& error) {
        // This is the primary code, 19; SQLite's extended code for a unique violation would be
        // 2067, which carries 19 in its low byte.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: u.k");
    }
}

TEST(Database, OpenFlagsRefuseLinksMissingFilesAndWrites) {
    test::TempTree tree;
    makeTable(tree.path("real.sqlite3"));
    tree.symlink("link.sqlite3", tree.path("real.sqlite3"));

    EXPECT_THROW(Database::open(tree.path("link.sqlite3"), Database::readOnly | Database::noFollow),
                 DatabaseError);
    // The same link opens once noFollow is dropped, which ties the refusal above to that flag.
    EXPECT_NO_THROW(Database::open(tree.path("link.sqlite3"), Database::readOnly));
    try {
        Database::open(tree.path("missing.sqlite3"), Database::readOnly | Database::noFollow);
        FAIL() << "opened";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), "unable to open database file");
    }

    Database reader = Database::open(tree.path("real.sqlite3"), Database::readOnly | Database::noFollow);
    try {
        // Opening succeeded, so the read-only rule shows up when a statement tries to write.
        reader.exec("INSERT INTO t(name) VALUES('x')");
        FAIL() << "wrote";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), SQLITE_READONLY);
    }
}

TEST(Database, TransactionRollsBackUnlessCommitted) {
    test::TempTree tree;
    Database db = makeTable(tree.path("a.sqlite3"));
    {
        // Leaving the block without commit() must undo the insert and also end the transaction,
        // which the autocommit check below confirms.
        Transaction transaction(db);
        db.exec("INSERT INTO t(name) VALUES('lost')");
    }
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM t"), 0);
    EXPECT_TRUE(db.inAutocommit());
    {
        Transaction transaction(db);
        db.exec("INSERT INTO t(name) VALUES('kept')");
        transaction.commit();
    }
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(Database, ProgressHandlerInterruptsAndIsRemoved) {
    test::TempTree tree;
    Database db = makeTable(tree.path("a.sqlite3"));
    int calls = 0;
    // Called about every 100 virtual machine steps; calls 1 and 2 return false and call 3 returns
    // true, which makes SQLite abort the query. The lambda refers to calls, which therefore has to
    // outlive the handler.
    db.setProgressHandler(100, [&calls] { return ++calls >= 3; });
    Statement endless = db.prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) "
                                   "SELECT COUNT(*) FROM n");
    try {
        endless.step();
        FAIL() << "ran to the end";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), SQLITE_INTERRUPT);
    }
    EXPECT_EQ(calls, 3);
    db.clearProgressHandler();
    // Counting 100000 rows takes far more than 100 steps, so a handler still installed would run,
    // see calls reach 4 and interrupt this query too.
    EXPECT_EQ(countRows(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                            "SELECT COUNT(*) FROM n"),
              100000);
}

TEST(Database, ABusyDatabaseFailsWithoutTimeout) {
    test::TempTree tree;
    Database writer = makeTable(tree.path("a.sqlite3"));
    Database other = Database::open(tree.path("a.sqlite3"), Database::readWrite | Database::noFollow);
    // IMMEDIATE takes the write lock at once instead of at the first write, so the second
    // connection collides without any data being changed.
    writer.exec("BEGIN IMMEDIATE");
    try {
        other.exec("BEGIN IMMEDIATE");
        FAIL() << "got the lock";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), SQLITE_BUSY);
        EXPECT_STREQ(error.what(), "database is locked");
    }
    writer.exec("COMMIT");
    EXPECT_NO_THROW(other.exec("BEGIN IMMEDIATE; COMMIT"));
}

} // namespace
} // namespace brivane
