// Queries of the scan index: result pages, the summary, folder totals and the removal of cleaned files.
#include "core/ScanIndex.h"

#include "core/BrivaneError.h"
#include "core/SafetyPolicy.h"
#include "platform/Cancellation.h"
#include "platform/FileSystemStats.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace brivane {

using platform::FileUrl;

namespace {

// The number of SQLite virtual machine instructions between two looks at the stop token. A smaller
// value notices a cancellation sooner but interrupts the query more often.
constexpr int progressInstructions = 1000;

// The shortest decimal text that reads back as the same double.
std::string shortestDecimal(double value) {
    // `to_chars` without a precision gives the shortest text that round-trips. That is at most 24
    // characters for a double, so the buffer cannot run out. It writes no terminating NUL, hence
    // the string is built from the pointer range.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    return std::string(buffer, end);
}

// Removes the progress handler on every way out of a query.
class ProgressScope {
public:
    // `page` creates this before it decides whether to install a handler, so the clearing also
    // runs when none was set. The connection must outlive the scope.
    explicit ProgressScope(Database& db) : db_(db) {}
    ~ProgressScope() { db_.clearProgressHandler(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    Database& db_;
};

} // namespace

// ---- Condition ----

ScanIndex::Condition ScanIndex::selection(const ResultFilter& filter) {
    // Text and parameters grow in step: each "?" has one entry in `parameters`, in the same order.
    // `page` uses the result for both the count and the rows, so a condition added here applies to
    // both.
    Condition condition;
    std::string& sql = condition.sql;
    std::vector<std::string>& parameters = condition.parameters;

    // Cleaned files stay in the table with removed=1, so this term keeps them out of each result.
    // The size column follows the sort order, so the minimum applies to the figure the page is
    // sorted by.
    sql = "removed=0";
    sql += filter.sortByAllocated ? " AND allocated>=?" : " AND size>=?";
    // Parameters are all strings, so the number travels as decimal text; SQLite compares it as a
    // number when the column has numeric affinity.
    parameters.push_back(std::to_string(filter.minimumSize));
    if (filter.risk) {
        sql += " AND risk=?";
        parameters.emplace_back(toString(*filter.risk));
    }
    if (filter.category) {
        sql += " AND category=?";
        parameters.emplace_back(toString(*filter.category));
    }
    if (filter.kind) {
        sql += " AND kind=?";
        parameters.emplace_back(toString(*filter.kind));
    }
    if (!filter.query.empty()) {
        // `instr` takes the query literally, so "%" and "_" are ordinary characters, which they
        // would not be with LIKE. SQLite's built-in `lower` folds ASCII letters only.
        sql += " AND instr(lower(path),lower(?))>0";
        parameters.push_back(filter.query);
    }
    if (filter.location) {
        // Matches the location itself or anything below it. "/a/b" gives the prefix "/a/b/", which
        // takes "/a/b/c" but not "/a/bc".
        sql += " AND (path=? OR substr(path,1,length(?))=?)";
        const std::string& location = *filter.location;
        // The root already ends in a slash; adding another would give "//", which no ordinary path
        // starts with.
        std::string prefix = location == "/" ? "/" : location + "/";
        parameters.push_back(location);
        // Pushed twice because the SQL uses the prefix once for its length and once for the
        // comparison.
        parameters.push_back(prefix);
        parameters.push_back(prefix);
    }
    if (filter.duplicatesOnly) {
        sql += " AND duplicate<>''";
    }
    if (filter.opportunityID) {
        // The literal term looks redundant, but SQLite uses a partial index only when the query's
        // own text implies the index's condition, and a bound value does not show that it is not
        // empty. It also makes an empty ID match nothing.
        sql += " AND opportunity<>'' AND opportunity=?";
        parameters.push_back(*filter.opportunityID);
    }
    if (filter.unusedDays > 0) {
        // Files with no recorded access time are left out instead of counting as long unused, and
        // a recent change also rules a file out. For 30 days the cutoff lies 2,592,000 seconds
        // before now.
        sql += " AND accessed>0 AND accessed<=? AND modified<=?";
        double cutoff =
            platform::Date::now().unixSeconds() - static_cast<double>(filter.unusedDays) * 86'400.0;
        std::string text = shortestDecimal(cutoff);
        parameters.push_back(text);
        parameters.push_back(text);
    }
    if (filter.hideHidden) {
        // Looks for a component starting with a dot anywhere in the full path, so a file with a
        // plain name inside a hidden folder is left out too.
        sql += " AND instr(path,'/.')=0";
    }
    return condition;
}

// ---- Page ----

FilePage ScanIndex::page(const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                         std::optional<std::int64_t> knownTotal, bool cancellable) {
    // Catches a stop requested before the query begins; the handler below covers the time while
    // statements run.
    if (cancellable) {
        platform::throwIfCancelled(stop_);
    }
    Database& db = connection();
    ProgressScope scope(db);
    if (cancellable) {
        // Returning true makes SQLite interrupt the running statement, which then fails. The
        // lambda keeps its own copy of the token.
        db.setProgressHandler(progressInstructions, [stop = stop_] { return stop.stop_requested(); });
    }
    try {
        // An index without these two columns is refused with a clear message before any SQL names
        // them. The lookup is made only when the filter needs it.
        if (filter.unusedDays > 0 &&
            !hasColumns(
                "SELECT COUNT(*) FROM pragma_table_info('files') WHERE name IN ('accessed','modified')", 2)) {
            throw BrivaneError::denied("Scan again to filter last-access dates.");
        }
        const Condition condition = selection(filter);

        FilePage page;
        // Taken as given, which saves counting again for further pages. It must come from the same
        // filter with no removal in between, or the total will not fit the rows.
        if (knownTotal) {
            page.total = *knownTotal;
        } else {
            // No query index holds `removed`, so counting through one costs a table lookup per
            // matching row; a plain scan of the table is several times faster. Only the rows of one
            // opportunity are found faster through their partial index, and a filter on the allocated
            // size alone is counted in by_allocated itself, whose entries are the rows not removed
            // with their allocated sizes.
            ResultFilter allocatedOnly;
            // The comparison is with a filter that has just these two fields set, so any further
            // condition, such as a risk, switches back to the table scan.
            allocatedOnly.sortByAllocated = true;
            allocatedOnly.minimumSize = filter.minimumSize;
            const bool throughIndex = filter.opportunityID || filter == allocatedOnly;
            Statement count =
                db.prepare(std::string("SELECT COUNT(*) FROM files ") + (throughIndex ? "" : "NOT INDEXED ") +
                           "WHERE " + condition.sql);
            bind(condition.parameters, count);
            // COUNT yields one row even when nothing matches, so a missing row is a failure and
            // not a zero.
            if (!count.step()) {
                databaseFailure();
            }
            page.total = count.columnInt64(0);
        }

        // The second sort key fixes the order of files with equal sizes. Without it, consecutive
        // pages could repeat or skip some of them.
        std::string sql = "SELECT payload FROM files WHERE " + condition.sql + " ORDER BY ";
        sql += filter.sortByAllocated ? "allocated DESC,rowid ASC" : "size DESC,path ASC";
        sql += " LIMIT ? OFFSET ?";
        Statement rows = db.prepare(sql);
        bind(condition.parameters, rows);
        // Parameter numbers start at 1: after three condition parameters the limit is number 4 and
        // the offset number 5.
        const int next = static_cast<int>(condition.parameters.size()) + 1;
        // SQLite reads a negative LIMIT as "no limit", so a negative value is raised to 0 and
        // gives an empty page.
        rows.bind(next, std::max<std::int64_t>(limit, 0));
        rows.bind(next + 1, std::max<std::int64_t>(offset, 0));
        while (rows.step()) {
            // The bytes belong to the statement and last only until its next step, so they are
            // decoded within this turn. An empty payload fails the whole page instead of dropping
            // one file unnoticed.
            std::span<const std::uint8_t> blob = rows.columnBlob(0);
            if (blob.empty()) {
                databaseFailure();
            }
            page.files.push_back(decodePayload(blob));
        }
        return page;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

// ---- Summary ----

// The summary reads every live row. Through a query index SQLite would look up each row in the table
// (the partial indexes match removed=0 and look cheap to it); a plain table scan is several times
// faster, so the three statements name no index.
IndexSummary ScanIndex::summary() {
    try {
        // A current tally answers without reading the table. `remove` discards it, because its
        // figures would still include the removed files.
        if (const Tally* tally = currentTally()) {
            return tallySummary(*tally);
        }
        Database& db = connection();
        IndexSummary summary;
        {
            // SQLite's own SUM raises an error on integer overflow, hence the saturating version.
            // COALESCE turns the NULL of an empty selection into 0.
            Statement totals =
                db.prepare("SELECT COUNT(*),COALESCE(saturating_sum(size),0) FROM files NOT INDEXED "
                           "WHERE removed=0");
            if (!totals.step()) {
                databaseFailure();
            }
            summary.files = totals.columnInt64(0);
            summary.logical = totals.columnInt64(1);
        }
        {
            // Rows that share a storage unit count once, at their largest allocation: two rows of
            // 4096 bytes in one unit add 4096, not 8192.
            Statement allocated =
                db.prepare("SELECT COALESCE(saturating_sum(bytes),0) FROM (SELECT MAX(allocated) bytes FROM "
                           "files NOT INDEXED WHERE removed=0 GROUP BY storage)");
            if (!allocated.step()) {
                databaseFailure();
            }
            summary.allocated = allocated.columnInt64(0);
        }
        // A comparison is 1 or 0 in SQLite, so summing it counts the matching rows. Allocated
        // bytes are added per row here, without grouping by storage, so the categories together
        // can exceed the overall allocated figure.
        Statement categories = db.prepare(
            "SELECT category,COUNT(*),saturating_sum(size),saturating_sum(allocated),SUM(risk='assisted'),"
            "SUM(risk='review') FROM files NOT INDEXED WHERE removed=0 GROUP BY category ORDER BY 3 DESC");
        // A failed step after some rows is reported like every other failure.
        while (categories.step()) {
            if (categories.isNull(0)) {
                continue;
            }
            std::optional<FileCategory> category = parse<FileCategory>(categories.columnText(0));
            // A category name that does not parse is skipped, but its files remain in the totals
            // above.
            if (!category) {
                continue;
            }
            summary.categories.push_back(CategoryUsage{*category, categories.columnInt64(1),
                                                       categories.columnInt64(2), categories.columnInt64(3),
                                                       categories.columnInt64(4), categories.columnInt64(5)});
        }
        return summary;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

// ---- Opportunities ----

std::vector<CleanupOpportunity> ScanIndex::opportunities() {
    std::vector<CleanupOpportunity> list;
    try {
        // An index without this column has no opportunities to offer, so the answer is an empty
        // list, not an error.
        if (!hasColumns("SELECT COUNT(*) FROM pragma_table_info('files') WHERE name='opportunity'", 1)) {
            return list;
        }
        // Each storage unit's row count, logical bytes, largest allocation and shared flags, summed per
        // opportunity in the final grouping: one sort of the eligible rows.
        Statement statement = connection().prepare(
            "WITH eligible AS (SELECT opportunity,storage,size,allocated,shared FROM files "
            "WHERE removed=0 AND opportunity<>'' AND risk<>'protected'), "
            "storage_totals AS (SELECT opportunity,COUNT(*) AS files,saturating_sum(size) AS logical,"
            "MAX(allocated) AS bytes,"
            "SUM(shared) AS shared FROM eligible GROUP BY opportunity,storage) "
            "SELECT d.payload,SUM(t.files),saturating_sum(t.logical),saturating_sum(t.bytes),MAX(t.bytes),"
            "SUM(t.shared) FROM "
            "storage_totals t "
            "JOIN opportunity_descriptors d ON t.opportunity=d.id GROUP BY t.opportunity");
        // The inner join leaves out an opportunity that has no descriptor, and protected files
        // were dropped before grouping, so they add to no estimate.
        while (statement.step()) {
            std::span<const std::uint8_t> blob = statement.columnBlob(0);
            if (blob.empty()) {
                databaseFailure();
            }
            OpportunityDescriptor descriptor = decodeText<OpportunityDescriptor>(
                std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
            const std::int64_t files = statement.columnInt64(1);
            if (descriptor.reservesCopy && files <= 1) {
                continue; // one remaining copy of a duplicate group reclaims nothing
            }
            // Column 4 is the largest storage unit, held back for the copy that stays. Three
            // separate copies of 10 MB sum to 30 MB and give an estimate of 20 MB; two files
            // sharing one 10 MB unit give 0.
            const std::int64_t reserve = descriptor.reservesCopy ? statement.columnInt64(4) : 0;
            const std::int64_t estimate = std::max<std::int64_t>(statement.columnInt64(3) - reserve, 0);
            list.push_back(CleanupOpportunity{std::move(descriptor), files, statement.columnInt64(2),
                                              estimate, statement.columnInt64(5) > 0});
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
    // Priority only splits the list in two: 5 and 20 rank alike, and both come before 21. Within
    // each part the larger estimate leads, and the ID settles ties so that the order is
    // repeatable.
    std::stable_sort(list.begin(), list.end(), [](const CleanupOpportunity& a, const CleanupOpportunity& b) {
        const bool aFirst = a.descriptor.priority < 21;
        const bool bFirst = b.descriptor.priority < 21;
        if (aFirst != bFirst) {
            return aFirst;
        }
        if (a.allocatedEstimate != b.allocatedEstimate) {
            return a.allocatedEstimate > b.allocatedEstimate;
        }
        return a.descriptor.id < b.descriptor.id;
    });
    return list;
}

// ---- Folder totals ----

std::vector<FolderUsage> ScanIndex::folders(const std::optional<FileUrl>& under,
                                            const std::vector<ScanRoot>& roots, std::int64_t limit) {
    struct Bucket {
        FileUrl url;
        std::int64_t size = 0;
        std::int64_t files = 0;
    };
    // Keyed by the path of the root or child folder that collects the totals.
    std::unordered_map<std::string, Bucket> buckets;
    const std::vector<std::string> underComponents =
        under ? under->pathComponents() : std::vector<std::string>();

    try {
        Statement statement = connection().prepare("SELECT path,size,files FROM folder_totals");
        // A failed step after some rows is reported like every other failure.
        while (statement.step()) {
            if (statement.isNull(0)) {
                continue;
            }
            const FileUrl folder = FileUrl::fromPath(statement.columnText(0));
            std::optional<FileUrl> bucket;
            if (!under) {
                // The first root that contains the folder takes the row, so with nested roots
                // their order in the list decides, and no row is counted twice.
                for (const ScanRoot& root : roots) {
                    if (SafetyPolicy::contains(folder, root.url)) {
                        bucket = root.url;
                        break;
                    }
                }
            } else if (SafetyPolicy::contains(folder, *under) && folder.path() != under->path()) {
                // The component just after those of `under` names the direct child: below "/a",
                // the folder "/a/b/c" adds to "/a/b". The row of `under` itself belongs to no
                // child and is left out.
                std::vector<std::string> components = folder.pathComponents();
                if (components.size() > underComponents.size()) {
                    bucket = under->appending(components[underComponents.size()]);
                }
            }
            if (!bucket) {
                continue;
            }
            // `try_emplace` leaves an existing bucket and its sums alone, so the additions below
            // work for the first row and for later ones.
            auto [entry, added] = buckets.try_emplace(bucket->path(), Bucket{*bucket});
            entry->second.size = platform::saturatingSum(entry->second.size, statement.columnInt64(1));
            entry->second.files += statement.columnInt64(2);
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }

    std::vector<FolderUsage> usages;
    usages.reserve(buckets.size());
    for (auto& [path, bucket] : buckets) {
        usages.push_back(FolderUsage{std::move(bucket.url), bucket.size, 0, bucket.files});
    }
    // The hash map yields its entries in no fixed order, so equal sizes are ordered by path to
    // keep the result repeatable.
    std::sort(usages.begin(), usages.end(), [](const FolderUsage& a, const FolderUsage& b) {
        if (a.logicalBytes != b.logicalBytes) {
            return a.logicalBytes > b.logicalBytes;
        }
        return a.url.path() < b.url.path();
    });
    // Cut after sorting, so the largest folders are the ones kept. A negative limit counts as 0
    // and gives an empty list.
    if (static_cast<std::int64_t>(usages.size()) > std::max<std::int64_t>(limit, 0)) {
        usages.resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    }
    return usages;
}

// ---- Removal ----

void ScanIndex::remove(const std::vector<std::string>& paths) {
    // Both are dropped before the first write and stay dropped if the removal fails, so no summary
    // is served from old figures.
    finalized_ = false;
    tally_.reset();
    Database& db = connection();
    try {
        // IMMEDIATE takes the write lock at once, so a competing writer shows up here, before any
        // row was changed.
        db.exec("BEGIN IMMEDIATE");
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
    // Calls SQLite directly and ignores the result, so a failing rollback cannot replace the error
    // that caused it.
    auto rollback = [&db] { sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr); };
    try {
        // Rows are marked, not deleted. One prepared statement serves all paths, and a path that
        // is not in the index changes nothing and is no error.
        Statement statement = db.prepare("UPDATE files SET removed=1 WHERE path=?");
        for (const std::string& path : paths) {
            statement.reset();
            statement.bind(1, path);
            // An UPDATE without RETURNING yields no row, so getting one means something is wrong.
            if (statement.step()) {
                databaseFailure();
            }
        }
        db.exec("COMMIT");
    } catch (const DatabaseError& error) {
        rollback();
        databaseFailure(error);
    } catch (...) {
        // Covers exceptions of other types, so that no way out of the loop leaves the transaction
        // open.
        rollback();
        throw;
    }
    // Reached only after the commit, so it works on the table with the removals in place.
    finish();
}

} // namespace brivane
