// The scan index file: format, opening and creating, release, and the write path of a scan.
#include "core/index/ScanIndex.h"

#include "core/io/PrivateFileWriter.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Cancellation.h"
#include "platform/FileSystemStats.h"
#include "platform/HomeDirectory.h"
#include "platform/SystemError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brivane {

using platform::FileUrl;

namespace {

constexpr std::uint8_t payloadMarker[4] = {'B', 'R', 'Z', 0x01};
// A record's JSON is a few hundred bytes; this bound only stops a damaged or hostile payload from
// expanding into a huge allocation.
constexpr std::size_t maxPayloadJson = 16 * 1024 * 1024;

constexpr int newFileFlags = Database::readWrite | Database::create | Database::noMutex | Database::noFollow;
constexpr int existingFileFlags = Database::readOnly | Database::noMutex | Database::noFollow;
constexpr int modifyingFlags = Database::readWrite | Database::noMutex | Database::noFollow;
// How long a connection waits for a lock another connection holds, and how often it looks again,
// so that a cancelled caller stops waiting within one step.
constexpr std::chrono::milliseconds busyTimeout{3000};
constexpr std::chrono::milliseconds busyPollInterval{10};

constexpr const char* connectionPragmas = "PRAGMA cache_size=-8192; PRAGMA temp_store=FILE";
// The index is a scratch file of one scan that is never restored after a crash (a damaged one is
// refused at open and pruned by the next complete scan), so its commits do not wait for the device.
// The page size must be set before the first write creates the file. Each commit writes every page
// it changed, and leaves of the path and identity keys change in every commit: with 16 KiB pages a
// scan of a million files makes a third fewer writes than with 8 KiB and spends a fifth less time
// committing, while result pages read as fast. While the scan writes, its rollback journal is kept
// in memory, so that a commit neither creates, writes nor deletes a journal file. Nothing reads an
// index before its scan has returned, and the first complete finish puts the file back into the
// settings it keeps at rest (bulkWritingEndPragmas).
// The page cache stays at 8 MiB while the scan writes: the rows of a walk arrive grouped by folder,
// so the path and identity keys are written near their last inserts, and part of the work at the end
// of every transaction grows with the cache. Measured on the rows of a million-file scan replayed in
// walk order, 32 MiB took longer than 8 MiB both to insert and to commit.
constexpr const char* creationPragmas =
    "PRAGMA page_size=16384; PRAGMA application_id=1112692306; PRAGMA journal_mode=DELETE; "
    "PRAGMA synchronous=OFF; PRAGMA cache_size=-8192; PRAGMA temp_store=FILE; "
    "PRAGMA journal_mode=MEMORY;";
constexpr const char* bulkWritingEndPragmas = "PRAGMA journal_mode=DELETE;";
// When SQLite builds the query indexes (a file whose tally is gone, see "The query indexes of a new
// file" below), it sorts them with the help of its worker threads. SQLite sizes each sorted run
// by the page cache, never below 250 pages (4 MiB at 16 KiB pages): small runs are sorted on the
// worker threads while the main thread reads the table on, and a run that fits the processor's caches
// sorts faster. Measured on a million rows with 8 KiB pages, the four builds took about a third less
// time with runs of 2 MiB than of 8 MiB; runs of 4 MiB at 16 KiB pages take as long as those of
// 2 MiB. More threads than four gain nothing.
constexpr const char* indexBuildPragmas = "PRAGMA threads=4; PRAGMA cache_size=-2048;";
constexpr const char* indexBuildEndPragmas = "PRAGMA threads=0; PRAGMA cache_size=-8192;";
constexpr const char* createTables =
    "CREATE TABLE IF NOT EXISTS files("
    "path TEXT PRIMARY KEY,"
    "identity TEXT UNIQUE,"
    "storage TEXT,"
    "size INTEGER,"
    "allocated INTEGER,"
    "category TEXT,"
    "risk TEXT,"
    "kind TEXT,"
    "folder TEXT,"
    "duplicate TEXT,"
    "payload BLOB,"
    "removed INTEGER NOT NULL DEFAULT 0,"
    "opportunity TEXT NOT NULL DEFAULT '',"
    "shared INTEGER NOT NULL DEFAULT 0,"
    "accessed REAL,"
    "modified REAL);"
    // The rows a cleanup removed. A scan's inserts (removed 0) never touch it, so it costs the write
    // path nothing, and the queries learn with one lookup whether any row has been removed.
    "CREATE INDEX IF NOT EXISTS removed_rows ON files(removed) WHERE removed<>0;"
    "CREATE TABLE IF NOT EXISTS opportunity_descriptors(id TEXT PRIMARY KEY,payload BLOB);"
    "CREATE TABLE IF NOT EXISTS directories(identity TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS folder_totals(path TEXT PRIMARY KEY,size INTEGER NOT NULL,"
    "files INTEGER NOT NULL);";
constexpr const char* insertFileSQL =
    "INSERT OR IGNORE INTO files(path,identity,storage,size,allocated,category,"
    "risk,kind,folder,duplicate,payload,opportunity,shared,accessed,modified) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr int fileInsertColumns = 15;
// The numbers of rows of the file inserts of several rows, largest first.
constexpr std::size_t insertRowsPerStatement[] = {64, 16, 4};
constexpr const char* insertDirectorySQL = "INSERT OR IGNORE INTO directories VALUES(?)";
constexpr const char* insertDescriptorSQL = "INSERT OR IGNORE INTO opportunity_descriptors VALUES(?,?)";
constexpr std::size_t maxStoredDescriptors = 4096;

// ---- The record's JSON, written directly ----
//
// The same text as json::dump(encode(record)) (the records' own JSON form), byte for byte, without
// building a JSON document per file: the scan writes one per indexed file.

void appendString(std::string& out, std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            // Escapes, non-ASCII text and invalid UTF-8 are left to the JSON library.
            out += json::dump(Json(std::string(text)));
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

template <class Integer> void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendKey(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

template <class Integer> void appendMember(std::string& out, std::string_view key, Integer value) {
    appendKey(out, key);
    appendInteger(out, value);
    out += ',';
}

void appendStringMember(std::string& out, std::string_view key, std::string_view value) {
    appendKey(out, key);
    appendString(out, value);
    out += ',';
}

} // namespace

void ScanIndex::appendRecordJson(std::string& out, const FileRecord& record) {
    const FileIdentity& identity = record.identity;
    out += '{';
    appendStringMember(out, "url", record.url.absoluteString());
    appendStringMember(out, "root", record.root.absoluteString());
    out += "\"identity\":{";
    appendMember(out, "device", identity.device);
    appendMember(out, "inode", identity.inode);
    appendMember(out, "size", identity.size);
    appendMember(out, "allocated", identity.allocated);
    appendMember(out, "modifiedSeconds", identity.modifiedSeconds);
    appendMember(out, "modifiedNanos", identity.modifiedNanos);
    appendMember(out, "changedSeconds", identity.changedSeconds);
    appendMember(out, "changedNanos", identity.changedNanos);
    appendMember(out, "owner", identity.owner);
    appendMember(out, "mode", identity.mode);
    appendKey(out, "links");
    appendInteger(out, identity.links);
    out += "},";
    appendStringMember(out, "category", toString(record.category));
    appendStringMember(out, "risk", toString(record.risk));
    appendStringMember(out, "ruleID", record.ruleID);
    appendStringMember(out, "explanationKey", record.explanationKey);
    appendKey(out, "confidence");
    appendString(out, toString(record.confidence));
    if (record.duplicateGroup) {
        out += ',';
        appendKey(out, "duplicateGroup");
        appendString(out, *record.duplicateGroup);
    }
    if (record.contentHash) {
        out += ',';
        appendKey(out, "contentHash");
        appendString(out, *record.contentHash);
    }
    if (record.sharedContentID) {
        out += ',';
        appendKey(out, "sharedContentID");
        appendInteger(out, *record.sharedContentID);
    }
    if (record.mayShareContent) {
        out += ',';
        appendKey(out, "mayShareContent");
        out += *record.mayShareContent ? "true" : "false";
    }
    if (record.opportunityLocation) {
        out += ',';
        appendKey(out, "opportunityLocation");
        appendString(out, record.opportunityLocation->absoluteString());
    }
    if (record.lastAccessed) {
        out += ',';
        appendKey(out, "lastAccessed");
        // The library's shortest round-trip form of a double ("7e+08", "1.5", "null" for NaN).
        out += json::dump(json::dateValue(*record.lastAccessed));
    }
    out += '}';
}

namespace {

std::string_view folderOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// saturating_sum(x): the integer sum of the non-null values like SUM(), NULL without any, but held at
// the int64 limits instead of failing with "integer overflow". Sparse files may each be exabytes
// large, so a total of sizes can pass the largest int64 while every single size fits.
struct SaturatingSum {
    std::int64_t total;
    bool any;
};

void saturatingSumStep(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        return;
    }
    auto* sum = static_cast<SaturatingSum*>(sqlite3_aggregate_context(context, sizeof(SaturatingSum)));
    if (sum == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sum->total = platform::saturatingSum(sum->total, sqlite3_value_int64(values[0]));
    sum->any = true;
}

void saturatingSumFinal(sqlite3_context* context) {
    auto* sum = static_cast<SaturatingSum*>(sqlite3_aggregate_context(context, 0));
    if (sum == nullptr || !sum->any) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int64(context, sum->total);
}

// SQLite keeps no count of its own allocations in this process: that count takes a global mutex on
// every allocation and nothing here reads it. It can only be turned off before SQLite starts, so
// a process in which another database was opened first keeps it (the call then fails harmlessly).
void stopMemoryStatistics() {
    static const bool once = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)once;
}

// ---- The query indexes of a new file ----
//
// CREATE INDEX reads the whole table and sorts its rows once for each query index: at a million files,
// more than two seconds of four reads of the table and four sorts. The first finish of a scan that
// created its file writes the indexes from the entries its tally kept instead. It puts the entries of
// each index in the index's key order, and inserts them into a new table WITHOUT ROWID whose columns
// and key are the index's columns followed by the row id. Such a table is stored as an index B-tree,
// and each of its rows is the very record the index holds for that row of files. The table's schema
// row then becomes the index's, with the text CREATE INDEX itself stores.
//
// The set of entries, not their order, decides what an index holds. They come from the values the
// inserts bound, with the row ids SQLite gave them. Once a cleanup removed a row, a row was rewritten
// or another connection changed the file, the tally is gone and SQLite builds the indexes. The key
// order only keeps every insert at the end of its B-tree.

struct QueryIndexShape {
    const char* name;
    // The table WITHOUT ROWID keyed like the index.
    const char* table;
    // The index's schema text, as CREATE INDEX stores it.
    const char* definition;
};
constexpr QueryIndexShape queryIndexShapes[] = {
    {"by_opportunity_allocated",
     "CREATE TABLE by_opportunity_allocated(opportunity TEXT,allocated INTEGER,id INTEGER,"
     "PRIMARY KEY(opportunity,allocated DESC,id)) WITHOUT ROWID",
     "CREATE INDEX by_opportunity_allocated ON files(opportunity,allocated DESC) "
     "WHERE opportunity<>'' AND removed=0"},
    {"by_allocated",
     "CREATE TABLE by_allocated(allocated INTEGER,id INTEGER,PRIMARY KEY(allocated DESC,id)) WITHOUT ROWID",
     "CREATE INDEX by_allocated ON files(allocated DESC) WHERE removed=0"},
    {"by_size", "CREATE TABLE by_size(size INTEGER,id INTEGER,PRIMARY KEY(size DESC,id)) WITHOUT ROWID",
     "CREATE INDEX by_size ON files(size DESC)"},
    {"by_filter",
     "CREATE TABLE by_filter(category TEXT,risk TEXT,kind TEXT,size INTEGER,id INTEGER,"
     "PRIMARY KEY(category,risk,kind,size DESC,id)) WITHOUT ROWID",
     "CREATE INDEX by_filter ON files(category,risk,kind,size DESC)"},
};
constexpr std::size_t byOpportunityAllocated = 0;
constexpr std::size_t byAllocated = 1;
constexpr std::size_t byFilter = 3;
constexpr std::size_t queryIndexCount = std::size(queryIndexShapes);

// The statement that has SQLite build a query index that does not exist yet.
std::string createIndexSQL(const QueryIndexShape& shape) {
    constexpr std::string_view create = "CREATE INDEX ";
    return "CREATE INDEX IF NOT EXISTS " +
           std::string(std::string_view(shape.definition).substr(create.size()));
}

constexpr std::size_t riskCount = std::size(EnumTable<RiskLevel>::names);
constexpr std::size_t kindCount = std::size(EnumTable<FileKind>::names);
constexpr std::size_t filterGroupCount = std::size(EnumTable<FileCategory>::names) * riskCount * kindCount;
// Beyond this many rows the tally keeps no index entries, and SQLite builds the query indexes and
// ANALYZE gathers by_filter's statistics, which at 3,000,000 rows takes nearly twice as long as
// writing them. Each row takes 16 bytes, and 4 more in each of the two orders held while the indexes
// are written: 24 bytes a row, 72 MB at 3,000,000 rows.
constexpr std::size_t maximumIndexEntries = 8'000'000;

// The combination of a row's category, risk and kind: the combinations of one category, and within it
// those of one risk, are neighbours.
std::uint16_t filterGroup(const IndexRow& row) {
    return static_cast<std::uint16_t>(
        (static_cast<std::size_t>(row.category) * riskCount + static_cast<std::size_t>(row.risk)) *
            kindCount +
        static_cast<std::size_t>(row.kind));
}

// The texts of a combination's category, risk and kind, as the row binds them.
std::array<std::string_view, 3> filterGroupTexts(std::size_t group) {
    return {toString(static_cast<FileCategory>(group / kindCount / riskCount)),
            toString(static_cast<RiskLevel>(group / kindCount % riskCount)),
            toString(static_cast<FileKind>(group % kindCount))};
}

// The combinations in by_filter's order: by the texts of their category, risk and kind.
const std::vector<std::uint32_t>& filterGroupsInTextOrder() {
    static const std::vector<std::uint32_t> groups = [] {
        std::vector<std::uint32_t> ordered(filterGroupCount);
        for (std::size_t group = 0; group < filterGroupCount; ++group) {
            ordered[group] = static_cast<std::uint32_t>(group);
        }
        std::sort(ordered.begin(), ordered.end(),
                  [](std::uint32_t a, std::uint32_t b) { return filterGroupTexts(a) < filterGroupTexts(b); });
        return ordered;
    }();
    return groups;
}

// Resets a kept statement and clears its bindings when it goes out of scope, so that no binding
// read in place outlives the buffer it points into, however the statement's use ended.
struct ClearedAfterUse {
    Statement& statement;
    ~ClearedAfterUse() {
        statement.reset();
        statement.clearBindings();
    }
};

// Inserts `count` rows of `columns` values each into `table`, many rows per statement: each run of a
// statement costs about as much as a row. bindRow(statement, parameter, row) binds the values of row
// number `row` from parameter number `parameter` on; unexpected() is called when a step returns a row.
template <class BindRow, class Unexpected>
void insertRows(Database& db, std::string_view table, std::size_t columns, std::size_t count, BindRow bindRow,
                Unexpected unexpected) {
    constexpr std::size_t rowsPerStatement = 64;
    std::string values = "(?";
    for (std::size_t column = 1; column < columns; ++column) {
        values += ",?";
    }
    values += ')';
    const std::string one = "INSERT INTO " + std::string(table) + " VALUES" + values;
    std::string many = one;
    for (std::size_t row = 1; row < rowsPerStatement; ++row) {
        many += ',';
        many += values;
    }
    Statement manyRows = db.prepare(many);
    Statement oneRow = db.prepare(one);
    for (std::size_t next = 0; next < count;) {
        Statement& insert = count - next >= rowsPerStatement ? manyRows : oneRow;
        const std::size_t rows = &insert == &manyRows ? rowsPerStatement : 1;
        const ClearedAfterUse cleared{insert};
        for (std::size_t i = 0; i < rows; ++i, ++next) {
            bindRow(insert, static_cast<int>(i * columns) + 1, next);
        }
        if (insert.step()) {
            unexpected();
        }
    }
}

} // namespace

// The busy wait of a connection: up to `busyTimeout` for each lock, given up at once when the caller's
// stop is requested.
struct ScanIndex::BusyWait {
    std::stop_token stop;
    std::chrono::steady_clock::time_point since;

    static int wait(void* argument, int attempts) noexcept {
        auto* self = static_cast<BusyWait*>(argument);
        const auto now = std::chrono::steady_clock::now();
        if (attempts == 0) {
            self->since = now;
        }
        const auto waited = now - self->since;
        if (self->stop.stop_requested() || waited >= busyTimeout) {
            return 0;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(busyPollInterval, busyTimeout - waited));
        return 1;
    }
};

// ---- Opening, failures, release ----

void ScanIndex::checkFolder(const FileUrl& folder) {
    static const SafetyPolicy policy(platform::homeDirectory());
    policy.validateAncestors(folder);
}

ScanIndex::ScanIndex(FileUrl url, std::stop_token stop) : url_(std::move(url)), stop_(std::move(stop)) {}

ScanIndex::ScanIndex(FileUrl url, bool create, std::stop_token stop)
    : ScanIndex(std::move(url), std::move(stop)) {
    open(create);
}

// A moved-from index holds no connection, so its release rolls nothing back.
ScanIndex::ScanIndex(ScanIndex&&) noexcept = default;

ScanIndex::~ScanIndex() {
    closeAll();
}

void ScanIndex::closeAll() noexcept {
    insertStatement_.finalize();
    for (Statement& statement : insertManyStatements_) {
        statement.finalize();
    }
    rowOfPathStatement_.finalize();
    for (Statement& statement : directoryManyStatements_) {
        statement.finalize();
    }
    directoryStatement_.finalize();
    descriptorStatement_.finalize();
    commitStatement_.finalize();
    beginStatement_.finalize();
    if (transaction_ && db_.isOpen()) {
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    transaction_ = false;
    db_.close();
}

void ScanIndex::checkTransaction() noexcept {
    if (transaction_ && db_.isOpen() && db_.inAutocommit()) {
        transaction_ = false;
        transactionLost_ = true;
        pendingFiles_ = 0;
        pendingBytes_ = 0;
        tally_.reset();
    }
}

void ScanIndex::committed() noexcept {
    storedFiles_ += pendingFiles_;
    storedBytes_ = platform::saturatingSum(storedBytes_, pendingBytes_);
    pendingFiles_ = 0;
    pendingBytes_ = 0;
}

void ScanIndex::configureConnection() {
    if (!busy_) {
        busy_ = std::make_unique<BusyWait>(BusyWait{stop_, {}});
    }
    int code = sqlite3_busy_handler(db_.handle(), &BusyWait::wait, busy_.get());
    if (code == SQLITE_OK) {
        code =
            sqlite3_create_function_v2(db_.handle(), "saturating_sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, nullptr, saturatingSumStep, saturatingSumFinal, nullptr);
    }
    if (code != SQLITE_OK) {
        throw db_.lastError(code);
    }
}

void ScanIndex::databaseFailure(const DatabaseError& error) {
    checkTransaction();
    if (stop_.stop_requested()) {
        throw platform::CancellationError();
    }
    throw BrivaneError::denied(error.what());
}

void ScanIndex::databaseFailure() {
    checkTransaction();
    if (stop_.stop_requested()) {
        throw platform::CancellationError();
    }
    if (!db_.isOpen()) {
        throw BrivaneError::denied("Storage index unavailable.");
    }
    throw BrivaneError::denied(db_.errorMessage());
}

Database& ScanIndex::connection() {
    if (!db_.isOpen()) {
        databaseFailure();
    }
    return db_;
}

void ScanIndex::open(bool create) {
    const FileUrl folder = url_.deletingLastPathComponent();
    if (create) {
        PrivateFileWriter::createFolders(folder);
    }
    checkFolder(folder);

    int flags = existingFileFlags;
    try {
        FileIdentity existing = FileIdentity::read(url_);
        if (create || !existing.isRegular() || existing.links != 1 || existing.owner != ::getuid()) {
            throw BrivaneError::denied("Unsafe analysis catalog location.");
        }
    } catch (const std::system_error&) {
        flags = create ? newFileFlags : existingFileFlags;
    }

    if (create) {
        stopMemoryStatistics();
    }
    try {
        db_ = Database::open(url_.path(), flags);
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
    try {
        const FileIdentity opened = FileIdentity::read(url_);
        openedFile_.emplace(opened.device, opened.inode);
    } catch (const std::system_error&) {
        openedFile_.reset(); // the readers in parts are not used
    }

    try {
        configureConnection();
        if (!create) {
            verifyMarker();
            db_.exec(connectionPragmas);
            return;
        }
        db_.exec(connectionPragmas);
        if (::chmod(url_.path().c_str(), 0600) != 0) {
            platform::throwSystemError(errno);
        }
        db_.exec(creationPragmas);
        bulkWriting_ = true;
        db_.exec(createTables);
        tallyDataVersion_ = dataVersion();
        tally_ = std::make_unique<Tally>();
        tally_->indexEntries = std::make_unique<Tally::IndexEntries>();
        db_.exec("BEGIN IMMEDIATE");
        transaction_ = true;
        created_ = true;
        insertStatement_ = db_.preparePersistent(insertFileSQL);
        directoryStatement_ = db_.preparePersistent(insertDirectorySQL);
        encoder_ = std::make_unique<IndexRowEncoder>();
    } catch (const DatabaseError& error) {
        closeAll();
        databaseFailure(error);
    } catch (...) {
        closeAll();
        throw;
    }
}

void ScanIndex::verifyMarker() {
    try {
        Statement statement = connection().prepare("PRAGMA application_id");
        if (!statement.step() || statement.columnInt(0) != applicationID) {
            throw BrivaneError::denied("Unrecognized analysis catalog. Scan again.");
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

ScanIndex ScanIndex::modifying(FileUrl url, std::stop_token stop) {
    ScanIndex index(std::move(url), false, stop);
    index.closeAll();
    try {
        index.db_ = Database::open(index.url_.path(), modifyingFlags);
        // The same wait as every other connection: a reader busy on the file must not make a removal
        // fail at once, which would leave files already moved to the Trash in the results.
        index.configureConnection();
    } catch (const DatabaseError& error) {
        index.databaseFailure(error);
    }
    index.verifyMarker();
    index.finalized_ = false;
    return index;
}

void ScanIndex::bind(const std::vector<std::string>& texts, Statement& statement) {
    int index = 1;
    for (const std::string& text : texts) {
        statement.bind(index++, text);
    }
}

// ---- Payloads ----

IndexRowEncoder::IndexRowEncoder() : compressor_(std::make_unique<platform::Lz4Compressor>()) {}
IndexRowEncoder::~IndexRowEncoder() = default;

void IndexRowEncoder::encodePayload(const FileRecord& record, std::vector<std::uint8_t>& payload) {
    json_.clear();
    ScanIndex::appendRecordJson(json_, record);
    payload.assign(std::begin(payloadMarker), std::end(payloadMarker));
    compressor_->compressAppending(
        std::span(reinterpret_cast<const std::uint8_t*>(json_.data()), json_.size()), payload);
}

std::optional<OpportunityDescriptor> IndexRowEncoder::descriptor(const FileRecord& record) {
    std::optional<OpportunityDescriptor> found = OpportunityEngine::describe(record);
    if (!found) {
        return found;
    }
    if (!found->reservesCopy && lastDescriptor_ && lastDescriptor_->titleKey == found->titleKey &&
        lastDescriptor_->location == found->location) {
        found->id = lastDescriptor_->id;
    } else {
        found->id = OpportunityEngine::identifier(*found, record);
    }
    if (!found->reservesCopy) {
        lastDescriptor_ = found;
    }
    return found;
}

IndexRow IndexRowEncoder::encode(const FileRecord& record) {
    IndexRow row;
    row.path = record.url.path();
    row.identity = record.identity.storageKey();
    row.storage = record.storageEstimateKey();
    row.size = record.identity.size;
    row.allocated = record.identity.allocated;
    row.category = record.category;
    row.risk = record.risk;
    row.kind = classifyFileKind(record.url);
    if (record.duplicateGroup) {
        row.duplicate = *record.duplicateGroup;
    }
    encodePayload(record, row.payload);
    row.descriptor = descriptor(record);
    row.shared = record.mayShareContent.value_or(false);
    if (record.lastAccessed) {
        row.accessed = record.lastAccessed->unixSeconds();
    }
    row.modified = static_cast<double>(record.identity.modifiedSeconds);
    return row;
}

FileRecord ScanIndex::decodePayload(std::span<const std::uint8_t> blob) {
    if (blob.size() >= 4 && std::equal(std::begin(payloadMarker), std::end(payloadMarker), blob.begin())) {
        if (!decompressor_) {
            decompressor_ = std::make_unique<platform::Lz4Decompressor>();
        }
        decompressor_->decompress(blob.subspan(4), maxPayloadJson, decompressed_);
        return decodeText<FileRecord>(
            std::string_view(reinterpret_cast<const char*>(decompressed_.data()), decompressed_.size()));
    }
    return decodeText<FileRecord>(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

// ---- Write path ----

bool ScanIndex::visitDirectory(const FileIdentity& identity) {
    try {
        Database& db = connection();
        if (!directoryStatement_.valid()) {
            directoryStatement_ = db.preparePersistent(insertDirectorySQL);
        }
        const std::string key = identity.storageKey();
        const ClearedAfterUse cleared{directoryStatement_};
        directoryStatement_.bindInPlace(1, key);
        if (directoryStatement_.step()) {
            databaseFailure();
        }
        return db.changes() == 1;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void ScanIndex::visitDirectories(std::span<const FileIdentity* const> identities) {
    try {
        Database& db = connection();
        std::size_t next = 0;
        while (next < identities.size()) {
            std::size_t shape = 0;
            while (shape < std::size(insertRowsPerStatement) &&
                   insertRowsPerStatement[shape] > identities.size() - next) {
                ++shape;
            }
            if (shape == std::size(insertRowsPerStatement)) {
                visitDirectory(*identities[next]);
                ++next;
                continue;
            }
            const std::size_t count = insertRowsPerStatement[shape];
            if (directoryManyStatements_.size() <= shape) {
                directoryManyStatements_.resize(std::size(insertRowsPerStatement));
            }
            Statement& statement = directoryManyStatements_[shape];
            if (!statement.valid()) {
                std::string sql = insertDirectorySQL;
                for (std::size_t row = 1; row < count; ++row) {
                    sql += ",(?)";
                }
                statement = db.preparePersistent(sql);
            }
            directoryKeys_.resize(count);
            const ClearedAfterUse cleared{statement};
            for (std::size_t i = 0; i < count; ++i) {
                directoryKeys_[i] = identities[next + i]->storageKey();
                statement.bindInPlace(static_cast<int>(i) + 1, directoryKeys_[i]);
            }
            if (statement.step()) {
                databaseFailure();
            }
            next += count;
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

bool ScanIndex::insert(const FileRecord& record) {
    if (!encoder_) {
        encoder_ = std::make_unique<IndexRowEncoder>();
    }
    return insert(encoder_->encode(record));
}

void ScanIndex::bindRow(Statement& statement, int first, const IndexRow& row) {
    // Every text and the payload are read in place from `row` and the enumerations' tables.
    statement.bindInPlace(first, row.path);
    statement.bindInPlace(first + 1, row.identity);
    statement.bindInPlace(first + 2, row.storage);
    statement.bind(first + 3, row.size);
    statement.bind(first + 4, row.allocated);
    statement.bindInPlace(first + 5, toString(row.category));
    statement.bindInPlace(first + 6, toString(row.risk));
    statement.bindInPlace(first + 7, toString(row.kind));
    statement.bindInPlace(first + 8, folderOf(row.path));
    statement.bindInPlace(first + 9, row.duplicate);
    statement.bindBlobInPlace(first + 10, row.payload);
    statement.bindInPlace(first + 11,
                          row.descriptor ? std::string_view(row.descriptor->id) : std::string_view());
    statement.bind(first + 12, static_cast<std::int64_t>(row.shared ? 1 : 0));
    if (row.accessed) {
        statement.bind(first + 13, *row.accessed);
    } else {
        statement.bindNull(first + 13);
    }
    statement.bind(first + 14, row.modified);
}

void ScanIndex::rowAdded(const IndexRow& row, std::int64_t rowid) {
    if (transaction_) {
        pendingFiles_ += 1;
        pendingBytes_ = platform::saturatingSum(pendingBytes_, row.size);
    } else {
        storedFiles_ += 1;
        storedBytes_ = platform::saturatingSum(storedBytes_, row.size);
    }
    if (tally_) {
        tallyRow(row, folderOf(row.path), rowid);
    }
    if (row.descriptor) {
        storeDescriptor(*row.descriptor);
    }
}

bool ScanIndex::insert(const IndexRow& row) {
    finalized_ = false;
    try {
        Database& db = connection();
        if (!insertStatement_.valid()) {
            databaseFailure();
        }
        Statement& statement = insertStatement_;
        const ClearedAfterUse cleared{statement};
        bindRow(statement, 1, row);
        if (statement.step()) {
            databaseFailure();
        }
        const bool added = db.changes() == 1;
        if (added) {
            rowAdded(row, sqlite3_last_insert_rowid(db.handle()));
        }
        return added;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void ScanIndex::insertAll(std::span<const IndexRow* const> rows, std::vector<bool>& added) {
    added.assign(rows.size(), false);
    finalized_ = false;
    try {
        Database& db = connection();
        if (!insertStatement_.valid()) {
            databaseFailure();
        }
        std::size_t next = 0;
        while (next < rows.size()) {
            // The largest statement that the rows left fill; the last few rows go one by one.
            std::size_t shape = 0;
            while (shape < std::size(insertRowsPerStatement) &&
                   insertRowsPerStatement[shape] > rows.size() - next) {
                ++shape;
            }
            if (shape == std::size(insertRowsPerStatement)) {
                added[next] = insert(*rows[next]);
                ++next;
                continue;
            }
            const std::size_t count = insertRowsPerStatement[shape];
            if (insertManyStatements_.size() <= shape) {
                insertManyStatements_.resize(std::size(insertRowsPerStatement));
            }
            Statement& statement = insertManyStatements_[shape];
            if (!statement.valid()) {
                std::string sql = insertFileSQL;
                const std::string values = ",(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
                for (std::size_t row = 1; row < count; ++row) {
                    sql += values;
                }
                statement = db.preparePersistent(sql);
            }
            const std::span<const IndexRow* const> group = rows.subspan(next, count);
            {
                const ClearedAfterUse cleared{statement};
                for (std::size_t i = 0; i < count; ++i) {
                    bindRow(statement, static_cast<int>(i * fileInsertColumns) + 1, *group[i]);
                }
                if (statement.step()) {
                    databaseFailure();
                }
            }
            const std::int64_t changes = db.changes();
            const std::int64_t last = sqlite3_last_insert_rowid(db.handle());
            if (changes == static_cast<std::int64_t>(count)) {
                // Added rows take the row ids after the largest one, in their order.
                for (std::size_t i = 0; i < count; ++i) {
                    added[next + i] = true;
                    rowAdded(*group[i], last - static_cast<std::int64_t>(count - 1 - i));
                }
            } else if (changes > 0) {
                // Some rows were ignored (their path or identity was stored already). The added ones
                // hold the row ids above `before`; of members with the same path and identity, the
                // first was added.
                const std::int64_t before = last - changes;
                if (!rowOfPathStatement_.valid()) {
                    rowOfPathStatement_ =
                        db.preparePersistent("SELECT rowid,identity FROM files WHERE path=?");
                }
                for (std::size_t i = 0; i < count; ++i) {
                    const IndexRow& row = *group[i];
                    const ClearedAfterUse cleared{rowOfPathStatement_};
                    rowOfPathStatement_.bindInPlace(1, row.path);
                    if (!rowOfPathStatement_.step() || rowOfPathStatement_.columnInt64(0) <= before ||
                        rowOfPathStatement_.columnText(1) != row.identity) {
                        continue;
                    }
                    const std::int64_t rowid = rowOfPathStatement_.columnInt64(0);
                    const bool earlier =
                        std::any_of(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(i),
                                    [&row](const IndexRow* other) {
                                        return other->path == row.path && other->identity == row.identity;
                                    });
                    if (!earlier) {
                        added[next + i] = true;
                        rowAdded(row, rowid);
                    }
                }
            }
            next += count;
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

std::optional<OpportunityDescriptor> ScanIndex::descriptor(const FileRecord& record) {
    // A rewritten row gets the engine's own descriptor (the scan's inserts reuse identifiers through
    // their encoder, which gives the same result).
    return OpportunityEngine::descriptor(record);
}

void ScanIndex::storeDescriptor(const OpportunityDescriptor& descriptor) {
    if (storedDescriptors_.contains(descriptor.id)) {
        return;
    }
    Database& db = connection();
    if (!descriptorStatement_.valid()) {
        descriptorStatement_ = db.preparePersistent(insertDescriptorSQL);
    }
    const std::string payload = encodeText(descriptor);
    descriptorStatement_.reset();
    descriptorStatement_.clearBindings();
    descriptorStatement_.bind(1, descriptor.id);
    descriptorStatement_.bindBlob(
        2, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    if (descriptorStatement_.step()) {
        databaseFailure();
    }
    if (storedDescriptors_.size() >= maxStoredDescriptors) {
        storedDescriptors_.clear();
    }
    storedDescriptors_.insert(descriptor.id);
}

void ScanIndex::flush() {
    if (!transaction_) {
        return;
    }
    try {
        runKept(commitStatement_, "COMMIT");
        transaction_ = false;
        committed();
        runKept(beginStatement_, "BEGIN IMMEDIATE");
        transaction_ = true;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void ScanIndex::runKept(Statement& kept, const char* sql) {
    if (!kept.valid()) {
        kept = connection().preparePersistent(sql);
    }
    const ClearedAfterUse cleared{kept};
    if (kept.step()) {
        databaseFailure();
    }
}

void ScanIndex::finish() {
    try {
        Database& db = connection();
        if (transaction_) {
            db.exec("COMMIT");
            transaction_ = false;
            committed();
        }
        if (finalized_) {
            return;
        }
        rebuildTotals();
        finalized_ = true;
        leaveBulkWriting();
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void ScanIndex::leaveBulkWriting() {
    if (!bulkWriting_ || transaction_) {
        return;
    }
    db_.exec(bulkWritingEndPragmas);
    bulkWriting_ = false;
}

std::int64_t ScanIndex::dataVersion() {
    Statement statement = connection().prepare("PRAGMA data_version");
    if (!statement.step()) {
        databaseFailure();
    }
    return statement.columnInt64(0);
}

void ScanIndex::tallyRow(const IndexRow& row, std::string_view folder, std::int64_t rowid) {
    // SQL sums sizes in an order of its own; with a negative value among them a saturated total could
    // depend on that order, so such rows leave the figures to SQL.
    if (row.size < 0 || row.allocated < 0) {
        tally_.reset();
        return;
    }
    Tally& tally = *tally_;
    tally.files += 1;
    tally.logical = platform::saturatingSum(tally.logical, row.size);
    if (row.storage == row.identity) {
        tally.ownUnits = platform::saturatingSum(tally.ownUnits, row.allocated);
    } else {
        auto [unit, added] = tally.sharedUnits.try_emplace(row.storage, row.allocated);
        if (!added) {
            unit->second = std::max(unit->second, row.allocated);
        }
    }
    Tally::Category& category = tally.categories[row.category];
    category.files += 1;
    category.logical = platform::saturatingSum(category.logical, row.size);
    category.allocated = platform::saturatingSum(category.allocated, row.allocated);
    category.assisted += row.risk == RiskLevel::assisted ? 1 : 0;
    category.review += row.risk == RiskLevel::review ? 1 : 0;
    if (tally.folderRuns.empty() || tally.folderRuns.back().path() != folder) {
        // More runs than half the rows: folders come back, and their runs are worth merging.
        if (tally.folderRuns.size() >= tally.mergeRunsAt &&
            tally.folderRuns.size() > static_cast<std::uint64_t>(tally.files) / 2) {
            mergeFolderRuns(tally.folderRuns);
            tally.mergeRunsAt = std::max(tally.mergeRunsAt, 2 * tally.folderRuns.size());
        }
        const std::string_view path = tally.folderPaths.add(folder);
        tally.folderRuns.push_back(
            Tally::FolderRun{path.data(), static_cast<std::uint32_t>(path.size()), {}});
    }
    Tally::Folder& figures = tally.folderRuns.back().figures;
    figures.size = platform::saturatingSum(figures.size, row.size);
    figures.files += 1;
    if (tally.indexEntries) {
        Tally::IndexEntries& kept = *tally.indexEntries;
        if (rowid != tally.files || static_cast<std::uint64_t>(tally.files) > maximumIndexEntries) {
            tally.indexEntries.reset();
            return;
        }
        std::uint32_t opportunity = 0;
        if (row.descriptor && !row.descriptor->id.empty()) {
            const std::string& id = row.descriptor->id;
            // The files of one folder mostly share their opportunity.
            const std::uint32_t previous = kept.rows.empty() ? 0 : kept.rows.back().opportunity;
            if (previous != 0 && kept.opportunities[previous - 1] == id) {
                opportunity = previous;
            } else {
                const auto [number, added] = kept.opportunityNumbers.try_emplace(
                    id, static_cast<std::uint32_t>(kept.opportunities.size() + 1));
                if (added) {
                    kept.opportunities.push_back(id);
                }
                opportunity = number->second;
            }
        }
        const std::optional<Tally::IndexEntry> entry =
            Tally::IndexEntry::of(row.size, row.allocated, opportunity, filterGroup(row));
        if (!entry) {
            tally.indexEntries.reset();
            return;
        }
        kept.rows.push_back(*entry);
    }
}

void ScanIndex::mergeFolderRuns(std::deque<Tally::FolderRun>& runs) {
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    // No size the tally holds is negative, so the saturating sums do not depend on the order.
    auto kept = runs.begin();
    for (auto run = runs.begin(); run != runs.end(); ++run) {
        if (run != runs.begin() && run->path() == (kept - 1)->path()) {
            Tally::Folder& figures = (kept - 1)->figures;
            figures.size = platform::saturatingSum(figures.size, run->figures.size);
            figures.files += run->figures.files;
        } else if (kept++ != run) {
            *(kept - 1) = *run;
        }
    }
    runs.erase(kept, runs.end());
}

const ScanIndex::Tally* ScanIndex::currentTally() {
    // Another connection that changed the file makes the figures stale.
    if (tally_ && dataVersion() != tallyDataVersion_) {
        tally_.reset();
    }
    return tally_.get();
}

IndexSummary ScanIndex::tallySummary(const Tally& tally) const {
    IndexSummary summary;
    summary.files = tally.files;
    summary.logical = tally.logical;
    summary.allocated = tally.ownUnits;
    for (const auto& [key, bytes] : tally.sharedUnits) {
        summary.allocated = platform::saturatingSum(summary.allocated, bytes);
    }
    for (const auto& [category, figures] : tally.categories) {
        summary.categories.push_back(CategoryUsage{category, figures.files, figures.logical,
                                                   figures.allocated, figures.assisted, figures.review});
    }
    // Largest logical size first; equal sizes in the order of the category texts, as SQL groups them.
    std::stable_sort(summary.categories.begin(), summary.categories.end(),
                     [](const CategoryUsage& a, const CategoryUsage& b) {
                         if (a.logicalBytes != b.logicalBytes) {
                             return a.logicalBytes > b.logicalBytes;
                         }
                         return toString(a.category) < toString(b.category);
                     });
    return summary;
}

void ScanIndex::writeFilterStatistics(const std::string& statistics) {
    Database& db = connection();
    // ANALYZE of the schema table alone reads no index: it creates the statistics table, and run
    // again it loads what the table holds into this connection, as ANALYZE by_filter would.
    db.exec("ANALYZE sqlite_schema");
    if (statistics.empty()) {
        return;
    }
    db.exec("DELETE FROM sqlite_stat1 WHERE tbl='files' AND idx='by_filter'");
    Statement insert = db.prepare("INSERT INTO sqlite_stat1 VALUES('files','by_filter',?)");
    insert.bind(1, statistics);
    if (insert.step()) {
        databaseFailure();
    }
    db.exec("ANALYZE sqlite_schema");
}

struct ScanIndex::QueryIndexOrder {
    // The positions of the rows in the index's order. The keys stay in the tally's rows: an order
    // takes 4 bytes per row instead of 16 with its keys beside it, so that the tally can describe
    // several million rows while two orders are held at once.
    std::vector<std::uint32_t> positions;
    const Tally::EntryRows* rows = nullptr;
    bool allocatedKey = false;
    // The runs of entries that share the index's leading texts (an opportunity, or a combination of
    // category, risk and kind), in order: the texts' number and the end of the run in `positions`.
    struct Run {
        std::uint32_t texts;
        std::size_t end;
    };
    std::vector<Run> runs;

    std::size_t size() const noexcept { return positions.size(); }
    std::int64_t key(std::size_t i) const noexcept {
        const Tally::IndexEntry& row = (*rows)[positions[i]];
        return allocatedKey ? row.allocated() : row.size();
    }
};

ScanIndex::QueryIndexOrder ScanIndex::orderEntries(const Tally::IndexEntries& entries,
                                                   std::size_t queryIndex) {
    const Tally::EntryRows& rows = entries.rows;
    // The leading texts of each row, numbered, and the numbers in the order of their texts. A row
    // without an opportunity (number 0) has no entry in by_opportunity_allocated.
    std::size_t textCount = 1;
    std::vector<std::uint32_t> ordered{0};
    const auto textsOf = [queryIndex](const Tally::IndexEntry& row) -> std::uint32_t {
        return queryIndex == byOpportunityAllocated ? row.opportunity
               : queryIndex == byFilter             ? row.filterGroup
                                                    : 0;
    };
    if (queryIndex == byOpportunityAllocated) {
        textCount = entries.opportunities.size() + 1;
        ordered.resize(entries.opportunities.size());
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            ordered[i] = static_cast<std::uint32_t>(i + 1);
        }
        std::sort(ordered.begin(), ordered.end(), [&entries](std::uint32_t a, std::uint32_t b) {
            return entries.opportunities[a - 1] < entries.opportunities[b - 1];
        });
    } else if (queryIndex == byFilter) {
        textCount = filterGroupCount;
        ordered = filterGroupsInTextOrder();
    }
    const bool allocatedKey = queryIndex == byOpportunityAllocated || queryIndex == byAllocated;

    // A counting sort by the leading texts, then each run by the key, largest first, and the row id.
    std::vector<std::size_t> next(textCount, 0);
    for (std::size_t position = 0; position < rows.size(); ++position) {
        next[textsOf(rows[position])] += 1;
    }
    QueryIndexOrder order;
    std::size_t end = 0;
    for (std::uint32_t texts : ordered) {
        const std::size_t count = next[texts];
        next[texts] = end;
        if (count != 0) {
            end += count;
            order.runs.push_back(QueryIndexOrder::Run{texts, end});
        }
    }
    order.rows = &rows;
    order.allocatedKey = allocatedKey;
    order.positions.resize(end);
    for (std::size_t position = 0; position < rows.size(); ++position) {
        const std::uint32_t texts = textsOf(rows[position]);
        if (queryIndex == byOpportunityAllocated && texts == 0) {
            continue;
        }
        order.positions[next[texts]++] = static_cast<std::uint32_t>(position);
    }
    std::size_t start = 0;
    const auto keyOf = [&rows, allocatedKey](std::uint32_t position) {
        return allocatedKey ? rows[position].allocated() : rows[position].size();
    };
    for (const QueryIndexOrder::Run& run : order.runs) {
        std::sort(order.positions.begin() + static_cast<std::ptrdiff_t>(start),
                  order.positions.begin() + static_cast<std::ptrdiff_t>(run.end),
                  [&keyOf](std::uint32_t a, std::uint32_t b) {
                      const std::int64_t keyA = keyOf(a);
                      const std::int64_t keyB = keyOf(b);
                      return keyA != keyB ? keyA > keyB : a < b;
                  });
        start = run.end;
    }
    return order;
}

// ANALYZE writes for by_filter the number of its entries, then for its first one, two, three and four
// columns the average number of entries per distinct value, rounded up; an average that comes to 2
// while nearly every value is distinct is written as 1. For an empty table it writes no row (empty).
std::string ScanIndex::filterStatistics(const QueryIndexOrder& byFilter) {
    const std::uint64_t rows = byFilter.size();
    if (rows == 0) {
        return {};
    }
    std::uint64_t distinct[4] = {};
    std::size_t lastCategory = filterGroupCount;
    std::size_t lastCategoryAndRisk = filterGroupCount;
    std::size_t start = 0;
    // The runs are in the order of the texts, so those of one category, and within it those of one
    // risk, are neighbours; within a run the sizes are in order.
    for (const QueryIndexOrder::Run& run : byFilter.runs) {
        const std::size_t categoryAndRisk = run.texts / kindCount;
        const std::size_t category = categoryAndRisk / riskCount;
        distinct[0] += category != lastCategory ? 1 : 0;
        distinct[1] += categoryAndRisk != lastCategoryAndRisk ? 1 : 0;
        distinct[2] += 1;
        lastCategory = category;
        lastCategoryAndRisk = categoryAndRisk;
        for (std::size_t i = start; i < run.end; ++i) {
            distinct[3] += i == start || byFilter.key(i) != byFilter.key(i - 1) ? 1 : 0;
        }
        start = run.end;
    }
    std::string text = std::to_string(rows);
    for (std::uint64_t values : distinct) {
        std::uint64_t average = (rows + values - 1) / values;
        if (average == 2 && rows * 10 <= values * 11) {
            average = 1;
        }
        text += ' ';
        text += std::to_string(average);
    }
    return text;
}

bool ScanIndex::canAdoptQueryIndexes() {
    Database& db = connection();
    // A defensive connection may not write the schema table.
    int defensive = 1;
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive) != SQLITE_OK ||
        defensive != 0) {
        return false;
    }
    Statement taken = db.prepare("SELECT 1 FROM sqlite_schema WHERE name=?");
    for (const QueryIndexShape& shape : queryIndexShapes) {
        taken.reset();
        taken.bind(1, std::string_view(shape.name));
        if (taken.step()) {
            return false;
        }
    }
    return true;
}

void ScanIndex::writeQueryIndex(std::size_t queryIndex, const QueryIndexOrder& order,
                                const Tally::IndexEntries& entries) {
    const QueryIndexShape& shape = queryIndexShapes[queryIndex];
    Database& db = connection();
    db.exec(shape.table);
    const std::size_t textColumns = queryIndex == byFilter ? 3 : queryIndex == byOpportunityAllocated ? 1 : 0;
    const std::size_t columns = textColumns + 2;
    const auto textsOf = [&](std::uint32_t texts) -> std::array<std::string_view, 3> {
        if (queryIndex == byFilter) {
            return filterGroupTexts(texts);
        }
        if (queryIndex == byOpportunityAllocated) {
            return {entries.opportunities[texts - 1], {}, {}};
        }
        return {};
    };
    std::size_t run = 0;
    std::array<std::string_view, 3> texts{};
    if (!order.runs.empty()) {
        texts = textsOf(order.runs.front().texts);
    }
    insertRows(
        db, shape.name, columns, order.size(),
        [&](Statement& insert, int parameter, std::size_t next) {
            while (next >= order.runs[run].end) {
                texts = textsOf(order.runs[++run].texts);
            }
            for (std::size_t text = 0; text < textColumns; ++text) {
                insert.bindInPlace(parameter++, texts[text]);
            }
            insert.bind(parameter, order.key(next));
            insert.bind(parameter + 1, static_cast<std::int64_t>(order.positions[next]) + 1);
        },
        [this] { databaseFailure(); });
}

void ScanIndex::adoptQueryIndexes(const std::vector<std::size_t>& written) {
    if (written.empty()) {
        return;
    }
    Database& db = connection();
    db.exec("PRAGMA writable_schema=ON");
    // However this ends, the schema table is read-only again and the connection reads the schema
    // afresh; a rolled back transaction takes the changed rows with it.
    struct SchemaReset {
        Database& db;
        ~SchemaReset() {
            sqlite3_exec(db.handle(), "PRAGMA writable_schema=RESET", nullptr, nullptr, nullptr);
        }
    } reset{db};
    Statement adopt = db.prepare(
        "UPDATE sqlite_schema SET type='index',tbl_name='files',sql=? WHERE type='table' AND name=?");
    for (std::size_t queryIndex : written) {
        const QueryIndexShape& shape = queryIndexShapes[queryIndex];
        adopt.reset();
        adopt.bind(1, std::string_view(shape.definition));
        adopt.bind(2, std::string_view(shape.name));
        if (adopt.step()) {
            databaseFailure();
        }
        if (db.changes() != 1) {
            throw BrivaneError::denied("Storage index unavailable.");
        }
    }
}

bool ScanIndex::hasColumns(const char* sql, std::int64_t expected) {
    Statement statement = connection().prepare(sql);
    return statement.step() && statement.columnInt64(0) == expected;
}

void ScanIndex::rebuildTotals() {
    Database& db = connection();
    const bool hasOpportunity =
        hasColumns("SELECT COUNT(*) FROM pragma_table_info('files') WHERE name='opportunity'", 1);
    Tally* tally = currentTally() != nullptr ? tally_.get() : nullptr;
    const bool analyze = created_ && !analyzed_;
    // One transaction, so that a failure can never leave the folder totals emptied.
    Transaction transaction(db);
    {
        // While the query indexes are written, another thread puts the tally's folder runs in key
        // order. Only that thread touches them until it is joined, at the end of this block or when a
        // build fails.
        std::jthread merging;
        if (tally != nullptr) {
            try {
                merging = std::jthread([tally] { mergeFolderRuns(tally->folderRuns); });
            } catch (const std::system_error&) {
                mergeFolderRuns(tally->folderRuns); // no thread to be had: the same work, first
            }
        }
        // Taken once, leaving the tally without them: should this finish fail, the next one has SQLite
        // build the indexes and ANALYZE gather the statistics.
        std::unique_ptr<Tally::IndexEntries> entries;
        if (analyze && tally != nullptr) {
            entries.swap(tally->indexEntries);
        }
        struct BuildSettings {
            Database& db;
            ~BuildSettings() { sqlite3_exec(db.handle(), indexBuildEndPragmas, nullptr, nullptr, nullptr); }
        } settings{db};
        db.exec(indexBuildPragmas);
        std::optional<std::string> statistics;
        if (entries != nullptr && hasOpportunity && canAdoptQueryIndexes()) {
            // Each index's entries are put in order on another thread while the index before it is
            // written. Should memory run short, the index whose entries could not be ordered and those
            // after it are left to SQLite.
            const auto ordered = [&entries](std::size_t queryIndex) -> std::optional<QueryIndexOrder> {
                try {
                    return orderEntries(*entries, queryIndex);
                } catch (const std::bad_alloc&) {
                    return std::nullopt;
                }
            };
            std::vector<std::size_t> written;
            std::optional<QueryIndexOrder> current = ordered(0);
            for (std::size_t queryIndex = 0; queryIndex < queryIndexCount && current; ++queryIndex) {
                std::optional<QueryIndexOrder> following;
                const bool last = queryIndex + 1 == queryIndexCount;
                std::jthread ordering;
                if (!last) {
                    try {
                        ordering = std::jthread([&] { following = ordered(queryIndex + 1); });
                    } catch (const std::system_error&) {
                        // put in order once this one is written
                    }
                }
                writeQueryIndex(queryIndex, *current, *entries);
                written.push_back(queryIndex);
                if (queryIndex == byFilter) {
                    statistics = filterStatistics(*current);
                }
                current.reset();
                if (ordering.joinable()) {
                    ordering.join();
                } else if (!last) {
                    following = ordered(queryIndex + 1);
                }
                current = std::move(following);
            }
            entries.reset();
            adoptQueryIndexes(written);
        }
        // SQLite builds every query index not written above; a written one exists already.
        for (std::size_t queryIndex = 0; queryIndex < queryIndexCount; ++queryIndex) {
            if (queryIndex != byOpportunityAllocated || hasOpportunity) {
                db.exec(createIndexSQL(queryIndexShapes[queryIndex]).c_str());
            }
        }
        if (merging.joinable()) {
            merging.join();
        }
        // Without statistics SQLite takes an equality on the first column of by_filter as highly
        // selective and sorts a whole category to return one page; with them it walks by_size or
        // by_allocated in order and stops after the page.
        if (statistics) {
            writeFilterStatistics(*statistics);
        } else if (analyze) {
            db.exec("ANALYZE by_filter");
        }
    }
    db.exec("DELETE FROM folder_totals");
    if (tally != nullptr) {
        // The same rows as the statement below gives, from the figures gathered at insert time,
        // written in key order: the runs sorted by folder, those of one folder added up (above).
        const std::deque<Tally::FolderRun>& totals = tally->folderRuns;
        insertRows(
            db, "folder_totals", 3, totals.size(),
            [&totals](Statement& insert, int parameter, std::size_t next) {
                insert.bindInPlace(parameter, totals[next].path());
                insert.bind(parameter + 1, totals[next].figures.size);
                insert.bind(parameter + 2, totals[next].figures.files);
            },
            [this] { databaseFailure(); });
    } else {
        db.exec(
            "INSERT INTO folder_totals SELECT folder,saturating_sum(size),COUNT(*) FROM files NOT INDEXED "
            "WHERE removed=0 GROUP BY folder;");
    }
    transaction.commit();
    analyzed_ = created_;
}

void ScanIndex::beginMetadataUpdates() {
    if (transaction_) {
        return;
    }
    try {
        connection().exec("BEGIN IMMEDIATE");
        transaction_ = true;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void ScanIndex::update(const FileRecord& record) {
    // The rewritten row's old category and risk are not known here: the figures go to SQL from now on.
    tally_.reset();
    try {
        Statement statement = connection().prepare(
            "UPDATE files SET category=?,risk=?,duplicate=?,payload=?,opportunity=? WHERE path=?");
        statement.bind(1, toString(record.category));
        statement.bind(2, toString(record.risk));
        statement.bind(3,
                       record.duplicateGroup ? std::string_view(*record.duplicateGroup) : std::string_view());
        if (!encoder_) {
            encoder_ = std::make_unique<IndexRowEncoder>();
        }
        encoder_->encodePayload(record, payload_);
        statement.bindBlob(4, payload_);
        const std::optional<OpportunityDescriptor> found = descriptor(record);
        statement.bind(5, found ? std::string_view(found->id) : std::string_view());
        statement.bind(6, record.url.path());
        if (statement.step()) {
            databaseFailure();
        }
        if (found) {
            storeDescriptor(*found);
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

} // namespace brivane
