// Queries of the scan index: result pages, the summary, folder totals and the removal of cleaned files.
#include "core/index/ScanIndex.h"

#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Cancellation.h"
#include "platform/FileSystemStats.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace brivane {

using platform::FileUrl;

namespace {

constexpr int progressInstructions = 1000;
// Reads of a large part of the file are split into this many parts read at once (see readInParts).
constexpr int readParts = 16;
// A range of the path key is read in parts only when its samples make at least this many.
constexpr int minimumPathParts = 4;
// Below this many rows a read is quick on one connection and the workers would cost more.
constexpr std::int64_t partedRows = 4096;
// A page read in parts holds at most this many rows from each part.
constexpr std::int64_t partedPageRows = 2500;
// A location with at most this many paths is read whole on one connection, counted as it is read.
constexpr std::int64_t smallPathRange = 8192;

// The shortest decimal text that reads back as the same double.
std::string shortestDecimal(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    return std::string(buffer, end);
}

// The text just above every text that begins with `prefix` in SQLite's byte order, or nullopt when
// no such bound exists (the prefix is empty or made of 0xFF bytes only).
std::optional<std::string> prefixEnd(std::string prefix) {
    while (!prefix.empty()) {
        auto last = static_cast<unsigned char>(prefix.back());
        if (last != 0xFF) {
            prefix.back() = static_cast<char>(last + 1);
            return prefix;
        }
        prefix.pop_back();
    }
    return std::nullopt;
}

// Removes the progress handler on every way out of a query.
class ProgressScope {
public:
    explicit ProgressScope(Database& db) : db_(db) {}
    ~ProgressScope() { db_.clearProgressHandler(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    Database& db_;
};

} // namespace

// ---- Condition ----

QueryParameter QueryParameter::integer(std::int64_t value) {
    QueryParameter parameter(std::to_string(value));
    parameter.kind = Kind::integer;
    parameter.integerValue = value;
    return parameter;
}

QueryParameter QueryParameter::real(double value) {
    QueryParameter parameter(shortestDecimal(value));
    parameter.kind = Kind::real;
    parameter.realValue = value;
    return parameter;
}

namespace {

void bindParameter(Statement& statement, int index, const QueryParameter& parameter) {
    switch (parameter.kind) {
    case QueryParameter::Kind::text:
        statement.bind(index, parameter.text);
        break;
    case QueryParameter::Kind::integer:
        statement.bind(index, parameter.integerValue);
        break;
    case QueryParameter::Kind::real:
        statement.bind(index, parameter.realValue);
        break;
    }
}

} // namespace

void ScanIndex::bind(const std::vector<QueryParameter>& parameters, Statement& statement) {
    int index = 1;
    for (const QueryParameter& parameter : parameters) {
        bindParameter(statement, index++, parameter);
    }
}

// The clauses compare the size columns and the dates with numbers bound as numbers: the columns'
// numeric affinity would turn the same decimal texts into exactly these numbers.
ScanIndex::Condition ScanIndex::selection(const ResultFilter& filter) {
    Condition condition;
    std::string& sql = condition.sql;
    std::vector<QueryParameter>& parameters = condition.parameters;

    sql = "removed=0";
    sql += filter.sortByAllocated ? " AND allocated>=?" : " AND size>=?";
    parameters.push_back(QueryParameter::integer(filter.minimumSize));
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
        sql += " AND instr(lower(path),lower(?))>0";
        parameters.push_back(filter.query);
    }
    if (filter.location) {
        // The location itself or a path that begins with the prefix, written as one range of the path
        // key: from the location up to the first text above every one that begins with the prefix
        // (the prefix ends in "/", so that text always exists), and within it the location or the
        // paths from the prefix on. In SQLite's byte order of texts these are exactly the paths equal
        // to the location or beginning with the prefix's bytes.
        sql += " AND path>=? AND path<? AND (path=? OR path>=?)";
        const std::string& location = *filter.location;
        std::string prefix = location == "/" ? "/" : location + "/";
        parameters.push_back(location);
        parameters.push_back(*prefixEnd(prefix));
        parameters.push_back(location);
        parameters.push_back(prefix);
    }
    if (filter.duplicatesOnly) {
        sql += " AND duplicate<>''";
    }
    if (filter.opportunityID) {
        sql += " AND opportunity<>'' AND opportunity=?";
        parameters.push_back(*filter.opportunityID);
    }
    if (filter.unusedDays > 0) {
        sql += " AND accessed>0 AND accessed<=? AND modified<=?";
        double cutoff =
            platform::Date::now().unixSeconds() - static_cast<double>(filter.unusedDays) * 86'400.0;
        parameters.push_back(QueryParameter::real(cutoff));
        parameters.push_back(QueryParameter::real(cutoff));
    }
    if (filter.hideHidden) {
        sql += " AND instr(path,'/.')=0";
    }
    return condition;
}

// ---- Counting through the query indexes ----
//
// A first page counts the rows that match its filter. Read from the table, that count reads every
// row of the file (hundreds of megabytes at a million files). The query indexes hold the columns most
// filters test, and together with a few facts looked up at their ends they often give the same number
// from far smaller B-trees:
// - the rows a cleanup removed are in removed_rows, usually none or few: a count of every row that
//   passes the other clauses, less the removed rows among them, is the count of the rows not removed;
// - a size clause whose minimum is at or below the smallest size, with no NULL size, holds for every
//   row;
// - category, risk, kind and the logical size are all in by_filter; the path in the path key.
// Anything else (many removed rows, an older file without removed_rows or an unfinished one without
// the query indexes, the duplicate or last-access clauses) is counted from the table as before.

namespace {

constexpr const char* pathKey = "sqlite_autoindex_files_1";

// The FROM clauses of the page plans that read the whole table, or the path key or a range of it.
std::string tableSource() {
    return "FROM files NOT INDEXED WHERE ";
}
std::string pathKeySource() {
    return std::string("FROM files INDEXED BY ") + pathKey + " WHERE ";
}
constexpr const char* removedRowsSQL = "CREATE INDEX removed_rows ON files(removed) WHERE removed<>0";
constexpr const char* rowidSetType = "keldrun-rowid-set";

// instr(lower(path),lower(query))>0, without building the lowered copy of every path: SQLite's lower()
// folds the ASCII letters only, and instr() tries the first byte and each later byte that is not a
// UTF-8 continuation byte.
void containsIgnoringAsciiCase(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL || sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* haystack = sqlite3_value_text(values[0]);
    const int haystackBytes = sqlite3_value_bytes(values[0]);
    const auto* needle = sqlite3_value_text(values[1]);
    const int needleBytes = sqlite3_value_bytes(values[1]);
    if (haystack == nullptr || needle == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    if (needleBytes == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    const unsigned char first = fold(needle[0]);
    auto restMatches = [&](const unsigned char* at) {
        int i = 1;
        while (i < needleBytes && fold(at[i]) == fold(needle[i])) {
            ++i;
        }
        return i == needleBytes;
    };
    if (haystackBytes < needleBytes) {
        sqlite3_result_int(context, 0);
        return;
    }
    if ((needle[0] & 0xC0) != 0x80) {
        // instr() tries the first byte and every byte that is not a UTF-8 continuation byte: a needle
        // that does not begin with one can be tried at every byte equal to its first one.
        const unsigned char other =
            first >= 'a' && first <= 'z' ? static_cast<unsigned char>(first - 32) : first;
        const unsigned char* last = haystack + (haystackBytes - needleBytes);
        for (const unsigned char* at = haystack; at <= last; ++at) {
            if ((*at == first || *at == other) && restMatches(at)) {
                sqlite3_result_int(context, 1);
                return;
            }
        }
        sqlite3_result_int(context, 0);
        return;
    }
    int remaining = haystackBytes;
    const unsigned char* at = haystack;
    while (needleBytes <= remaining) {
        if (fold(at[0]) == first && restMatches(at)) {
            sqlite3_result_int(context, 1);
            return;
        }
        do {
            --remaining;
            ++at;
        } while (remaining > 0 && (at[0] & 0xC0) == 0x80);
    }
    sqlite3_result_int(context, 0);
}

// instr(path,'/.')=0: true when no component of the path begins with a dot, NULL for a NULL path.
void withoutHiddenComponent(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const int bytes = sqlite3_value_bytes(values[0]);
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    for (int i = 0; i + 1 < bytes; ++i) {
        if (text[i] == '/' && text[i + 1] == '.') {
            sqlite3_result_int(context, 0);
            return;
        }
    }
    sqlite3_result_int(context, 1);
}

// in_rowids(rowid, set): whether the row id is in a sorted list of row ids bound as a pointer.
void inRowids(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* set =
        static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(values[1], rowidSetType));
    if (set == nullptr) {
        sqlite3_result_error(context, "in_rowids needs a row id set", -1);
        return;
    }
    sqlite3_result_int(context,
                       std::binary_search(set->begin(), set->end(), sqlite3_value_int64(values[0])) ? 1 : 0);
}

constexpr const char* counterType = "keldrun-match-counter";

// counted_match(condition, counter): the condition's truth, adding one to the counter bound as a
// pointer each time it holds. With the whole condition as its argument, it counts exactly the rows
// that pass it, whatever order SQLite tests the other clauses in, while the same statement sorts
// them for a page: a page whose rows must all be read to be counted gets its total in that read.
void countedMatch(sqlite3_context* context, int, sqlite3_value** values) {
    auto* counter = static_cast<std::int64_t*>(sqlite3_value_pointer(values[1], counterType));
    if (counter == nullptr) {
        sqlite3_result_error(context, "counted_match needs a counter", -1);
        return;
    }
    const bool holds = sqlite3_value_type(values[0]) != SQLITE_NULL && sqlite3_value_int64(values[0]) != 0;
    *counter += holds ? 1 : 0;
    sqlite3_result_int(context, holds ? 1 : 0);
}

struct IndexCount {
    Database& db;

    std::int64_t count(const std::string& sql, const std::vector<QueryParameter>& parameters) {
        Statement statement = db.prepare(sql);
        int index = 1;
        for (const QueryParameter& parameter : parameters) {
            bindParameter(statement, index++, parameter);
        }
        if (!statement.step()) {
            throw db.lastError(SQLITE_ERROR);
        }
        return statement.columnInt64(0);
    }

    // Whether "column>=minimum" holds for every row; `rows` names an index that holds every row and
    // the condition that selects them all.
    bool holdsForEveryRow(const char* column, const char* rows, std::int64_t minimum) {
        const std::string from = std::string(" FROM files INDEXED BY ") + rows;
        Statement nulls = db.prepare("SELECT EXISTS(SELECT 1" + from + " AND " + column + " IS NULL)");
        if (!nulls.step() || nulls.columnInt64(0) != 0) {
            return false;
        }
        Statement smallest = db.prepare(std::string("SELECT MIN(") + column + ")" + from);
        if (!smallest.step()) {
            return false;
        }
        switch (smallest.columnType(0)) {
        case SQLITE_NULL: // no row at all
        case SQLITE_TEXT: // texts and blobs sort above every number
        case SQLITE_BLOB:
            return true;
        case SQLITE_INTEGER:
            return smallest.columnInt64(0) >= minimum;
        default:
            return false;
        }
    }

    // The distinct values of by_filter's column `columns[column]` among the entries whose earlier
    // columns hold `prefix` (NULL for an absent value), NULL first, then in the index's order: one
    // seek each. nullopt when a value is neither NULL nor text (a blob someone else wrote).
    std::optional<std::vector<std::optional<std::string>>>
    distinctValues(const std::vector<const char*>& columns, std::size_t column,
                   const std::vector<std::optional<std::string>>& prefix) {
        std::string where;
        for (std::size_t i = 0; i < column; ++i) {
            where += std::string(columns[i]) + " IS ? AND ";
        }
        const std::string name = columns[column];
        const std::string from = "FROM files INDEXED BY by_filter WHERE " + where;
        auto bindPrefix = [&](Statement& statement) {
            for (std::size_t i = 0; i < column; ++i) {
                if (prefix[i]) {
                    statement.bind(static_cast<int>(i + 1), *prefix[i]);
                } else {
                    statement.bindNull(static_cast<int>(i + 1));
                }
            }
        };
        std::vector<std::optional<std::string>> values;
        Statement nulls = db.prepare("SELECT EXISTS(SELECT 1 " + from + name + " IS NULL)");
        bindPrefix(nulls);
        if (nulls.step() && nulls.columnInt64(0) != 0) {
            values.emplace_back(std::nullopt);
        }
        Statement first =
            db.prepare("SELECT " + name + " " + from + name + " IS NOT NULL ORDER BY " + name + " LIMIT 1");
        Statement next =
            db.prepare("SELECT " + name + " " + from + name + ">? ORDER BY " + name + " LIMIT 1");
        Statement* statement = &first;
        bindPrefix(first);
        while (statement->step()) {
            if (statement->columnType(0) != SQLITE_TEXT) {
                return std::nullopt;
            }
            values.emplace_back(std::string(statement->columnText(0)));
            next.reset();
            bindPrefix(next);
            next.bind(static_cast<int>(column + 1), *values.back());
            statement = &next;
        }
        return values;
    }
};

} // namespace

static int registerQueryFunctions(sqlite3* handle) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int code = sqlite3_create_function_v2(handle, "contains_ignoring_ascii_case", 2, flags, nullptr,
                                          containsIgnoringAsciiCase, nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_create_function_v2(handle, "without_hidden_component", 1, flags, nullptr,
                                          withoutHiddenComponent, nullptr, nullptr, nullptr);
    }
    if (code == SQLITE_OK) {
        code = sqlite3_create_function_v2(handle, "in_rowids", 2, SQLITE_UTF8, nullptr, inRowids, nullptr,
                                          nullptr, nullptr);
    }
    if (code == SQLITE_OK) {
        // Not deterministic: it must run for every row that reaches it.
        code = sqlite3_create_function_v2(handle, "counted_match", 2, SQLITE_UTF8, nullptr, countedMatch,
                                          nullptr, nullptr, nullptr);
    }
    return code;
}

void ScanIndex::addQueryFunctions() {
    if (queryFunctions_) {
        return;
    }
    const int code = registerQueryFunctions(connection().handle());
    if (code != SQLITE_OK) {
        throw db_.lastError(code);
    }
    queryFunctions_ = true;
}

std::optional<std::int64_t> ScanIndex::countThroughIndexes(const ResultFilter& filter) {
    if (filter.duplicatesOnly || filter.unusedDays > 0) {
        return std::nullopt;
    }
    Database& db = connection();
    bool removedRowsIndex = false;
    std::unordered_set<std::string> indexes;
    {
        Statement statement =
            db.prepare("SELECT name,sql FROM sqlite_master WHERE type='index' AND tbl_name='files'");
        while (statement.step()) {
            const std::string name(statement.columnText(0));
            if (name == "removed_rows") {
                removedRowsIndex = statement.columnText(1) == removedRowsSQL;
            } else {
                indexes.insert(name);
            }
        }
    }
    for (const char* needed : {pathKey, "by_size", "by_filter", "by_allocated"}) {
        if (!indexes.contains(needed)) {
            return std::nullopt;
        }
    }
    IndexCount counter{db};
    const QueryParameter minimum = QueryParameter::integer(filter.minimumSize);
    if (filter.opportunityID) {
        // The opportunity's partial index holds exactly its rows not removed, with their allocated
        // sizes: it counts them alone when the filter tests nothing else.
        const bool onlyOpportunity = filter.query.empty() && !filter.location && !filter.hideHidden &&
                                     !filter.risk && !filter.category && !filter.kind;
        if (!onlyOpportunity || !indexes.contains("by_opportunity_allocated")) {
            return std::nullopt;
        }
        const std::string from = "SELECT COUNT(*) FROM files INDEXED BY by_opportunity_allocated WHERE "
                                 "opportunity<>'' AND removed=0 AND opportunity=?";
        if (filter.sortByAllocated) {
            return counter.count(from + " AND allocated>=?", {*filter.opportunityID, minimum});
        }
        if (!counter.holdsForEveryRow("size", "by_size WHERE 1", filter.minimumSize)) {
            return std::nullopt;
        }
        return counter.count(from, {*filter.opportunityID});
    }
    if (!removedRowsIndex) {
        return std::nullopt;
    }
    // The counts below count every row, removed or not (except through by_allocated, which holds the
    // rows not removed only); the removed rows among them are then counted through removed_rows and
    // taken off. Few rows are ever removed; when many are, the table is read instead.
    std::int64_t removedRows = 0;
    {
        Statement removed = db.prepare("SELECT COUNT(*) FROM files INDEXED BY removed_rows WHERE removed<>0");
        Statement rows = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM files");
        if (!removed.step() || !rows.step()) {
            throw db.lastError(SQLITE_ERROR);
        }
        removedRows = removed.columnInt64(0);
        if (removedRows > 0 && removedRows * 8 > rows.columnInt64(0)) {
            return std::nullopt;
        }
    }
    // `all` counted every row that passes the filter's clauses other than "removed=0", less the
    // size clause unless `withSize`: the rows not removed among them.
    auto live = [&](std::int64_t all, bool withSize) -> std::int64_t {
        if (removedRows == 0) {
            return all;
        }
        // The filter's own condition: "removed=0", the size clause, then the others.
        const Condition plain = selection(filter);
        std::string others = plain.sql.substr(plain.sql.find('?') + 1);
        std::vector<QueryParameter> parameters(plain.parameters.begin() + 1, plain.parameters.end());
        std::string sql = "SELECT COUNT(*) FROM files INDEXED BY removed_rows WHERE removed<>0";
        if (withSize) {
            sql += filter.sortByAllocated ? " AND allocated>=?" : " AND size>=?";
            parameters.insert(parameters.begin(), plain.parameters.front());
        }
        return all - counter.count(sql + others, parameters);
    };
    const bool sizeClause =
        !(filter.sortByAllocated
              ? counter.holdsForEveryRow("allocated", "by_allocated WHERE removed=0", filter.minimumSize)
              : counter.holdsForEveryRow("size", "by_size WHERE 1", filter.minimumSize));
    const bool pathClauses = !filter.query.empty() || filter.location || filter.hideHidden;
    const bool filterClauses = filter.risk || filter.category || filter.kind;

    if (!pathClauses && !filterClauses) {
        if (!sizeClause) {
            return live(counter.count("SELECT COUNT(*) FROM files", {}), false);
        }
        return filter.sortByAllocated
                   ? counter.count("SELECT COUNT(*) FROM files INDEXED BY by_allocated WHERE removed=0 AND "
                                   "allocated>=?",
                                   {minimum})
                   : live(counter.count("SELECT COUNT(*) FROM files INDEXED BY by_size WHERE size>=?",
                                        {minimum}),
                          true);
    }

    if (filterClauses && !pathClauses) {
        if (sizeClause && filter.sortByAllocated) {
            return std::nullopt;
        }
        // by_filter's leading columns that the filter leaves open are stepped through value by value
        // (a handful of categories and risks), so that every count is a range of the index.
        const std::vector<const char*> columns = {"category", "risk", "kind"};
        const std::vector<std::optional<std::string>> wanted = {
            filter.category ? std::optional<std::string>(toString(*filter.category)) : std::nullopt,
            filter.risk ? std::optional<std::string>(toString(*filter.risk)) : std::nullopt,
            filter.kind ? std::optional<std::string>(toString(*filter.kind)) : std::nullopt};
        std::size_t fixedUpTo = 0; // the columns before the last one the filter sets
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (wanted[i]) {
                fixedUpTo = i + 1;
            }
        }
        std::string sql = "SELECT COUNT(*) FROM files INDEXED BY by_filter WHERE ";
        for (std::size_t i = 0; i < fixedUpTo; ++i) {
            sql += std::string(columns[i]) + (wanted[i] ? "=? AND " : " IS ? AND ");
        }
        sql += sizeClause ? "size>=?" : "1";
        Statement count = db.prepare(sql);
        std::int64_t total = 0;
        bool exact = true;
        // The values of the columns before `column`: the filter's own, or one of the values found.
        std::vector<std::optional<std::string>> prefix;
        std::function<void(std::size_t)> walk = [&](std::size_t column) {
            if (!exact) {
                return;
            }
            if (column == fixedUpTo) {
                count.reset();
                int parameter = 1;
                for (std::size_t i = 0; i < fixedUpTo; ++i) {
                    if (prefix[i]) {
                        count.bind(parameter++, *prefix[i]);
                    } else {
                        count.bindNull(parameter++);
                    }
                }
                if (sizeClause) {
                    bindParameter(count, parameter, minimum);
                }
                if (!count.step()) {
                    throw db.lastError(SQLITE_ERROR);
                }
                total += count.columnInt64(0);
                return;
            }
            if (wanted[column]) {
                prefix.push_back(wanted[column]);
                walk(column + 1);
                prefix.pop_back();
                return;
            }
            auto values = counter.distinctValues(columns, column, prefix);
            if (!values) {
                exact = false;
                return;
            }
            for (const std::optional<std::string>& value : *values) {
                prefix.push_back(value);
                walk(column + 1);
                prefix.pop_back();
            }
        };
        walk(0);
        return exact ? std::optional<std::int64_t>(live(total, sizeClause)) : std::nullopt;
    }

    if (filterClauses) {
        return std::nullopt;
    }
    // Only path clauses, and perhaps a size clause: the path key holds the path and the row id.
    addQueryFunctions();
    std::string where = "1";
    std::vector<QueryParameter> parameters;
    // The range of paths the count reads: [lowest, highest), open where absent.
    std::optional<std::string> lowest;
    std::optional<std::string> highest;
    if (!filter.query.empty()) {
        where += " AND contains_ignoring_ascii_case(path,?)";
        parameters.push_back(filter.query);
    }
    if (filter.location) {
        // The clause itself, and the range of paths that begin with the location, which holds every
        // row the clause keeps: the location and the paths below it all begin with its bytes.
        const std::string& location = *filter.location;
        const std::string prefix = location == "/" ? "/" : location + "/";
        where += " AND (path=? OR substr(path,1,length(?))=?)";
        parameters.insert(parameters.end(),
                          {QueryParameter(location), QueryParameter(prefix), QueryParameter(prefix)});
        lowest = location;
        highest = prefixEnd(location);
    }
    if (filter.hideHidden) {
        where += " AND without_hidden_component(path)";
    }
    const std::string from = std::string("FROM files INDEXED BY ") + pathKey + " WHERE " + where;
    // The rows that fail the size clause, read from the size's own index; when they are few, the
    // count is the rows of the path clauses less those among them.
    std::vector<std::int64_t> failing;
    if (sizeClause) {
        // Rows are never deleted: the largest row id is about the number of rows.
        const std::int64_t limit = counter.count("SELECT COALESCE(MAX(rowid),0) FROM files", {}) / 8 + 1;
        const std::string failingSQL =
            filter.sortByAllocated ? "SELECT rowid FROM files INDEXED BY by_allocated WHERE removed=0 AND "
                                     "allocated"
                                   : "SELECT rowid FROM files INDEXED BY by_size WHERE size";
        for (const bool nulls : {false, true}) {
            Statement statement = db.prepare(failingSQL + (nulls ? " IS NULL LIMIT ?" : "<? LIMIT ?"));
            if (!nulls) {
                bindParameter(statement, 1, minimum);
            }
            statement.bind(nulls ? 1 : 2, limit);
            while (statement.step()) {
                failing.push_back(statement.columnInt64(0));
            }
            if (static_cast<std::int64_t>(failing.size()) >= limit) {
                return std::nullopt;
            }
        }
        std::sort(failing.begin(), failing.end());
    }
    const std::string select =
        sizeClause ? "SELECT COUNT(*),COALESCE(SUM(in_rowids(rowid,?)),0) " : "SELECT COUNT(*),0 ";
    // The count over the path key, or over the part of it from `low` (when given) to below `high`.
    // One range only, so that SQLite reads just that part of the key.
    auto countPaths = [&](Database& on, std::optional<std::string> low, std::optional<std::string> high) {
        if (lowest && (!low || *low < *lowest)) {
            low = lowest;
        }
        if (highest && (!high || *highest < *high)) {
            high = highest;
        }
        if (low && high && !(*low < *high)) {
            return std::int64_t{0};
        }
        Statement count =
            on.prepare(select + from + (low ? " AND path>=?" : "") + (high ? " AND path<?" : ""));
        int parameter = 1;
        if (sizeClause) {
            sqlite3_bind_pointer(count.handle(), parameter++, &failing, rowidSetType, nullptr);
        }
        for (const QueryParameter& text : parameters) {
            bindParameter(count, parameter++, text);
        }
        if (low) {
            count.bind(parameter++, *low);
        }
        if (high) {
            count.bind(parameter++, *high);
        }
        if (!count.step()) {
            throw on.lastError(SQLITE_ERROR);
        }
        return count.columnInt64(0) - count.columnInt64(1);
    };
    const std::vector<std::string> bounds = pathBounds(lowest, highest);
    if (!bounds.empty()) {
        const int parts = static_cast<int>(bounds.size()) + 1;
        std::vector<std::int64_t> counts(static_cast<std::size_t>(parts));
        if (readInParts(parts, true, [&](Database& reader, int part) {
                const std::size_t index = static_cast<std::size_t>(part);
                counts[index] =
                    countPaths(reader, part == 0 ? std::nullopt : std::optional(bounds[index - 1]),
                               part == parts - 1 ? std::nullopt : std::optional(bounds[index]));
            })) {
            std::int64_t total = 0;
            for (std::int64_t count : counts) {
                total += count;
            }
            return live(total, sizeClause && !filter.sortByAllocated);
        }
    }
    // The rows that fail an allocated-size clause come from by_allocated, which has no removed row:
    // every removed row passes it here.
    return live(countPaths(db, std::nullopt, std::nullopt), sizeClause && !filter.sortByAllocated);
}

// Parts of the path key split at the paths of rows sampled evenly by row id, among those in
// [lowest, highest): up to readParts-1 bounds in ascending order (fewer for a range that few samples
// fall in), or none when the file is small or fewer than minimumPathParts parts could be made.
std::vector<std::string> ScanIndex::pathBounds(const std::optional<std::string>& lowest,
                                               const std::optional<std::string>& highest) {
    Database& db = connection();
    std::vector<std::string> bounds;
    Statement largest = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM files");
    const std::int64_t rows = largest.step() ? largest.columnInt64(0) : 0;
    Statement sample = db.prepare("SELECT path FROM files WHERE rowid>=? ORDER BY rowid LIMIT 1");
    constexpr int samples = 256;
    std::vector<std::string> sampled;
    for (int i = 1; rows >= partedRows && i < samples; ++i) {
        sample.reset();
        sample.bind(1, rows / samples * i);
        if (sample.step() && sample.columnType(0) == SQLITE_TEXT) {
            std::string path(sample.columnText(0));
            if ((!lowest || path >= *lowest) && (!highest || path < *highest)) {
                sampled.push_back(std::move(path));
            }
        }
    }
    std::sort(sampled.begin(), sampled.end());
    sampled.erase(std::unique(sampled.begin(), sampled.end()), sampled.end());
    const int parts = std::min(readParts, static_cast<int>(sampled.size()));
    if (parts >= minimumPathParts) {
        for (int part = 1; part < parts; ++part) {
            bounds.push_back(
                sampled[sampled.size() * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts)]);
        }
    }
    return bounds;
}

// ---- Page ----

// A page's rows are found one of two ways. Walking the order's index (by_size, or by_allocated for
// the allocated order) and testing each row stops after the page: it reads about
// (offset+limit)*rows/matching rows, each with a lookup in the table. Reading only the rows that can
// match and sorting them reads all of them once: through an index that holds the filter's range
// (the path key for a location, by_filter for category, risk and kind, the opportunity's own index),
// or, when none holds it, the whole path key (for tests on the path alone) or the whole table. The
// cheaper one is chosen from the number of matching rows; both give the same rows in the same order,
// as each order is a total one. The costs are in table lookups; a row read in order from the table or
// an index costs about an eighth of one, and a read split into parts read at once about a sixth of
// that again (measured at a million rows: a lookup about 3 us, the table or the path key read whole
// in eight parts 20 to 40 ms on a machine shared with other work).
std::string ScanIndex::pageSource(const ResultFilter& filter, const Matches& matches, std::int64_t offset,
                                  std::int64_t limit) {
    Database& db = connection();
    std::unordered_set<std::string> indexes;
    {
        Statement statement =
            db.prepare("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='files'");
        while (statement.step()) {
            indexes.insert(std::string(statement.columnText(0)));
        }
    }
    // Rows are never deleted, so the largest row id is about the number of rows.
    Statement largest = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM files");
    const double rows = largest.step() ? static_cast<double>(largest.columnInt64(0)) : 0.0;
    const auto indexed = [](const char* name) {
        return std::string("FROM files INDEXED BY ") + name + " WHERE ";
    };

    // The rows of one opportunity by allocated size come in order from its own index.
    if (filter.opportunityID && filter.sortByAllocated && indexes.contains("by_opportunity_allocated")) {
        return "FROM files WHERE ";
    }
    // Clauses on columns that no query index holds: through an index, each row of its range costs a
    // lookup, however few of them match, so only the table's own order reads them cheaply.
    const bool tableOnly = filter.duplicatesOnly || filter.unusedDays > 0;
    const bool pathClauses = !filter.query.empty() || filter.hideHidden;
    const bool filterClauses = filter.risk || filter.category || filter.kind;
    const double count = static_cast<double>(matches.matching);
    // The table, or the whole path key, is read in parts at once when it is large enough and the
    // page's read is one that is split (see pageInOnePass).
    const double partedSpeed =
        rows >= static_cast<double>(partedRows) && (tableOnly || pathClauses || filter.location) ? 6.0 : 1.0;
    std::string source = "FROM files NOT INDEXED WHERE ";
    const double wholeRead = rows / 8.0 / partedSpeed;
    double cost = wholeRead;
    if (filter.opportunityID && indexes.contains("by_opportunity_allocated")) {
        source = "FROM files WHERE ";
        cost = 2.0 * count;
    } else if (!tableOnly && filter.location && indexes.contains(pathKey)) {
        // The rows of one folder were written one after another: their lookups fall on few pages of
        // the table, a fraction of the cost of lookups in the order of sizes.
        source = indexed(pathKey);
        cost = count / 4.0 / partedSpeed;
    } else if (!tableOnly && filterClauses && indexes.contains("by_filter") &&
               static_cast<double>(matches.filterClauses) + (filter.category ? 0.0 : rows / 16.0) < cost) {
        // The category leads by_filter: without it the whole index is read, with the tests made in
        // its entries before any lookup. Each row that passes them is looked up, also to be tested
        // on its path.
        source = indexed("by_filter");
        cost = static_cast<double>(matches.filterClauses) + (filter.category ? 0.0 : rows / 16.0);
    } else if (!tableOnly && pathClauses && indexes.contains(pathKey)) {
        // The path key is a small part of the file: the path's tests are made in its entries, and only
        // the rows that pass them are looked up, those lookups split like the read.
        const double pathKeyCost = (rows / 24.0 + static_cast<double>(matches.pathTests)) / partedSpeed;
        if (pathKeyCost < cost) {
            source = indexed(pathKey);
            cost = pathKeyCost;
        }
    }
    const char* walkIndex = filter.sortByAllocated ? "by_allocated" : "by_size";
    if (indexes.contains(walkIndex)) {
        // The walk reads the order's index from the largest size down, and stops after the page or at
        // the size minimum, below which no row can match. The rows above the minimum are counted in
        // the index (an entry costs a small part of a lookup) only as far as they can make the walk
        // the cheaper plan, and at most eight times the best cost so far.
        const double wanted =
            static_cast<double>(std::max<std::int64_t>(offset, 0) + std::max<std::int64_t>(limit, 0));
        double range = rows;
        if (filter.minimumSize > 0 && (count <= 0 || wanted * rows / count >= cost)) {
            Statement within = db.prepare(
                std::string("SELECT COUNT(*) FROM (SELECT 1 FROM files INDEXED BY ") + walkIndex + " WHERE " +
                (filter.sortByAllocated ? "removed=0 AND allocated>=?" : "size>=?") + " LIMIT ?)");
            within.bind(1, filter.minimumSize);
            const double reach =
                std::min({rows, 8.0 * cost, cost * std::max(1.0, count / std::max(wanted, 1.0))});
            const auto cap = static_cast<std::int64_t>(reach) + 1;
            within.bind(2, cap);
            if (within.step() && within.columnInt64(0) < cap) {
                range = static_cast<double>(within.columnInt64(0));
            }
        }
        const double walk = count > 0 ? std::min(range, wanted * range / count) : range;
        if (walk < cost) {
            return indexed(walkIndex);
        }
    }
    return source;
}

std::string ScanIndex::pageCondition(const Condition& condition) {
    // The tests on the path made by the functions the counts use, which give the same results
    // without building a lowered copy of each path.
    addQueryFunctions();
    std::string where = condition.sql;
    for (auto [plain, quick] : {std::pair<std::string_view, std::string_view>{
                                    "instr(lower(path),lower(?))>0", "contains_ignoring_ascii_case(path,?)"},
                                {"instr(path,'/.')=0", "without_hidden_component(path)"}}) {
        if (std::size_t at = where.find(plain); at != std::string::npos) {
            where.replace(at, plain.size(), quick);
        }
    }
    return where;
}

std::string ScanIndex::pageQuery(const ResultFilter& filter, const Condition& condition,
                                 const Matches& matching, std::int64_t offset, std::int64_t limit) {
    std::string sql = "SELECT payload " + pageSource(filter, matching, offset, limit) +
                      pageCondition(condition) + " ORDER BY ";
    sql += filter.sortByAllocated ? "allocated DESC,rowid ASC" : "size DESC,path ASC";
    sql += " LIMIT ? OFFSET ?";
    return sql;
}

std::string ScanIndex::pagePlan(const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                                std::int64_t matching) {
    try {
        const Condition condition = selection(filter);
        Statement plan = connection().prepare(
            "EXPLAIN QUERY PLAN " + pageQuery(filter, condition, Matches::exactly(matching), offset, limit));
        std::string text;
        while (plan.step()) {
            text += std::string(plan.columnText(3)) + "\n";
        }
        return text;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

void ScanIndex::requireDateColumns(const ResultFilter& filter) {
    if (filter.unusedDays > 0 &&
        !hasColumns("SELECT COUNT(*) FROM pragma_table_info('files') WHERE name IN ('accessed','modified')",
                    2)) {
        throw BrivaneError::denied("Scan again to filter last-access dates.");
    }
}

FilePage ScanIndex::page(const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                         std::optional<std::int64_t> knownTotal, bool cancellable) {
    if (cancellable) {
        platform::throwIfCancelled(stop_);
    }
    Database& db = connection();
    ProgressScope scope(db);
    if (cancellable) {
        db.setProgressHandler(progressInstructions, [stop = stop_] { return stop.stop_requested(); });
    }
    try {
        requireDateColumns(filter);
        const Condition condition = selection(filter);
        const std::int64_t first = std::max<std::int64_t>(offset, 0);
        const std::int64_t rowsWanted = std::max<std::int64_t>(limit, 0);

        FilePage page;
        // A first page whose rows must all be read anyway to be counted is read in the same pass as
        // its count; a later one, whose total is known, by the same reads.
        if (rowsWanted > 0 && first + rowsWanted <= partedPageRows) {
            std::optional<Matches> known;
            if (knownTotal) {
                known = Matches::exactly(*knownTotal);
            }
            if (std::optional<FilePage> read =
                    pageInOnePass(filter, condition, first, rowsWanted, known, cancellable)) {
                if (knownTotal) {
                    read->total = *knownTotal;
                }
                return std::move(*read);
            }
        }
        if (knownTotal) {
            page.total = *knownTotal;
        } else {
            // Counted in the query indexes where that gives the same number. Otherwise: no query
            // index holds `removed`, so counting through one costs a table lookup per matching row,
            // and a plain scan of the table is several times faster. Only the rows of one opportunity
            // are found faster through their partial index, and a filter on the allocated size alone
            // is counted in by_allocated itself, whose entries are the rows not removed with their
            // allocated sizes.
            if (std::optional<std::int64_t> counted = countThroughIndexes(filter)) {
                page.total = *counted;
            } else if (std::optional<std::int64_t> few = countAboveMinimum(filter, condition)) {
                page.total = *few;
            } else {
                ResultFilter allocatedOnly;
                allocatedOnly.sortByAllocated = true;
                allocatedOnly.minimumSize = filter.minimumSize;
                const bool throughIndex = filter.opportunityID || filter == allocatedOnly;
                // Read from the table, the count is split into row id ranges read at once, with the
                // quicker tests on the path.
                const std::string where = pageCondition(condition);
                std::vector<std::int64_t> counts(readParts);
                if (!throughIndex && readInParts(readParts, cancellable, [&](Database& reader, int part) {
                        Statement count =
                            reader.prepare("SELECT COUNT(*) FROM files NOT INDEXED WHERE rowid>=? AND "
                                           "rowid<=? AND " +
                                           where);
                        bindRowidRange(count, part);
                        int parameter = 3;
                        for (const QueryParameter& text : condition.parameters) {
                            bindParameter(count, parameter++, text);
                        }
                        if (!count.step()) {
                            throw reader.lastError(SQLITE_ERROR);
                        }
                        counts[static_cast<std::size_t>(part)] = count.columnInt64(0);
                    })) {
                    page.total = 0;
                    for (std::int64_t count : counts) {
                        page.total += count;
                    }
                } else {
                    Statement count = db.prepare(std::string("SELECT COUNT(*) FROM files ") +
                                                 (throughIndex ? "" : "NOT INDEXED ") + "WHERE " + where);
                    bind(condition.parameters, count);
                    if (!count.step()) {
                        databaseFailure();
                    }
                    page.total = count.columnInt64(0);
                }
            }
        }

        // No row to read: none matches (counted just now), or the page lies past the last one or
        // holds none.
        if (limit <= 0 || (!knownTotal && std::max<std::int64_t>(offset, 0) >= page.total)) {
            return page;
        }
        // With the count in hand, a page that the estimate would have walked may be read whole.
        const std::string source = pageSource(filter, Matches::exactly(page.total), first, rowsWanted);
        if (!knownTotal && first + rowsWanted <= partedPageRows &&
            (source == tableSource() || source == pathKeySource())) {
            if (std::optional<FilePage> read = pageInOnePass(filter, condition, first, rowsWanted,
                                                             Matches::exactly(page.total), cancellable)) {
                read->total = page.total;
                return std::move(*read);
            }
        }
        const std::string sql = pageQuery(filter, condition, Matches::exactly(page.total), offset, limit);
        Statement rows = db.prepare(sql);
        bind(condition.parameters, rows);
        const int next = static_cast<int>(condition.parameters.size()) + 1;
        rows.bind(next, rowsWanted);
        rows.bind(next + 1, first);
        readPayloads(rows, page);
        return page;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

std::optional<std::int64_t> ScanIndex::countAboveMinimum(const ResultFilter& filter,
                                                         const Condition& condition) {
    if (filter.minimumSize <= 0) {
        return std::nullopt;
    }
    Database& db = connection();
    const std::string index = filter.sortByAllocated ? "by_allocated" : "by_size";
    Statement exists = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?");
    exists.bind(1, index);
    if (!exists.step() || exists.columnInt64(0) == 0) {
        return std::nullopt;
    }
    const std::string from = "FROM files INDEXED BY " + index + " WHERE ";
    Statement within =
        db.prepare("SELECT COUNT(*) FROM (SELECT 1 " + from +
                   (filter.sortByAllocated ? "removed=0 AND allocated>=?" : "size>=?") + " LIMIT ?)");
    within.bind(1, filter.minimumSize);
    within.bind(2, partedRows + 1);
    if (!within.step() || within.columnInt64(0) > partedRows) {
        return std::nullopt;
    }
    Statement count = db.prepare("SELECT COUNT(*) " + from + pageCondition(condition));
    bind(condition.parameters, count);
    if (!count.step()) {
        databaseFailure();
    }
    return count.columnInt64(0);
}

RowPage ScanIndex::rows(const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                        std::optional<std::int64_t> knownTotal, bool cancellable) {
    if (knownTotal) {
        FilePage known = page(filter, offset, limit, knownTotal, cancellable);
        return RowPage{std::move(known.files), known.total};
    }
    if (cancellable) {
        platform::throwIfCancelled(stop_);
    }
    Database& db = connection();
    ProgressScope scope(db);
    if (cancellable) {
        db.setProgressHandler(progressInstructions, [stop = stop_] { return stop.stop_requested(); });
    }
    try {
        requireDateColumns(filter);
        const Condition condition = selection(filter);
        const std::int64_t first = std::max<std::int64_t>(offset, 0);
        const std::int64_t rowsWanted = std::max<std::int64_t>(limit, 0);
        RowPage result;
        if (rowsWanted == 0) {
            return result;
        }
        // The plan is the one a page would choose for the estimated number of matches. Whichever it
        // is, the rows are the same; a wrong estimate only costs time.
        const Matches estimate = sampledMatches(filter);
        if (first + rowsWanted <= partedPageRows) {
            if (std::optional<FilePage> read =
                    pageInOnePass(filter, condition, first, rowsWanted, estimate, cancellable)) {
                return RowPage{std::move(read->files), read->total};
            }
        }
        FilePage page;
        Statement statement = db.prepare(pageQuery(filter, condition, estimate, first, rowsWanted));
        bind(condition.parameters, statement);
        const int next = static_cast<int>(condition.parameters.size()) + 1;
        statement.bind(next, rowsWanted);
        statement.bind(next + 1, first);
        readPayloads(statement, page);
        result.files = std::move(page.files);
        return result;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

std::int64_t ScanIndex::count(const ResultFilter& filter, bool cancellable) {
    return page(filter, 0, 0, std::nullopt, cancellable).total;
}

void ScanIndex::readPayloads(Statement& rows, FilePage& page) {
    while (rows.step()) {
        std::span<const std::uint8_t> blob = rows.columnBlob(0);
        if (blob.empty()) {
            databaseFailure();
        }
        page.files.push_back(decodePayload(blob));
    }
}

std::int64_t ScanIndex::sampledMatches(const Condition& condition) {
    Database& db = connection();
    Statement largest = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM files");
    const std::int64_t rows = largest.step() ? largest.columnInt64(0) : 0;
    constexpr std::int64_t samples = 256;
    if (rows < samples) {
        return rows;
    }
    std::string list;
    for (std::int64_t i = 0; i < samples; ++i) {
        list += (i == 0 ? "" : ",") + std::to_string(1 + (rows - 1) * i / (samples - 1));
    }
    Statement count = db.prepare("SELECT COUNT(*) FROM files NOT INDEXED WHERE rowid IN (" + list + ") AND " +
                                 pageCondition(condition));
    bind(condition.parameters, count);
    if (!count.step()) {
        databaseFailure();
    }
    return count.columnInt64(0) * rows / samples;
}

ScanIndex::Matches ScanIndex::sampledMatches(const ResultFilter& filter) {
    Database& db = connection();
    Statement largest = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM files");
    const std::int64_t rows = largest.step() ? largest.columnInt64(0) : 0;
    // A plan's cost turns on whether a few percent of the rows match: enough samples that about ten
    // of them fall in one percent. They are taken in runs of consecutive rows, which mostly share a
    // page of the table: far fewer pages are read than there are samples.
    constexpr std::int64_t samples = 1024;
    constexpr std::int64_t run = 8;
    if (rows < samples) {
        return Matches{rows, rows, rows};
    }
    ResultFilter filterClauses;
    filterClauses.sortByAllocated = filter.sortByAllocated;
    filterClauses.minimumSize = filter.minimumSize;
    filterClauses.risk = filter.risk;
    filterClauses.category = filter.category;
    filterClauses.kind = filter.kind;
    ResultFilter pathTests;
    pathTests.minimumSize = std::numeric_limits<std::int64_t>::min();
    pathTests.query = filter.query;
    pathTests.hideHidden = filter.hideHidden;
    std::string list;
    for (std::int64_t i = 0; i < samples / run; ++i) {
        const std::int64_t start = 1 + (rows - run) * i / (samples / run - 1);
        for (std::int64_t j = 0; j < run; ++j) {
            list += (list.empty() ? "" : ",") + std::to_string(start + j);
        }
    }
    std::string sql = "SELECT ";
    std::vector<QueryParameter> parameters;
    const ResultFilter* parts[] = {&filter, &filterClauses, &pathTests};
    for (const ResultFilter* part : parts) {
        const Condition condition = selection(*part);
        sql += std::string(part == parts[0] ? "" : ",") + "COALESCE(SUM(CASE WHEN (" +
               pageCondition(condition) + ") THEN 1 ELSE 0 END),0)";
        parameters.insert(parameters.end(), condition.parameters.begin(), condition.parameters.end());
    }
    Statement count = db.prepare(sql + " FROM files NOT INDEXED WHERE rowid IN (" + list + ")");
    bind(parameters, count);
    if (!count.step()) {
        databaseFailure();
    }
    return Matches{count.columnInt64(0) * rows / samples, count.columnInt64(1) * rows / samples,
                   count.columnInt64(2) * rows / samples};
}

std::string ScanIndex::rowsPlan(const ResultFilter& filter, std::int64_t offset, std::int64_t limit) {
    try {
        const Condition condition = selection(filter);
        Statement plan = connection().prepare(
            "EXPLAIN QUERY PLAN " + pageQuery(filter, condition, sampledMatches(filter), offset, limit));
        std::string text;
        while (plan.step()) {
            text += std::string(plan.columnText(3)) + "\n";
        }
        return text;
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
}

// A page read in one pass with its count. Each statement tests the whole condition in
// "CASE WHEN condition THEN counted_match(1,counter) ELSE 0 END", which counts exactly the rows that
// pass it, in whatever order SQLite tests the clauses beside it, while the same statement sorts the
// rows for the page; the clauses beside it only keep rows from reaching it (the path's tests, made
// in the path key's entries, spare a table lookup to the paths that fail them).
// - A location with a small range of paths is read whole on this connection.
// - Otherwise, when the plan chosen for the number of matching rows (known from an earlier count, or
//   estimated from a sample) reads the table or the path key (or a location's range of it) whole,
//   that read is split into parts read at once: each part counts its rows and finds its first
//   offset+limit rows in the page's order, and the page is then taken, in the same order, from those
//   rows alone, which hold the page's.
std::optional<FilePage> ScanIndex::pageInOnePass(const ResultFilter& filter, const Condition& condition,
                                                 std::int64_t first, std::int64_t rowsWanted,
                                                 std::optional<Matches> matching, bool cancellable) {
    Database& db = connection();
    const std::string where = pageCondition(condition);
    const std::string counted = "CASE WHEN (" + where + ") THEN counted_match(1,?) ELSE 0 END";
    const std::string order =
        filter.sortByAllocated ? " ORDER BY allocated DESC,rowid ASC" : " ORDER BY size DESC,path ASC";
    std::string pathTests;
    if (!filter.query.empty()) {
        pathTests += " AND contains_ignoring_ascii_case(path,?)";
    }
    if (filter.hideHidden) {
        pathTests += " AND without_hidden_component(path)";
    }
    auto bindPathTests = [&](Statement& statement, int& parameter) {
        if (!filter.query.empty()) {
            statement.bind(parameter++, filter.query);
        }
    };
    auto bindCounted = [&](Statement& statement, int& parameter, std::int64_t* counter) {
        for (const QueryParameter& text : condition.parameters) {
            bindParameter(statement, parameter++, text);
        }
        sqlite3_bind_pointer(statement.handle(), parameter++, counter, counterType, nullptr);
    };
    FilePage page;

    std::optional<std::string> lowest;
    std::optional<std::string> highest;
    if (filter.location) {
        const std::string prefix = *filter.location == "/" ? "/" : *filter.location + "/";
        lowest = *filter.location;
        highest = *prefixEnd(prefix);
        Statement range = db.prepare(std::string("SELECT COUNT(*) FROM (SELECT 1 FROM files INDEXED BY ") +
                                     pathKey + " WHERE path>=? AND path<? LIMIT ?)");
        range.bind(1, *lowest);
        range.bind(2, *highest);
        range.bind(3, smallPathRange + 1);
        if (range.step() && range.columnInt64(0) <= smallPathRange) {
            std::int64_t matches = 0;
            Statement rows = db.prepare(std::string("SELECT payload FROM files INDEXED BY ") + pathKey +
                                        " WHERE path>=? AND path<?" + pathTests + " AND " + counted + order +
                                        " LIMIT ? OFFSET ?");
            rows.bind(1, *lowest);
            rows.bind(2, *highest);
            int parameter = 3;
            bindPathTests(rows, parameter);
            bindCounted(rows, parameter, &matches);
            rows.bind(parameter, rowsWanted);
            rows.bind(parameter + 1, first);
            readPayloads(rows, page);
            page.total = matches;
            return page;
        }
    }

    const bool tableOnly = filter.duplicatesOnly || filter.unusedDays > 0;
    if (!tableOnly && filter.query.empty() && !filter.hideHidden && !filter.location) {
        return std::nullopt; // counted and read through the query indexes
    }
    const std::string source = pageSource(
        filter, matching ? *matching : Matches::exactly(sampledMatches(condition)), first, rowsWanted);
    const bool byTable = source == tableSource();
    const bool byPath = source == pathKeySource();
    std::vector<std::string> bounds;
    int parts = readParts;
    if (byPath) {
        bounds = pathBounds(lowest, highest);
        if (bounds.empty()) {
            return std::nullopt;
        }
        parts = static_cast<int>(bounds.size()) + 1;
    } else if (!byTable) {
        return std::nullopt;
    }
    std::vector<std::int64_t> counts(static_cast<std::size_t>(parts));
    std::vector<std::vector<std::int64_t>> found(static_cast<std::size_t>(parts));
    if (!readInParts(parts, cancellable, [&](Database& reader, int part) {
            const std::size_t index = static_cast<std::size_t>(part);
            std::string range;
            if (byTable) {
                range = "rowid>=? AND rowid<=?";
            } else {
                range = "1";
                range += part == 0 ? (lowest ? " AND path>=?" : "") : " AND path>=?";
                range += part == parts - 1 ? (highest ? " AND path<?" : "") : " AND path<?";
            }
            Statement partRows = reader.prepare("SELECT rowid " + source + range + (byPath ? pathTests : "") +
                                                " AND " + counted + order + " LIMIT ?");
            int parameter = 1;
            if (byTable) {
                bindRowidRange(partRows, part);
                parameter = 3;
            } else {
                if (part == 0 ? lowest.has_value() : true) {
                    partRows.bind(parameter++, part == 0 ? *lowest : bounds[index - 1]);
                }
                if (part == parts - 1 ? highest.has_value() : true) {
                    partRows.bind(parameter++, part == parts - 1 ? *highest : bounds[index]);
                }
                bindPathTests(partRows, parameter);
            }
            bindCounted(partRows, parameter, &counts[index]);
            partRows.bind(parameter, first + rowsWanted);
            while (partRows.step()) {
                found[index].push_back(partRows.columnInt64(0));
            }
        })) {
        return std::nullopt;
    }
    for (std::int64_t count : counts) {
        page.total += count;
    }
    if (first >= page.total) {
        return page;
    }
    std::string list;
    for (const std::vector<std::int64_t>& part : found) {
        for (std::int64_t rowid : part) {
            list += (list.empty() ? "" : ",") + std::to_string(rowid);
        }
    }
    // NOT INDEXED keeps SQLite from walking an index in the page's order instead: the rows are found
    // by their row ids.
    Statement rows = db.prepare("SELECT payload FROM files NOT INDEXED WHERE rowid IN (" + list + ") AND " +
                                where + order + " LIMIT ? OFFSET ?");
    bind(condition.parameters, rows);
    const int next = static_cast<int>(condition.parameters.size()) + 1;
    rows.bind(next, rowsWanted);
    rows.bind(next + 1, first);
    readPayloads(rows, page);
    return page;
}

// ---- Reading in parts ----
//
// A read of the whole table (or of a large part of the path key) is split into ranges read at once
// on worker threads, each over a read-only connection of its own. The parts are only combined when
// no other connection committed a change while they were read, so they all saw the same rows;
// otherwise the caller reads on its own connection as before.

namespace {

// The parts' row id ranges, inclusive: the first from the smallest row id, the last to the largest.
std::pair<std::int64_t, std::int64_t> rowidRange(std::int64_t largest, int part) {
    const std::int64_t step = largest / readParts + 1;
    const std::int64_t low = part == 0 ? std::numeric_limits<std::int64_t>::min() : step * part + 1;
    const std::int64_t high =
        part == readParts - 1 ? std::numeric_limits<std::int64_t>::max() : step * (part + 1);
    return {low, high};
}

// The busy wait of a worker's connection: like the index's own, up to 3 s, given up on a stop.
int workerBusyWait(void* argument, int attempts) noexcept {
    const auto* stop = static_cast<const std::stop_token*>(argument);
    if (stop->stop_requested() || attempts >= 300) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

} // namespace

void ScanIndex::bindRowidRange(Statement& statement, int part) const {
    auto [low, high] = rowidRange(partedLargestRowid_, part);
    statement.bind(1, low);
    statement.bind(2, high);
}

bool ScanIndex::pathStillNamesOpenedFile() const {
    if (!openedFile_) {
        return false;
    }
    try {
        const FileIdentity current = FileIdentity::read(url_);
        return current.isRegular() && current.links == 1 && current.owner == ::getuid() &&
               current.device == openedFile_->first && current.inode == openedFile_->second;
    } catch (const std::system_error&) {
        return false;
    }
}

bool ScanIndex::readInParts(int parts, bool cancellable, const std::function<void(Database&, int)>& read) {
    Database& db = connection();
    if (!db.inAutocommit()) {
        return false; // the workers would not see this connection's own uncommitted rows
    }
    {
        Statement largest = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM files");
        if (!largest.step() || largest.columnInt64(0) < partedRows) {
            return false;
        }
        partedLargestRowid_ = largest.columnInt64(0);
    }
    const std::int64_t before = dataVersion();
    std::vector<Database> readers;
    for (int part = 0; part < parts; ++part) {
        Database reader;
        try {
            reader = Database::open(url_.path(), Database::readOnly | Database::noMutex | Database::noFollow);
        } catch (const DatabaseError&) {
            return false; // gone or replaced since this connection opened it
        }
        sqlite3_busy_handler(reader.handle(), workerBusyWait, &stop_);
        try {
            Statement marker = reader.prepare("PRAGMA application_id");
            if (!marker.step() || marker.columnInt(0) != applicationID) {
                return false;
            }
        } catch (const DatabaseError& failure) {
            if (failure.code() == SQLITE_BUSY || failure.code() == SQLITE_LOCKED) {
                return false;
            }
            throw;
        }
        // A part is read once, in order: a small page cache serves it as well, and its buffers are
        // reused instead of being faulted in fresh for every page read.
        reader.exec("PRAGMA cache_size=-256; PRAGMA temp_store=FILE");
        const int code = registerQueryFunctions(reader.handle());
        if (code != SQLITE_OK) {
            throw reader.lastError(code);
        }
        if (cancellable) {
            reader.setProgressHandler(progressInstructions, [stop = stop_] { return stop.stop_requested(); });
        }
        readers.push_back(std::move(reader));
    }
    // The readers opened the path again: their rows count only if it still names this connection's
    // file, the user's own, and not one moved into its place.
    if (!pathStillNamesOpenedFile()) {
        return false;
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    {
        std::vector<std::jthread> workers;
        for (int part = 0; part < parts; ++part) {
            workers.emplace_back([&, part] {
                try {
                    read(readers[static_cast<std::size_t>(part)], part);
                } catch (...) {
                    errors[static_cast<std::size_t>(part)] = std::current_exception();
                }
            });
        }
    }
    for (const std::exception_ptr& error : errors) {
        if (!error) {
            continue;
        }
        try {
            std::rethrow_exception(error);
        } catch (const DatabaseError& failure) {
            // A lock another connection holds (a writer keeping the file to itself) turns the
            // workers away; this connection may still read, so the caller does.
            if (failure.code() == SQLITE_BUSY || failure.code() == SQLITE_LOCKED) {
                return false;
            }
            throw;
        }
    }
    return dataVersion() == before;
}

// ---- Sums read in one pass ----
//
// The summary and the opportunities group rows by storage key, and SQLite sorts every row to do so
// (in temporary files, as the temporary store is on disk). Read once and summed here, the same
// figures come without a sort. They are the same only while every size and allocated size is a
// non-negative integer or NULL (a saturated sum of non-negative terms does not depend on their
// order), and the text columns hold text or NULL; any other row sends the call back to the SQL.

namespace {

bool textOrNull(const Statement& statement, int column) {
    const int type = statement.columnType(column);
    return type == SQLITE_TEXT || type == SQLITE_NULL;
}

// A size column: a non-negative integer or NULL (nullopt in `value`); false for anything else.
bool sizeValue(const Statement& statement, int column, std::optional<std::int64_t>& value) {
    switch (statement.columnType(column)) {
    case SQLITE_NULL:
        value.reset();
        return true;
    case SQLITE_INTEGER:
        value = statement.columnInt64(column);
        return *value >= 0;
    default:
        return false;
    }
}

std::optional<std::int64_t> larger(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::max(*a, *b);
}

// MAX(allocated) per storage key, their sum and the largest of them. A row whose storage key is its
// own identity is a unit of its own (identity is unique), unless another row names that identity as
// its key; only the other keys are kept in a map, and checked against the identities at the end.
struct StorageUnits {
    std::int64_t sum = 0;
    std::optional<std::int64_t> largest;
    std::unordered_map<std::string, std::optional<std::int64_t>> shared;
    bool nullKey = false;
    std::optional<std::int64_t> nullKeyBytes;

    void add(const Statement& row, int storage, int identity, std::optional<std::int64_t> allocated) {
        if (row.columnType(storage) == SQLITE_TEXT && row.columnType(identity) == SQLITE_TEXT &&
            row.columnText(storage) == row.columnText(identity)) {
            if (allocated) {
                sum = platform::saturatingSum(sum, *allocated);
            }
            largest = larger(largest, allocated);
            return;
        }
        if (row.isNull(storage)) {
            nullKey = true;
            nullKeyBytes = larger(nullKeyBytes, allocated);
            return;
        }
        auto [unit, added] = shared.try_emplace(std::string(row.columnText(storage)), allocated);
        if (!added) {
            unit->second = larger(unit->second, allocated);
        }
    }

    // Takes in the units of another part of the rows.
    void merge(StorageUnits&& other) {
        sum = platform::saturatingSum(sum, other.sum);
        largest = larger(largest, other.largest);
        for (auto& [key, bytes] : other.shared) {
            auto [unit, added] = shared.try_emplace(key, bytes);
            if (!added) {
                unit->second = larger(unit->second, bytes);
            }
        }
        nullKey = nullKey || other.nullKey;
        nullKeyBytes = larger(nullKeyBytes, other.nullKeyBytes);
    }

    // Adds the gathered keys to the sum; false when a key is some row's identity (such a row may be
    // counted as a unit of its own above), which leaves the figures to SQL.
    template <class IsIdentity> bool close(IsIdentity&& isIdentity) {
        for (const auto& [key, bytes] : shared) {
            if (isIdentity(key)) {
                return false;
            }
            if (bytes) {
                sum = platform::saturatingSum(sum, *bytes);
            }
            largest = larger(largest, bytes);
        }
        if (nullKey) {
            if (nullKeyBytes) {
                sum = platform::saturatingSum(sum, *nullKeyBytes);
            }
            largest = larger(largest, nullKeyBytes);
        }
        shared.clear();
        nullKey = false;
        nullKeyBytes.reset();
        return true;
    }
};

// Whether a text is the identity of any row, through the identity key.
struct IdentityLookup {
    Statement statement;
    bool operator()(const std::string& key) {
        statement.reset();
        statement.bind(1, key);
        return statement.step();
    }
};

bool hasIndex(Database& db, const char* name) {
    Statement statement = db.prepare("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?");
    statement.bind(1, std::string_view(name));
    return statement.step();
}

} // namespace

namespace {

struct CategoryFigures {
    std::int64_t files = 0;
    std::optional<std::int64_t> logical;
    std::optional<std::int64_t> allocated;
    std::int64_t assisted = 0;
    std::int64_t review = 0;
};

// The summary's figures of some of the rows.
struct SummaryPart {
    bool exact = true;
    std::int64_t files = 0;
    std::int64_t logical = 0;
    std::map<std::string, CategoryFigures, std::less<>> categories;
    StorageUnits units;

    // rows: category, risk, size, allocated, storage, identity.
    void read(Statement& rows) {
        CategoryFigures* figures = nullptr;
        std::string lastCategory;
        while (rows.step()) {
            std::optional<std::int64_t> size;
            std::optional<std::int64_t> allocated;
            if (!sizeValue(rows, 2, size) || !sizeValue(rows, 3, allocated) || !textOrNull(rows, 0) ||
                !textOrNull(rows, 1) || !textOrNull(rows, 4) || !textOrNull(rows, 5)) {
                exact = false;
                return;
            }
            files += 1;
            if (size) {
                logical = platform::saturatingSum(logical, *size);
            }
            units.add(rows, 4, 5, allocated);
            if (rows.isNull(0)) {
                continue;
            }
            const std::string_view category = rows.columnText(0);
            if (figures == nullptr || category != lastCategory) {
                lastCategory.assign(category);
                figures = &categories[lastCategory];
            }
            figures->files += 1;
            if (size) {
                figures->logical = platform::saturatingSum(figures->logical.value_or(0), *size);
            }
            if (allocated) {
                figures->allocated = platform::saturatingSum(figures->allocated.value_or(0), *allocated);
            }
            if (!rows.isNull(1)) {
                const std::string_view risk = rows.columnText(1);
                figures->assisted += risk == "assisted" ? 1 : 0;
                figures->review += risk == "review" ? 1 : 0;
            }
        }
    }

    void merge(SummaryPart&& other) {
        exact = exact && other.exact;
        files += other.files;
        logical = platform::saturatingSum(logical, other.logical);
        for (auto& [text, figures] : other.categories) {
            CategoryFigures& into = categories[text];
            into.files += figures.files;
            if (figures.logical) {
                into.logical = platform::saturatingSum(into.logical.value_or(0), *figures.logical);
            }
            if (figures.allocated) {
                into.allocated = platform::saturatingSum(into.allocated.value_or(0), *figures.allocated);
            }
            into.assisted += figures.assisted;
            into.review += figures.review;
        }
        units.merge(std::move(other.units));
    }
};

} // namespace

std::optional<IndexSummary> ScanIndex::summaryInOnePass() {
    Database& db = connection();
    if (!hasColumns("SELECT COUNT(*) FROM pragma_table_info('files') WHERE name IN "
                    "('category','risk','size','allocated','storage','identity','removed')",
                    7)) {
        return std::nullopt;
    }
    const std::string columns =
        "SELECT category,risk,size,allocated,storage,identity FROM files NOT INDEXED WHERE ";
    SummaryPart all;
    std::vector<SummaryPart> parts(readParts);
    const bool parted = readInParts(readParts, false, [&](Database& reader, int part) {
        Statement rows = reader.prepare(columns + "rowid>=? AND rowid<=? AND removed=0");
        bindRowidRange(rows, part);
        parts[static_cast<std::size_t>(part)].read(rows);
    });
    if (parted) {
        for (SummaryPart& part : parts) {
            all.merge(std::move(part));
        }
    } else {
        Statement rows = db.prepare(columns + "removed=0");
        all.read(rows);
    }
    if (!all.exact) {
        return std::nullopt;
    }
    IdentityLookup isIdentity{db.prepare("SELECT 1 FROM files WHERE identity=?")};
    if (!all.units.close(isIdentity)) {
        return std::nullopt;
    }
    IndexSummary summary;
    summary.files = all.files;
    summary.logical = all.logical;
    summary.allocated = all.units.sum;
    // Largest summed size first, a category without any size last (SQL sorts NULL last when
    // descending); equal sums in the order of the category texts, as SQL groups them.
    std::vector<std::pair<const std::string*, const CategoryFigures*>> ordered;
    for (const auto& [text, entry] : all.categories) {
        ordered.emplace_back(&text, &entry);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        const std::optional<std::int64_t>& x = a.second->logical;
        const std::optional<std::int64_t>& y = b.second->logical;
        if (x.has_value() != y.has_value()) {
            return x.has_value();
        }
        return x && *x > *y;
    });
    for (const auto& [text, entry] : ordered) {
        std::optional<FileCategory> category = parse<FileCategory>(*text);
        if (!category) {
            continue;
        }
        summary.categories.push_back(CategoryUsage{*category, entry->files, entry->logical.value_or(0),
                                                   entry->allocated.value_or(0), entry->assisted,
                                                   entry->review});
    }
    return summary;
}

namespace {

// The opportunities' figures of some of the rows, per opportunity id.
struct OpportunityPart {
    struct Group {
        std::int64_t files = 0;
        std::int64_t logical = 0;
        std::int64_t shared = 0;
        StorageUnits units;
    };
    bool exact = true;
    std::unordered_map<std::string, Group> groups;

    // rows: opportunity, risk, size, allocated, storage, identity, shared.
    void read(Statement& rows) {
        std::string current;
        Group* group = nullptr;
        while (rows.step()) {
            std::optional<std::int64_t> size;
            std::optional<std::int64_t> allocated;
            if (rows.columnType(0) != SQLITE_TEXT || !textOrNull(rows, 1) || !sizeValue(rows, 2, size) ||
                !sizeValue(rows, 3, allocated) || !textOrNull(rows, 4) || !textOrNull(rows, 5) ||
                rows.columnType(6) != SQLITE_INTEGER) {
                exact = false;
                return;
            }
            if (rows.isNull(1) || rows.columnText(1) == "protected") {
                continue;
            }
            const std::string_view opportunity = rows.columnText(0);
            if (group == nullptr || opportunity != current) {
                current.assign(opportunity);
                group = &groups[current];
            }
            group->files += 1;
            if (size) {
                group->logical = platform::saturatingSum(group->logical, *size);
            }
            group->shared += rows.columnInt64(6);
            group->units.add(rows, 4, 5, allocated);
        }
    }

    void merge(OpportunityPart&& other) {
        exact = exact && other.exact;
        for (auto& [id, figures] : other.groups) {
            Group& into = groups[id];
            into.files += figures.files;
            into.logical = platform::saturatingSum(into.logical, figures.logical);
            into.shared += figures.shared;
            into.units.merge(std::move(figures.units));
        }
    }
};

} // namespace

std::optional<std::vector<CleanupOpportunity>> ScanIndex::opportunitiesInOnePass() {
    Database& db = connection();
    if (!hasIndex(db, "by_opportunity_allocated") ||
        !hasColumns("SELECT COUNT(*) FROM pragma_table_info('files') WHERE name IN "
                    "('opportunity','risk','size','allocated','storage','identity','shared','removed')",
                    8)) {
        return std::nullopt;
    }
    // The opportunity's partial index holds exactly the rows not removed that have an opportunity.
    // Reached through it, each row is a lookup in the table, which costs more than reading the table
    // in its own order once the rows are more than a small part of it.
    std::string from = "FROM files INDEXED BY by_opportunity_allocated WHERE opportunity<>'' AND removed=0";
    bool throughTable = false;
    {
        Statement tagged = db.prepare("SELECT COUNT(*) " + from);
        Statement rows = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM files");
        if (!tagged.step() || !rows.step()) {
            databaseFailure();
        }
        if (tagged.columnInt64(0) * 16 > rows.columnInt64(0)) {
            from = "FROM files NOT INDEXED WHERE opportunity<>'' AND removed=0";
            throughTable = true;
        }
    }
    const std::string columns = "SELECT opportunity,risk,size,allocated,storage,identity,shared ";
    OpportunityPart all;
    bool parted = false;
    if (throughTable) {
        std::vector<OpportunityPart> parts(readParts);
        parted = readInParts(readParts, false, [&](Database& reader, int part) {
            Statement rows = reader.prepare(columns + from + " AND rowid>=? AND rowid<=?");
            bindRowidRange(rows, part);
            parts[static_cast<std::size_t>(part)].read(rows);
        });
        if (parted) {
            for (OpportunityPart& part : parts) {
                all.merge(std::move(part));
            }
        }
    }
    if (!parted) {
        Statement rows = db.prepare(columns + from);
        all.read(rows);
    }
    if (!all.exact) {
        return std::nullopt;
    }
    auto& groups = all.groups;

    // The descriptors of the groups, decoded on a few threads when there are many (a JSON document
    // each).
    struct Described {
        const std::string* id;
        OpportunityPart::Group* figures;
        std::string payload;
        std::optional<OpportunityDescriptor> descriptor;
        std::exception_ptr error;
    };
    std::vector<Described> described;
    {
        Statement descriptors = db.prepare("SELECT id,payload FROM opportunity_descriptors");
        while (descriptors.step()) {
            if (descriptors.columnType(0) != SQLITE_TEXT) {
                continue;
            }
            auto group = groups.find(std::string(descriptors.columnText(0)));
            if (group == groups.end()) {
                continue; // a descriptor without eligible rows
            }
            std::span<const std::uint8_t> blob = descriptors.columnBlob(1);
            if (blob.empty()) {
                databaseFailure();
            }
            described.push_back(Described{
                &group->first, &group->second,
                std::string(reinterpret_cast<const char*>(blob.data()), blob.size()), std::nullopt, nullptr});
        }
    }
    IdentityLookup isIdentity{db.prepare("SELECT 1 FROM files WHERE identity=?")};
    for (Described& entry : described) {
        if (!entry.figures->units.close(isIdentity)) {
            return std::nullopt;
        }
    }
    auto decode = [&described](std::size_t start, std::size_t step) {
        for (std::size_t i = start; i < described.size(); i += step) {
            try {
                described[i].descriptor = decodeText<OpportunityDescriptor>(described[i].payload);
            } catch (...) {
                described[i].error = std::current_exception();
            }
        }
    };
    if (described.size() >= 1024) {
        std::vector<std::jthread> workers;
        for (std::size_t part = 0; part < static_cast<std::size_t>(readParts); ++part) {
            workers.emplace_back(decode, part, static_cast<std::size_t>(readParts));
        }
    } else {
        decode(0, 1);
    }
    std::vector<CleanupOpportunity> list;
    for (Described& entry : described) {
        if (entry.error) {
            std::rethrow_exception(entry.error);
        }
        const OpportunityPart::Group& figures = *entry.figures;
        if (entry.descriptor->reservesCopy && figures.files <= 1) {
            continue; // one remaining copy of a duplicate group reclaims nothing
        }
        const std::int64_t reserve = entry.descriptor->reservesCopy ? figures.units.largest.value_or(0) : 0;
        const std::int64_t estimate = std::max<std::int64_t>(figures.units.sum - reserve, 0);
        list.push_back(CleanupOpportunity{std::move(*entry.descriptor), figures.files, figures.logical,
                                          estimate, figures.shared > 0});
    }
    return list;
}

// ---- Summary ----

// The summary reads every live row. Through a query index SQLite would look up each row in the table
// (the partial indexes match removed=0 and look cheap to it); a plain table scan is several times
// faster, so the three statements name no index.
IndexSummary ScanIndex::summary() {
    try {
        if (const Tally* tally = currentTally()) {
            return tallySummary(*tally);
        }
        if (std::optional<IndexSummary> summed = summaryInOnePass()) {
            return *summed;
        }
        Database& db = connection();
        IndexSummary summary;
        {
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
            Statement allocated =
                db.prepare("SELECT COALESCE(saturating_sum(bytes),0) FROM (SELECT MAX(allocated) bytes FROM "
                           "files NOT INDEXED WHERE removed=0 GROUP BY storage)");
            if (!allocated.step()) {
                databaseFailure();
            }
            summary.allocated = allocated.columnInt64(0);
        }
        Statement categories = db.prepare(
            "SELECT category,COUNT(*),saturating_sum(size),saturating_sum(allocated),SUM(risk='assisted'),"
            "SUM(risk='review') FROM files NOT INDEXED WHERE removed=0 GROUP BY category ORDER BY 3 DESC");
        // A failed step after some rows is reported like every other failure.
        while (categories.step()) {
            if (categories.isNull(0)) {
                continue;
            }
            std::optional<FileCategory> category = parse<FileCategory>(categories.columnText(0));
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
        if (!hasColumns("SELECT COUNT(*) FROM pragma_table_info('files') WHERE name='opportunity'", 1)) {
            return list;
        }
        if (std::optional<std::vector<CleanupOpportunity>> summed = opportunitiesInOnePass()) {
            list = std::move(*summed);
        } else {
            // Each storage unit's row count, logical bytes, largest allocation and shared flags, summed per
            // opportunity in the final grouping: one sort of the eligible rows.
            Statement statement = connection().prepare(
                "WITH eligible AS (SELECT opportunity,storage,size,allocated,shared FROM files "
                "WHERE removed=0 AND opportunity<>'' AND risk<>'protected'), "
                "storage_totals AS (SELECT opportunity,COUNT(*) AS files,saturating_sum(size) AS logical,"
                "MAX(allocated) AS bytes,"
                "SUM(shared) AS shared FROM eligible GROUP BY opportunity,storage) "
                "SELECT "
                "d.payload,SUM(t.files),saturating_sum(t.logical),saturating_sum(t.bytes),MAX(t.bytes),"
                "SUM(t.shared) FROM "
                "storage_totals t "
                "JOIN opportunity_descriptors d ON t.opportunity=d.id GROUP BY t.opportunity");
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
                const std::int64_t reserve = descriptor.reservesCopy ? statement.columnInt64(4) : 0;
                const std::int64_t estimate = std::max<std::int64_t>(statement.columnInt64(3) - reserve, 0);
                list.push_back(CleanupOpportunity{std::move(descriptor), files, statement.columnInt64(2),
                                                  estimate, statement.columnInt64(5) > 0});
            }
        }
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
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
                for (const ScanRoot& root : roots) {
                    if (SafetyPolicy::contains(folder, root.url)) {
                        bucket = root.url;
                        break;
                    }
                }
            } else if (SafetyPolicy::contains(folder, *under) && folder.path() != under->path()) {
                std::vector<std::string> components = folder.pathComponents();
                if (components.size() > underComponents.size()) {
                    bucket = under->appending(components[underComponents.size()]);
                }
            }
            if (!bucket) {
                continue;
            }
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
    std::sort(usages.begin(), usages.end(), [](const FolderUsage& a, const FolderUsage& b) {
        if (a.logicalBytes != b.logicalBytes) {
            return a.logicalBytes > b.logicalBytes;
        }
        return a.url.path() < b.url.path();
    });
    if (static_cast<std::int64_t>(usages.size()) > std::max<std::int64_t>(limit, 0)) {
        usages.resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    }
    return usages;
}

// ---- Removal ----

void ScanIndex::remove(const std::vector<std::string>& paths) {
    finalized_ = false;
    tally_.reset();
    Database& db = connection();
    try {
        db.exec("BEGIN IMMEDIATE");
    } catch (const DatabaseError& error) {
        databaseFailure(error);
    }
    auto rollback = [&db] { sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr); };
    try {
        Statement statement = db.prepare("UPDATE files SET removed=1 WHERE path=?");
        for (const std::string& path : paths) {
            statement.reset();
            statement.bind(1, path);
            if (statement.step()) {
                databaseFailure();
            }
        }
        db.exec("COMMIT");
    } catch (const DatabaseError& error) {
        rollback();
        databaseFailure(error);
    } catch (...) {
        rollback();
        throw;
    }
    finish();
}

} // namespace brivane
