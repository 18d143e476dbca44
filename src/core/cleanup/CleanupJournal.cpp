#include "core/cleanup/CleanupJournal.h"

#include "core/io/PrivateFileWriter.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/HomeDirectory.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>
#include <string>
#include <type_traits>

namespace brivane {

using platform::FileUrl;
using platform::Uuid;

namespace {

constexpr int openFlags = Database::readWrite | Database::create | Database::noMutex | Database::noFollow;
// A lock held by another connection is waited for up to three seconds before SQLite reports the
// database as busy.
constexpr std::chrono::milliseconds busyTimeout{3000};

// Every commit waits for the device and the rollback journal is deleted at each commit: this file
// is what must survive a crash or a power loss. Full auto-vacuum comes first, because SQLite accepts
// it only while the file is still empty, and writing the identifier gives the file its first page.
constexpr const char* settings =
    "PRAGMA auto_vacuum=FULL; PRAGMA application_id=1112692307; "
    "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-1024;";
// The key (report, position) is what lets a second write at the same position replace the first.
// No foreign keys tie the child tables to reports, so deleting a report row leaves its children
// behind unless removeRows runs too.
constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS reports(id TEXT PRIMARY KEY,metadata BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS items(report TEXT NOT NULL,position INTEGER NOT NULL,payload BLOB NOT "
    "NULL,PRIMARY KEY(report,position));\n"
    "CREATE TABLE IF NOT EXISTS attempts(report TEXT NOT NULL,position INTEGER NOT NULL,payload BLOB NOT "
    "NULL,PRIMARY KEY(report,position));\n"
    "CREATE TABLE IF NOT EXISTS pending(report TEXT NOT NULL,position INTEGER NOT NULL,payload BLOB NOT "
    "NULL,PRIMARY KEY(report,position));";

// The three inserts share one parameter order, report, position, payload, because row() binds them
// all the same way.
constexpr const char* insertItem = "INSERT OR REPLACE INTO items VALUES(?,?,?)";
constexpr const char* insertAttempt = "INSERT OR REPLACE INTO attempts VALUES(?,?,?)";
constexpr const char* insertPending = "INSERT OR REPLACE INTO pending VALUES(?,?,?)";

// A table name cannot be a bound parameter, so removeRows puts these literals into its SQL text. A
// new table with rows per report has to be added here, or its rows outlive the report.
constexpr const char* childTables[] = {"items", "attempts", "pending"};

// Merges the call operators of several lambdas into one object, so that std::visit picks the
// lambda by the event's type. An event type without a matching lambda fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

[[noreturn]] void deny(std::string_view message) {
    throw BrivaneError::denied(std::string(message));
}

// SQLite's own message, as the user reads it; a failure without one still says what failed.
[[noreturn]] void databaseFailure(const DatabaseError& error) {
    deny(*error.what() != '\0' ? std::string_view(error.what()) : CleanupJournal::unavailableMessage);
}

[[noreturn]] void unavailable() {
    throw BrivaneError(BrivaneError::Kind::unavailable);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class T> std::string payload(const T& value) {
    return json::dump(encode(value));
}

} // namespace

bool isOwnSingleLinkFile(const FileIdentity& identity, bool ownerWrite) {
    // A link count of 1 means that no second hard link gives the same content another path.
    return identity.isRegular() && identity.links == 1 && identity.owner == ::getuid() &&
           (!ownerWrite || (identity.mode & S_IWUSR) != 0);
}

bool fileExists(const std::string& path) {
    struct ::stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return true;
    }
    // A folder that may not be searched gives EACCES, for instance, and so counts as present:
    // prepareFile then goes on to check the file instead of creating one.
    return errno != ENOENT && errno != ENOTDIR;
}

// ---- Opening ----

CleanupJournal::CleanupJournal(const FileUrl& url) {
    open(url);
}

// Members are destroyed in reverse order of declaration, so the statements go before the
// connection they were prepared on. db_ has to stay declared ahead of them.
CleanupJournal::~CleanupJournal() = default;

void CleanupJournal::open(const FileUrl& url) {
    const FileUrl folder = url.deletingLastPathComponent();
    PrivateFileWriter::createFolders(folder);
    SafetyPolicy(platform::homeDirectory().standardized()).validateAncestors(folder);

    const std::string& path = url.path();
    prepareFile(path);

    try {
        db_ = Database::open(path, openFlags);
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
    // On any failure from here the members release the statements and the connection as the
    // exception leaves the constructor.
    try {
        db_.setBusyTimeout(busyTimeout);
        // An existing journal that is wider open than owner-only is narrowed; the descriptor is taken
        // without following links, so the change can only reach the file that was checked.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            platform::throwSystemError(errno);
        }
        const int changed = ::fchmod(fd, 0600);
        // errno is kept before close(), which may overwrite it.
        const int error = errno;
        ::close(fd);
        if (changed != 0) {
            platform::throwSystemError(error);
        }
        // This has to come before the settings, which write the application id: a foreign database
        // would otherwise be stamped with it and then pass the check.
        verifyIdentifier(path);
        db_.exec(settings);
        db_.exec(schema);
        // SQLite compiles a statement against the tables that exist, so the inserts can be
        // prepared only once the schema has run.
        itemStatement_ = db_.preparePersistent(insertItem);
        attemptStatement_ = db_.preparePersistent(insertAttempt);
        pendingStatement_ = db_.preparePersistent(insertPending);
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void CleanupJournal::prepareFile(const std::string& path) {
    auto checkExisting = [&path] {
        const FileIdentity identity = FileIdentity::read(FileUrl::fromPath(path));
        // access() adds what the mode bits do not show, such as a file system mounted read-only.
        if (!isOwnSingleLinkFile(identity, true) || ::access(path.c_str(), W_OK) != 0) {
            deny(unsafeLocationMessage);
        }
    };
    if (fileExists(path)) {
        checkExisting();
        return;
    }
    // A new journal is owner-only from its creation on, so the paths it will hold are never readable
    // by others, not even for a moment.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The file is left empty for SQLite, which takes a file of size 0 as a new database.
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) {
        platform::throwSystemError(errno);
    }
    // Something stands there after all: a dangling symbolic link, which the database's own opening
    // refuses since it does not follow links, or a file that appeared meanwhile, checked as any
    // existing one.
    struct ::stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
        checkExisting();
    }
}

void CleanupJournal::verifyIdentifier(const std::string& path) {
    std::int64_t identifier = -1;
    {
        Statement statement = db_.prepare("PRAGMA application_id");
        if (statement.step()) {
            identifier = statement.columnInt64(0);
        }
    }
    // SQLite reports 0 for a database whose id was never set, so the id alone cannot tell a new
    // file from a foreign one. Id 0 with size 0 passes; id 0 with a size of 8192 is denied.
    const FileIdentity identity = FileIdentity::read(FileUrl::fromPath(path));
    // A file of size 0 is one this journal (or its first, interrupted opening) has just created.
    if (identifier == applicationID || (identifier == 0 && identity.size == 0)) {
        return;
    }
    deny(unverifiedMessage);
}

// ---- Recording ----

template <class Work> void CleanupJournal::inTransaction(Work&& work) {
    if (!db_.isOpen()) {
        deny(unavailableMessage);
    }
    try {
        // A failed BEGIN throws before anything runs; any later failure, the commit's included, leaves
        // the transaction to the destructor, which rolls it back and ignores the rollback's own result.
        Transaction transaction(db_, Transaction::Kind::immediate);
        // An exception of another type, such as the BrivaneError from row(), passes the catch
        // below unchanged, and the transaction is still rolled back while the stack unwinds.
        work();
        transaction.commit();
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void CleanupJournal::record(const CleanupEvent& event) {
    auto requireCurrent = [this]() -> const Uuid& {
        if (!currentID_) {
            unavailable();
        }
        return *currentID_;
    };
    std::visit(Overloaded{
                   [&](const CleanupEvent::Started& started) {
                       inTransaction([&] { writeReport(started.report); });
                       // Set after the commit, so a start that fails leaves the previous report
                       // current.
                       currentID_ = started.report.id;
                   },
                   [&](const CleanupEvent::PurgeStarted& started) {
                       inTransaction([&] { writeReport(started.report); });
                       currentID_ = started.report.id;
                   },
                   [&](const CleanupEvent::WillPerform& will) {
                       // The pending row stays until an Item or PurgeItem event with the same
                       // position settles it. After a crash in between, load() returns it as an
                       // action without an outcome.
                       const Uuid& report = requireCurrent();
                       inTransaction([&] {
                           row(payload(will.action), report, will.action.position, pendingStatement_);
                       });
                   },
                   [&](const CleanupEvent::Item& item) {
                       // The result is written and the pending row removed in one transaction, so
                       // a crash leaves either the announcement or the outcome, not both.
                       const Uuid& report = requireCurrent();
                       inTransaction([&] {
                           row(payload(item.result), report, item.position, itemStatement_);
                           settle(item.position, report);
                       });
                   },
                   [&](const CleanupEvent::PurgeItem& item) {
                       // Two positions are in play. Purging the item at position 4 as the first
                       // attempt replaces item row 4 with the new result, writes attempt row 0 and
                       // removes pending row 4.
                       const Uuid& report = requireCurrent();
                       inTransaction([&] {
                           row(payload(item.result), report, item.position, itemStatement_);
                           row(payload(item.attempt), report, item.attemptPosition, attemptStatement_);
                           settle(item.position, report);
                       });
                   },
                   [&](const CleanupEvent::Finished& finished) {
                       // The finished report must be the current one. Only its metadata is
                       // rewritten, since the rows were stored event by event, and currentID_
                       // stays set afterwards.
                       if (requireCurrent() != finished.report.id) {
                           unavailable();
                       }
                       inTransaction([&] { metadata(finished.report); });
                   },
               },
               event.value);
}

void CleanupJournal::writeReport(const CleanupReport& report) {
    // Old rows go first because the new report may have fewer. With five stored items and three
    // new ones, rows 3 and 4 would survive, follow 0 to 2 without a gap and be loaded as real
    // results. The caller's transaction keeps the deletion and the inserts together.
    removeRows(report.id);
    metadata(report);
    for (std::size_t i = 0; i < report.results.size(); ++i) {
        row(payload(report.results[i]), report.id, static_cast<std::int64_t>(i), itemStatement_);
    }
    // Without a purge list no attempt rows are written. The report's own pendingActions are not
    // stored here either: pending rows come from WillPerform events.
    if (report.purgeAttempts) {
        for (std::size_t i = 0; i < report.purgeAttempts->size(); ++i) {
            row(payload((*report.purgeAttempts)[i]), report.id, static_cast<std::int64_t>(i),
                attemptStatement_);
        }
    }
}

void CleanupJournal::row(std::string_view json, const Uuid& report, std::int64_t position,
                         Statement& statement) {
    if (!statement.valid() || position < 0) {
        unavailable();
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Doing this
    // at the start also makes the statement usable again after an earlier failure.
    statement.reset();
    statement.clearBindings();
    statement.bind(1, report.toString());
    statement.bind(2, position);
    statement.bindBlob(3, bytesOf(json));
    // step() returns true for a row, and an INSERT yields none, so a row here is treated as an
    // error.
    if (statement.step()) {
        deny(db_.errorMessage());
    }
}

void CleanupJournal::metadata(const CleanupReport& report) {
    CleanupReport stored = report;
    // The three lists live in the child tables, so the stored record carries them empty and load()
    // fills them again. Updating an item therefore does not rewrite the metadata.
    stored.results.clear();
    stored.purgeAttempts = std::vector<PurgeAttempt>{};
    stored.pendingActions = std::vector<CleanupPendingAction>{};
    const std::string json = payload(stored);
    // REPLACE deletes the old row and inserts a new one, so a rewritten report moves to the end of
    // the table's storage order, which is the order load() returns.
    Statement statement = db_.prepare("INSERT OR REPLACE INTO reports VALUES(?,?)");
    statement.bind(1, report.id.toString());
    statement.bindBlob(2, bytesOf(json));
    if (statement.step()) {
        deny(db_.errorMessage());
    }
}

void CleanupJournal::removeRows(const Uuid& id) {
    const std::string report = id.toString();
    // The row in reports itself stays: writeReport replaces it through metadata(), and discard
    // deletes it.
    for (const char* table : childTables) {
        Statement statement = db_.prepare(std::string("DELETE FROM ") + table + " WHERE report=?");
        statement.bind(1, report);
        statement.step();
    }
}

void CleanupJournal::settle(std::int64_t position, const Uuid& report) {
    // Deleting a row that is not there is no error, so an outcome that was not announced is
    // recorded as well.
    Statement statement = db_.prepare("DELETE FROM pending WHERE report=? AND position=?");
    statement.bind(1, report.toString());
    statement.bind(2, position);
    statement.step();
}

// ---- Reading and discarding ----

std::vector<CleanupReport> CleanupJournal::load() {
    if (!db_.isOpen()) {
        deny(unavailableMessage);
    }
    std::vector<CleanupReport> reports;
    try {
        // This statement stays open while the child queries run on the same connection. Its read
        // lock keeps other connections from committing, so reports and rows come from one state of
        // the file.
        Statement select = db_.prepare("SELECT metadata FROM reports");
        while (select.step()) {
            // The schema forbids NULL, but CREATE TABLE IF NOT EXISTS accepts a table already in
            // the file as it is, so the columns are checked again on reading.
            if (select.isNull(0)) {
                deny(unverifiedMessage);
            }
            // The blob is decoded at once, because SQLite keeps a column's memory valid only until
            // the next step.
            CleanupReport report = decodeText<CleanupReport>(textOf(select.columnBlob(0)));
            const std::string id = report.id.toString();
            // Child rows are found through the id inside the metadata, not through the id column;
            // metadata() writes both from the same report.id.
            report.results = rows<CleanupResult>("items", id);
            report.purgeAttempts = rows<PurgeAttempt>("attempts", id);
            report.pendingActions = pending(id);
            reports.push_back(std::move(report));
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
    return reports;
}

template <class T> std::vector<T> CleanupJournal::rows(std::string_view table, const std::string& report) {
    Statement statement = db_.prepare(std::string("SELECT position,payload FROM ") + std::string(table) +
                                      " WHERE report=? ORDER BY position");
    statement.bind(1, report);
    std::vector<T> values;
    // The number of values read so far is the position expected next: for stored positions 0, 1, 3
    // the third row meets an expected 2 and the journal is refused.
    while (statement.step()) {
        // Results and attempts are written at 0, 1, 2, ... without gaps: anything else means the file
        // was changed by something other than this journal.
        if (statement.columnType(0) != SQLITE_INTEGER ||
            statement.columnInt64(0) != static_cast<std::int64_t>(values.size()) || statement.isNull(1)) {
            deny(unverifiedMessage);
        }
        values.push_back(decodeText<T>(textOf(statement.columnBlob(1))));
    }
    return values;
}

std::vector<CleanupPendingAction> CleanupJournal::pending(const std::string& report) {
    // Gaps are normal here, unlike in rows(), because settle() removes rows from the middle: of
    // positions 0 to 3 with 1 settled, 0, 2 and 3 remain.
    Statement statement = db_.prepare("SELECT payload FROM pending WHERE report=? ORDER BY position");
    statement.bind(1, report);
    std::vector<CleanupPendingAction> actions;
    while (statement.step()) {
        if (statement.isNull(0)) {
            deny(unverifiedMessage);
        }
        actions.push_back(decodeText<CleanupPendingAction>(textOf(statement.columnBlob(0))));
    }
    return actions;
}

void CleanupJournal::discard(const Uuid& id) {
    inTransaction([&] {
        removeRows(id);
        Statement statement = db_.prepare("DELETE FROM reports WHERE id=?");
        statement.bind(1, id.toString());
        statement.step();
    });
    // Cleared only after the commit, so a failed discard keeps the report current. Once cleared,
    // item and finish events are refused until the next start.
    if (currentID_ == id) {
        currentID_.reset();
    }
}

} // namespace brivane
