#pragma once

#include "core/io/Database.h"
#include "core/records/Models.h"
#include "core/rules/CleanupOpportunity.h"
#include "platform/FileUrl.h"
#include "platform/Lz4.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brivane {

// One result query: which indexed files, in which order. Every field becomes a clause with bound
// parameters; a default filter matches every file not removed, largest logical size first.
struct ResultFilter {
    std::string query;
    bool sortByAllocated = false;
    std::optional<RiskLevel> risk;
    std::optional<FileCategory> category;
    std::optional<FileKind> kind;
    std::int64_t minimumSize = 0;
    std::optional<std::string> location;
    bool duplicatesOnly = false;
    std::optional<std::string> opportunityID;
    std::int64_t unusedDays = 0;
    bool hideHidden = false;

    bool operator==(const ResultFilter&) const = default;
};

// One page of records, and the number of rows matching the filter (or the total the caller knew).
struct FilePage {
    std::vector<FileRecord> files;
    std::int64_t total = 0;
};

// One page of records read without counting the matches; `total` is their number when it is known
// anyway (given by the caller, or counted by the same read as the rows).
struct RowPage {
    std::vector<FileRecord> files;
    std::optional<std::int64_t> total;
};

// Files, logical bytes, allocated bytes (each storage key once) and category totals of an index.
struct IndexSummary {
    std::int64_t files = 0;
    std::int64_t logical = 0;
    std::int64_t allocated = 0;
    std::vector<CategoryUsage> categories;
};

// Everything the file insert of a scan index binds for one record, worked out without the database
// connection, so that records can be prepared on other threads than the one that writes them.
struct IndexRow {
    std::string path;
    std::string identity;
    std::string storage;
    std::int64_t size = 0;
    std::int64_t allocated = 0;
    FileCategory category = FileCategory::other;
    RiskLevel risk = RiskLevel::protected_;
    FileKind kind = FileKind::other;
    std::string duplicate;
    // The "BRZ" 0x01 marker followed by the LZ4 frame of the record's JSON.
    std::vector<std::uint8_t> payload;
    std::optional<OpportunityDescriptor> descriptor;
    bool shared = false;
    std::optional<double> accessed;
    double modified = 0;
};

// Turns records into index rows. Keeps its buffers and compression context from one record to the
// next; use one encoder per thread.
class IndexRowEncoder {
public:
    IndexRowEncoder();
    ~IndexRowEncoder();
    IndexRowEncoder(const IndexRowEncoder&) = delete;
    IndexRowEncoder& operator=(const IndexRowEncoder&) = delete;

    IndexRow encode(const FileRecord& record);
    // The payload alone: the marker and the compressed JSON of the record.
    void encodePayload(const FileRecord& record, std::vector<std::uint8_t>& payload);

private:
    // The file's opportunity descriptor. The identifier of the previous file's descriptor is reused
    // when the engine gives this file the same title and exactly the same location, which is when
    // the identifier is the same; anything else is computed afresh, so that consecutive files of
    // different groups (a file directly in DerivedData, then a project's derived data) never merge.
    std::optional<OpportunityDescriptor> descriptor(const FileRecord& record);

    std::string json_;
    std::unique_ptr<platform::Lz4Compressor> compressor_;
    std::optional<OpportunityDescriptor> lastDescriptor_;
};

// A parameter of a query condition: a text, or a number compared with a numeric column. A number
// bound as its text would be converted by the column's affinity at every comparison, which costs more
// than the rest of a scan's test; bound as the number it gives the same comparisons.
struct QueryParameter {
    enum class Kind { text, integer, real };
    QueryParameter(std::string value) : text(std::move(value)) {}
    QueryParameter(std::string_view value) : text(value) {}
    QueryParameter(const char* value) : text(value) {}
    static QueryParameter integer(std::int64_t value);
    static QueryParameter real(double value);
    std::string text;
    Kind kind = Kind::text;
    std::int64_t integerValue = 0;
    double realValue = 0;
};

// The per-scan SQLite database of analysed files. One object owns one connection to one file and is
// used by one thread at a time; a query that reads most of a large file also opens a few read-only
// connections of its own for the length of that call, each read on a thread of the call's own. Every
// failed SQLite call is reported by one rule: the cancellation
// error when the caller's stop token has been triggered, otherwise BrivaneError::denied carrying
// SQLite's message (or "Storage index unavailable." without a connection).
class ScanIndex {
public:
    // SQLite's application id in the database header: the ASCII letters "BRVR".
    static constexpr std::int32_t applicationID = 1112692306;

    // create true: makes a new, empty index file at `url` (its folder 0700, the file 0600) inside an
    // open write transaction, ready for inserts; refuses when anything exists at the path.
    // create false: opens an existing index read-only; it must be a regular file with one link, owned by
    // the current user, reached without symbolic links, and carry the application id.
    // `stop` is the caller's cancellation: it decides how failures are reported and interrupts
    // cancellable pages.
    ScanIndex(platform::FileUrl url, bool create, std::stop_token stop = {});
    // Opens an existing index (all checks of create false) read-write, for removals.
    static ScanIndex modifying(platform::FileUrl url, std::stop_token stop = {});

    // Rolls back a transaction still held, then closes the connection.
    ~ScanIndex();
    ScanIndex(ScanIndex&&) noexcept;
    ScanIndex& operator=(ScanIndex&&) = delete;
    ScanIndex(const ScanIndex&) = delete;
    ScanIndex& operator=(const ScanIndex&) = delete;

    const platform::FileUrl& url() const noexcept { return url_; }

    // ---- Writing (a scan's own new index) ----

    // Records a visited directory; true the first time its identity is seen in this index.
    bool visitDirectory(const FileIdentity& identity);
    // Records several directories, as visitDirectory() of each in turn would, many per statement,
    // without telling which were new. A failure leaves none of the failing statement's rows written
    // and is thrown.
    void visitDirectories(std::span<const FileIdentity* const> identities);
    // Adds the file's row and its opportunity descriptor; false when the path or the device and inode
    // are already stored.
    bool insert(const FileRecord& record);
    // The same for a row prepared by an IndexRowEncoder.
    bool insert(const IndexRow& row);
    // Adds the rows in their order, exactly as insert() of each in turn would, but many rows per
    // statement: each run of the insert costs about as much as a row. added[i] tells whether rows[i]
    // was added. A failure leaves none of the rows of the failing statement written (SQLite undoes
    // the statement) and is thrown; the caller can then insert them one by one to learn which failed.
    void insertAll(std::span<const IndexRow* const> rows, std::vector<bool>& added);
    // Commits the rows written so far and opens the next write transaction.
    void flush();
    // True once SQLite rolled a write transaction of this object back by itself after a failed call
    // (it does so on a full disk or an I/O error): the rows written in it are gone, and the object no
    // longer holds a transaction.
    bool transactionLost() const noexcept { return transactionLost_; }
    // The rows this object inserted that are committed to the file, and the sum of their sizes
    // (saturating at the largest int64); rows of a transaction that was rolled back do not count.
    std::int64_t storedFiles() const noexcept { return storedFiles_; }
    std::int64_t storedBytes() const noexcept { return storedBytes_; }
    // Commits, then builds the query indexes and the folder totals unless they are already current.
    void finish();
    // Opens a write transaction for update() unless one is open.
    void beginMetadataUpdates();
    // Rewrites the category, risk, duplicate group, payload and opportunity of an indexed path.
    void update(const FileRecord& record);

    // ---- Queries ----

    // One page of the files matching `filter`, with the number of matches (counted unless
    // `knownTotal` is given). With `cancellable` the query stops within 1,000 SQLite instructions of
    // a cancellation and fails with the cancellation error.
    FilePage page(const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                  std::optional<std::int64_t> knownTotal, bool cancellable);
    // The same page's records without counting the matches where the count costs a read of its own:
    // the plan is chosen from the matches estimated in a sample of rows, and a read that must see
    // every matching row anyway counts them and gives the total with the rows.
    RowPage rows(const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                 std::optional<std::int64_t> knownTotal, bool cancellable);
    // The number of rows matching `filter`, as a page counts it.
    std::int64_t count(const ResultFilter& filter, bool cancellable);
    // How SQLite would read that page when `matching` rows match the filter: the details of EXPLAIN
    // QUERY PLAN, one line each (for the tests of the plans chosen).
    std::string pagePlan(const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                         std::int64_t matching);
    // How SQLite would read the rows of rows() with the same arguments, as pagePlan tells it.
    std::string rowsPlan(const ResultFilter& filter, std::int64_t offset, std::int64_t limit);
    IndexSummary summary();

    // The cleanup opportunities of the index: per descriptor the files not removed and not protected,
    // their logical bytes, the allocated bytes with each storage unit once (less the largest unit
    // when one copy must stay) and whether any may share storage. Regenerable groups first, then by
    // estimate, largest first, then by id. Duplicate groups down to one file are left out.
    std::vector<CleanupOpportunity> opportunities();

    // Per-folder logical totals rolled up to the level just below `under`, or to the first scan root
    // that holds each folder; the `limit` largest, equal sizes by path.
    std::vector<FolderUsage> folders(const std::optional<platform::FileUrl>& under,
                                     const std::vector<ScanRoot>& roots, std::int64_t limit);
    // Marks the paths as removed (rows are kept) and rebuilds the folder totals. Needs modifying().
    void remove(const std::vector<std::string>& paths);

    // Deletes every index file of the program's own in `folder` except `keeping`: UUID-named
    // ".sqlite3" regular files of the current user that carry the application id, newest first,
    // each with the rollback journal SQLite may have left beside it.
    static void pruneOwnedIndexes(const platform::FileUrl& folder, const platform::FileUrl& keeping);

    // Appends the record's JSON form, exactly as encodeText(record) writes it. Public for its test.
    static void appendRecordJson(std::string& out, const FileRecord& record);

private:
    struct Condition {
        std::string sql;
        std::vector<QueryParameter> parameters;
    };

    ScanIndex(platform::FileUrl url, std::stop_token stop);
    // The catalog folder must be canonical and free of symbolic links from the root down.
    static void checkFolder(const platform::FileUrl& folder);
    void open(bool create);
    void verifyMarker();
    void closeAll() noexcept;
    // The cancellation error, or BrivaneError::denied with SQLite's message. Notes first whether SQLite
    // rolled the write transaction back by itself.
    [[noreturn]] void databaseFailure(const DatabaseError& error);
    [[noreturn]] void databaseFailure();
    // Steps a statement prepared once and kept (a transaction command), and resets it.
    void runKept(Statement& kept, const char* sql);
    // Applies the connection settings of every connection: the busy wait and the SQL functions.
    void configureConnection();
    // After a failure: a transaction that SQLite ended is no longer held, and its rows are not stored.
    void checkTransaction() noexcept;
    // After a successful commit: the rows of the transaction are stored.
    void committed() noexcept;
    Database& connection();
    static void bind(const std::vector<std::string>& texts, Statement& statement);
    static void bind(const std::vector<QueryParameter>& parameters, Statement& statement);
    // The file's opportunity descriptor, as the engine gives it.
    static std::optional<OpportunityDescriptor> descriptor(const FileRecord& record);
    // Writes the descriptor's row once per object.
    void storeDescriptor(const OpportunityDescriptor& descriptor);
    FileRecord decodePayload(std::span<const std::uint8_t> blob);
    bool hasColumns(const char* sql, std::int64_t expected);
    // Refuses a last-access filter on an index written before the files had their date columns.
    void requireDateColumns(const ResultFilter& filter);
    // Binds the file insert's 15 values of `row` from parameter `first` on, read in place from it.
    static void bindRow(Statement& statement, int first, const IndexRow& row);
    // The bookkeeping of a row the file insert added with `rowid`: stored counts, tally, descriptor.
    void rowAdded(const IndexRow& row, std::int64_t rowid);
    void rebuildTotals();
    // Adds an inserted row to the tally; a row it cannot sum exactly as SQL would ends the tally.
    void tallyRow(const IndexRow& row, std::string_view folder, std::int64_t rowid);
    struct Tally {
        struct Folder {
            std::int64_t size = 0;
            std::int64_t files = 0;
        };
        struct Category {
            std::int64_t files = 0;
            std::int64_t logical = 0;
            std::int64_t allocated = 0;
            std::int64_t assisted = 0;
            std::int64_t review = 0;
        };
        std::int64_t files = 0;
        std::int64_t logical = 0;
        // Rows whose storage key is their own device and inode are each a storage unit of their own
        // (the identity is unique in the table); only other keys can be shared, and count their
        // largest row.
        std::int64_t ownUnits = 0;
        std::unordered_map<std::string, std::int64_t> sharedUnits;
        std::map<FileCategory, Category> categories;
        // The figures of each run of rows in one folder, in insert order. A walk hands in the files of
        // a folder one after another, so a folder rarely has more than one run; the runs of a folder
        // are added up when the totals are written.
        struct FolderRun {
            // Into `folderPaths`, which keeps it as long as the tally.
            const char* pathStart = nullptr;
            std::uint32_t pathLength = 0;
            Folder figures;
            std::string_view path() const noexcept { return {pathStart, pathLength}; }
        };
        // The runs in a deque and their paths in blocks: growing copies neither, nor holds an old and
        // a new array at once, and a path costs its bytes alone, without a string and its allocation.
        std::deque<FolderRun> folderRuns;
        class PathBlocks {
        public:
            static constexpr std::size_t blockBytes = 1 << 20;
            // A copy of `path` that stays where it is while this lives.
            std::string_view add(std::string_view path) {
                // A path longer than a block has one of its own.
                if (blocks_.empty() || used_ + path.size() > blockBytes) {
                    blocks_.push_back(std::make_unique<char[]>(std::max(blockBytes, path.size())));
                    used_ = 0;
                }
                char* start = blocks_.back().get() + used_;
                std::copy(path.begin(), path.end(), start);
                used_ += path.size();
                return {start, path.size()};
            }

        private:
            std::vector<std::unique_ptr<char[]>> blocks_;
            std::size_t used_ = 0;
        };
        PathBlocks folderPaths;
        // Should a walk hand in the files of folders interleaved, the runs are merged whenever their
        // number reaches this, so that they stay within twice the number of folders.
        std::size_t mergeRunsAt = 65536;
        // What the query indexes hold of every row, in insert order: a row's id is its position plus
        // one. From them the first finish writes the query indexes and by_filter's statistics itself,
        // where SQLite would read and sort the whole table once for each index. Beyond
        // `maximumIndexEntries` rows, once a row's id is not the next one, or once the finish has
        // taken them, they are not kept (null).
        // 16 bytes a row: the size in 48 bits and the allocated bytes in 512-byte units, as the file
        // system counts its blocks. A row whose figures do not fit ends the keeping of entries.
        struct IndexEntry {
            std::uint32_t sizeLow = 0;
            std::uint16_t sizeHigh = 0;
            // The row's combination of category, risk and kind.
            std::uint16_t filterGroup = 0;
            std::uint32_t allocatedUnits = 0;
            // One plus the position of the row's opportunity in `opportunities`; 0 for none.
            std::uint32_t opportunity = 0;

            static constexpr std::int64_t allocationUnit = 512;
            // The entry of a row with these figures, or nullopt when they do not fit.
            static std::optional<IndexEntry> of(std::int64_t size, std::int64_t allocated,
                                                std::uint32_t opportunity,
                                                std::uint16_t filterGroup) noexcept {
                if (size < 0 || size >= (std::int64_t{1} << 48) || allocated < 0 ||
                    allocated % allocationUnit != 0 ||
                    allocated / allocationUnit > std::int64_t{UINT32_MAX}) {
                    return std::nullopt;
                }
                return IndexEntry{static_cast<std::uint32_t>(size), static_cast<std::uint16_t>(size >> 32),
                                  filterGroup, static_cast<std::uint32_t>(allocated / allocationUnit),
                                  opportunity};
            }
            std::int64_t size() const noexcept {
                return static_cast<std::int64_t>(sizeLow) | static_cast<std::int64_t>(sizeHigh) << 32;
            }
            std::int64_t allocated() const noexcept { return std::int64_t{allocatedUnits} * allocationUnit; }
        };
        static_assert(sizeof(IndexEntry) == 16);
        // The entries in blocks of a fixed size: growing never copies them, nor holds an old and a
        // new array of several tens of megabytes at once.
        class EntryRows {
        public:
            static constexpr std::size_t blockRows = 65536;
            void push_back(const IndexEntry& entry) {
                if (size_ % blockRows == 0) {
                    blocks_.push_back(std::make_unique<IndexEntry[]>(blockRows));
                }
                blocks_.back()[size_ % blockRows] = entry;
                ++size_;
            }
            std::size_t size() const noexcept { return size_; }
            bool empty() const noexcept { return size_ == 0; }
            const IndexEntry& operator[](std::size_t i) const noexcept {
                return blocks_[i / blockRows][i % blockRows];
            }
            const IndexEntry& back() const noexcept { return (*this)[size_ - 1]; }

        private:
            std::vector<std::unique_ptr<IndexEntry[]>> blocks_;
            std::size_t size_ = 0;
        };
        struct IndexEntries {
            EntryRows rows;
            // The distinct opportunity identifiers, in the order they first came.
            std::vector<std::string> opportunities;
            std::unordered_map<std::string, std::uint32_t> opportunityNumbers;
        };
        std::unique_ptr<IndexEntries> indexEntries;
    };
    // Sorts the runs by folder and adds up those of one folder.
    static void mergeFolderRuns(std::deque<Tally::FolderRun>& runs);
    // The tally, when it still describes every row of the file; otherwise it is dropped and null.
    const Tally* currentTally();
    IndexSummary tallySummary(const Tally& tally) const;
    // Writes by_filter's statistics as worked out from the tally, and loads them into the connection.
    void writeFilterStatistics(const std::string& statistics);
    // The entries of one query index (a position in the table of query indexes, ScanIndex.cpp) in its
    // key order, as the tally kept them.
    struct QueryIndexOrder;
    static QueryIndexOrder orderEntries(const Tally::IndexEntries& entries, std::size_t queryIndex);
    // by_filter's statistics text, as ANALYZE would write it, from that index's entries in key order.
    static std::string filterStatistics(const QueryIndexOrder& byFilter);
    // Whether this connection may turn tables it wrote into query indexes (see ScanIndex.cpp).
    bool canAdoptQueryIndexes();
    // Writes the entries of one query index, in key order, as the rows of a table keyed like the index.
    void writeQueryIndex(std::size_t queryIndex, const QueryIndexOrder& order,
                         const Tally::IndexEntries& entries);
    // Makes the tables of the query indexes written so far the indexes themselves.
    void adoptQueryIndexes(const std::vector<std::size_t>& written);
    // After the first complete finish the file goes back to the settings it has at rest.
    void leaveBulkWriting();
    std::int64_t dataVersion();

    static Condition selection(const ResultFilter& filter);
    // The number of rows matching `filter`, counted in the query indexes alone when the file lets it
    // be done exactly (see ScanIndexQueries.cpp); nullopt when only a scan of the table can tell.
    std::optional<std::int64_t> countThroughIndexes(const ResultFilter& filter);
    // The matches of a filter whose size minimum at most partedRows rows reach, counted by looking up
    // just those rows through the order's index; nullopt when more rows reach it.
    std::optional<std::int64_t> countAboveMinimum(const ResultFilter& filter, const Condition& condition);
    // The condition as a page's statement writes it, with the quicker tests on the path.
    std::string pageCondition(const Condition& condition);
    // How many rows match a filter, and how many pass the clauses that by_filter holds (the size,
    // category, risk and kind) and the tests on the path: what decides the cost of each way to read
    // a page. A count known exactly stands for all three.
    struct Matches {
        std::int64_t matching = 0;
        std::int64_t filterClauses = 0;
        std::int64_t pathTests = 0;
        static Matches exactly(std::int64_t count) { return Matches{count, count, count}; }
    };
    // About how many rows pass the condition, from a sample of rows spread over the row ids.
    std::int64_t sampledMatches(const Condition& condition);
    // The same and the rows passing the filter's by_filter clauses and its path tests, estimated from
    // one sample.
    Matches sampledMatches(const ResultFilter& filter);
    // A page and its count read in one pass where the count would read every row that can match
    // anyway (see ScanIndexQueries.cpp); nullopt where they are read apart. `matching` is the
    // number of matches when known.
    std::optional<FilePage> pageInOnePass(const ResultFilter& filter, const Condition& condition,
                                          std::int64_t first, std::int64_t rowsWanted,
                                          std::optional<Matches> matching, bool cancellable);
    // Appends the decoded payloads of a page's statement, whose parameters are bound.
    void readPayloads(Statement& rows, FilePage& page);
    // The page's query for `matching` rows that match the filter whose condition is `condition`.
    std::string pageQuery(const ResultFilter& filter, const Condition& condition, const Matches& matching,
                          std::int64_t offset, std::int64_t limit);
    // Bounds that split the path key between `lowest` and `highest` into readParts parts of about
    // equal size, or none.
    std::vector<std::string> pathBounds(const std::optional<std::string>& lowest,
                                        const std::optional<std::string>& highest);
    // The FROM clause of a page's query, up to and with " WHERE ": the plan that reads the page's rows
    // most cheaply given the number of rows that match the filter (see ScanIndexQueries.cpp).
    std::string pageSource(const ResultFilter& filter, const Matches& matching, std::int64_t offset,
                           std::int64_t limit);
    // The summary and the opportunities summed in one read of the rows; nullopt when a row holds a
    // value that only the SQL sums exactly.
    std::optional<IndexSummary> summaryInOnePass();
    std::optional<std::vector<CleanupOpportunity>> opportunitiesInOnePass();
    // Runs read(connection, part) for parts 0 to parts-1 at once, each on a thread with a read-only
    // connection of its own to the file. False when the file is small, this connection holds a
    // transaction, or another connection changed the file meanwhile: the caller then reads on its
    // own connection. A failure of a part is thrown.
    bool readInParts(int parts, bool cancellable, const std::function<void(Database&, int)>& read);
    // Binds parameters 1 and 2 to the inclusive row id range of one part of readInParts.
    void bindRowidRange(Statement& statement, int part) const;
    std::int64_t partedLargestRowid_ = 0;
    // Whether the file at the index's path is still the one this connection opened, a regular file of
    // the user's with one link: the readers of readInParts open it by path again.
    bool pathStillNamesOpenedFile() const;
    // The device and inode of the file this connection opened, when they could be read.
    std::optional<std::pair<std::int64_t, std::uint64_t>> openedFile_;
    // Registers the SQL functions the counts use on this connection, once.
    void addQueryFunctions();
    bool queryFunctions_ = false;

    platform::FileUrl url_;
    Database db_;
    Statement insertStatement_;
    // The file insert of several rows, by number of rows (insertRowsPerStatement, ScanIndex.cpp).
    std::vector<Statement> insertManyStatements_;
    Statement rowOfPathStatement_;
    // The directory insert of several rows, by number of rows, and the keys it binds in place.
    std::vector<Statement> directoryManyStatements_;
    std::vector<std::string> directoryKeys_;
    Statement directoryStatement_;
    Statement descriptorStatement_;
    // The commit and the next write transaction of every flush.
    Statement commitStatement_;
    Statement beginStatement_;
    std::unordered_set<std::string> storedDescriptors_;
    bool finalized_ = false;
    bool transaction_ = false;
    // This object created the file; its first rebuild also gathers the planner's statistics.
    bool created_ = false;
    bool analyzed_ = false;
    std::stop_token stop_;
    // What the busy wait looks at, kept at a fixed address for SQLite while the object moves.
    struct BusyWait;
    std::unique_ptr<BusyWait> busy_;
    std::int64_t pendingFiles_ = 0;
    std::int64_t pendingBytes_ = 0;
    std::int64_t storedFiles_ = 0;
    std::int64_t storedBytes_ = 0;
    bool transactionLost_ = false;
    // Figures of every row this object added to the file it created, gathered at insert time. While
    // they describe the whole table (no transaction lost, no row rewritten, no other connection's
    // change), the folder totals and the summary come from them instead of from scans of the table.
    std::unique_ptr<Tally> tally_;
    std::int64_t tallyDataVersion_ = 0;
    // The new file is written with its rollback journal in memory until its first complete finish:
    // nothing reads an index before its scan has returned.
    bool bulkWriting_ = false;

    // Buffers reused from one record to the next.
    std::unique_ptr<IndexRowEncoder> encoder_;
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint8_t> decompressed_;
    std::unique_ptr<platform::Lz4Decompressor> decompressor_;
};

// Answers the application's queries from scan index files, opening the file for each single
// operation. Remembers the match count of each file and filter so that paging counts only once.
// Safe to call from several threads; SQLite's file locks arbitrate between connections.
class ScanIndexRepository {
public:
    ScanIndexRepository() = default;

    std::vector<CleanupOpportunity> opportunities(const platform::FileUrl& url, std::stop_token stop = {});
    std::vector<FolderUsage> folders(const platform::FileUrl& url,
                                     const std::optional<platform::FileUrl>& under,
                                     const std::vector<ScanRoot>& roots, std::stop_token stop = {});
    // The allocated size of the folder's entries (hidden ones too, not recursive); 0 when missing.
    std::int64_t cacheSize(const platform::FileUrl& folder);
    // Forgets all totals and deletes every index file of the program's own in the folder.
    void clearOwnedCache(const platform::FileUrl& folder);
    // One page of records; the total is counted on the first page of a file and filter only.
    FilePage page(const platform::FileUrl& url, const ResultFilter& filter, std::int64_t offset,
                  std::int64_t limit, std::stop_token stop = {});

    using RowPage = brivane::RowPage;
    // One page of rows, read without counting; `total` is the count when it is already known.
    RowPage rows(const platform::FileUrl& url, const ResultFilter& filter, std::int64_t offset,
                 std::int64_t limit, std::stop_token stop = {});
    // The filter's number of matches, remembered as `page` remembers it.
    std::int64_t count(const platform::FileUrl& url, const ResultFilter& filter, std::stop_token stop = {});
    // Marks the paths as removed in that index and forgets its totals.
    void remove(const platform::FileUrl& url, const std::vector<std::string>& paths,
                std::stop_token stop = {});

private:
    struct CountKey {
        platform::FileUrl url;
        ResultFilter filter;
        bool operator==(const CountKey&) const = default;
    };
    struct CountKeyHash {
        std::size_t operator()(const CountKey& key) const noexcept;
    };

    // The total remembered for the key, and the generation it must still be stored under.
    std::optional<std::int64_t> knownTotal(const CountKey& key, std::uint64_t& generation);
    void remember(CountKey key, std::int64_t total, std::uint64_t generation);

    std::mutex mutex_;
    std::unordered_map<CountKey, std::int64_t, CountKeyHash> counts_;
    // Raised whenever totals are forgotten, so that a page that counted before can never store a
    // total that a removal running beside it made stale.
    std::uint64_t generation_ = 0;
};

} // namespace brivane

template <> struct std::hash<brivane::ResultFilter> {
    std::size_t operator()(const brivane::ResultFilter& filter) const noexcept;
};
