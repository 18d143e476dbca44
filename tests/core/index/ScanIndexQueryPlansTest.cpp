// The counts and pages that are read through the query indexes return exactly the rows the filter
// shows, worked out here from the rows as the table stores them: compared filter by filter on a file
// that holds the awkward rows, while no row is removed, after another connection changed sizes, and
// after a removal.
#include "core/index/ScanIndex.h"

#include "core/index/ScanIndexTestSupport.h"
#include "core/rules/CleanupOpportunity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brivane {
namespace {

using platform::FileUrl;
using test::Catalog;
using test::makeRecord;

FileRecord with(FileRecord record, FileCategory category, RiskLevel risk) {
    record.category = category;
    record.risk = risk;
    return record;
}

std::vector<FileRecord> awkwardRecords() {
    std::vector<FileRecord> records = {
        makeRecord("/a/b", 700, 4096),
        makeRecord("/a/b/Report.PDF", 3000, 4096),
        makeRecord("/a/b/x/photo.jpg", 3000, 8192),
        makeRecord("/a/b c/notes.txt", 120, 4096),
        makeRecord("/a/b.x/clip.mp4", 9000, 12288),
        makeRecord("/a/b0/song.mp3", 50, 4096),
        makeRecord("/a/bz", 60, 0),
        // Paths that are not valid UTF-8: a lone continuation byte after an ASCII letter, and one after
        // a complete two-byte character.
        makeRecord("/a/x\xa9y.bin", 70, 4096),
        makeRecord("/a/\xc3\xa9\xa9Z", 80, 4096),
        with(makeRecord("/a/b/.config/settings.json", 30, 4096), FileCategory::applicationData,
             RiskLevel::protected_),
        with(makeRecord("/a/.hidden/f.log", 10, 4096), FileCategory::diagnostics, RiskLevel::assisted),
        with(makeRecord("/a/b/.DS_Store", 5, 4096), FileCategory::other, RiskLevel::assisted),
        makeRecord("/a/caf\xc3\xa9/Caf\xc3\xa9 Work.txt", 300, 4096),
        makeRecord("/a/CAF\xc3\x89/work.TXT", 301, 4096),
        makeRecord("/a/caf\xc3\xa9x", 302, 4096),
        with(makeRecord("/dev/src/main.cpp", 3000, 4096), FileCategory::developer, RiskLevel::review),
        with(makeRecord("/dev/src/WORK.cpp", 40, 4096), FileCategory::developer, RiskLevel::review),
        with(makeRecord("/dev/build/a.o", 800, 4096), FileCategory::developer, RiskLevel::assisted),
        test::duplicateRecord("/dup/1.bin", "g", 4096),
        test::duplicateRecord("/dup/2.bin", "g", 4096),
        makeRecord("/", 1, 4096),
    };
    for (int i = 0; i < 6; ++i) {
        records.push_back(test::cacheRecord("/c/app/" + std::to_string(i), "/c/app", 100 * (i % 3), 4096));
    }
    records.push_back(test::cacheRecord("/c/other/1", "/c/other", 5, 4096));
    return records;
}

// One row of the files table as it is stored, NULLs kept, read without any of the query indexes.
struct StoredRow {
    std::int64_t rowid = 0;
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> allocated;
    std::optional<std::string> category;
    std::optional<std::string> risk;
    std::optional<std::string> kind;
    std::optional<std::string> duplicate;
    std::string opportunity;
    bool removed = false;
};

std::vector<StoredRow> storedRows(const FileUrl& url) {
    Database db = test::connect(url);
    Statement statement =
        db.prepare("SELECT rowid,path,size,allocated,category,risk,kind,duplicate,opportunity,"
                   "removed FROM files NOT INDEXED");
    const auto number = [&](int column) {
        return statement.isNull(column) ? std::nullopt
                                        : std::optional<std::int64_t>(statement.columnInt64(column));
    };
    const auto text = [&](int column) {
        return statement.isNull(column) ? std::nullopt
                                        : std::optional<std::string>(statement.columnText(column));
    };
    std::vector<StoredRow> rows;
    while (statement.step()) {
        rows.push_back(StoredRow{statement.columnInt64(0), std::string(statement.columnText(1)), number(2),
                                 number(3), text(4), text(5), text(6), text(7), text(8).value_or(""),
                                 statement.columnInt64(9) != 0});
    }
    return rows;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Whether `needle` occurs in `text` beginning at the start of a UTF-8 character (never in the middle
// of one: a lone continuation byte finds nothing).
bool containsAtCharacter(std::string_view text, std::string_view needle) {
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            return true;
        }
    }
    return false;
}

// Whether the filter shows the row, decided here from the stored values: a removed row never, a
// missing size or text never matches a bound, the query is found in the path with ASCII letters in
// either case and starting at a character, and the location is the path itself or a folder above it
// ("/" and "" hold every absolute path).
bool shows(const ResultFilter& filter, const StoredRow& row) {
    const std::optional<std::int64_t>& measure = filter.sortByAllocated ? row.allocated : row.size;
    const auto equals = [](const std::optional<std::string>& stored, std::string_view wanted) {
        return stored.has_value() && *stored == wanted;
    };
    if (row.removed || !measure || *measure < filter.minimumSize) {
        return false;
    }
    if ((filter.risk && !equals(row.risk, toString(*filter.risk))) ||
        (filter.category && !equals(row.category, toString(*filter.category))) ||
        (filter.kind && !equals(row.kind, toString(*filter.kind)))) {
        return false;
    }
    if (!filter.query.empty() && !containsAtCharacter(asciiLower(row.path), asciiLower(filter.query))) {
        return false;
    }
    if (filter.location) {
        const std::string folder = *filter.location == "/" ? "/" : *filter.location + "/";
        if (row.path != *filter.location && !row.path.starts_with(folder)) {
            return false;
        }
    }
    if (filter.duplicatesOnly && row.duplicate.value_or("").empty()) {
        return false;
    }
    if (filter.opportunityID && (row.opportunity.empty() || row.opportunity != *filter.opportunityID)) {
        return false;
    }
    return !(filter.hideHidden && row.path.find("/.") != std::string::npos);
}

struct Plain {
    std::int64_t total = 0;
    std::vector<std::string> paths;
};

// The total and the page of paths the filter gives, worked out from the stored rows: the largest
// first, ties by path (by size) or in the order the rows were written (by allocated size).
Plain plainPage(const std::vector<StoredRow>& rows, const ResultFilter& filter, std::int64_t offset,
                std::int64_t limit) {
    std::vector<StoredRow> shown;
    for (const StoredRow& row : rows) {
        if (shows(filter, row)) {
            shown.push_back(row);
        }
    }
    std::sort(shown.begin(), shown.end(), [&](const StoredRow& a, const StoredRow& b) {
        if (filter.sortByAllocated) {
            return *a.allocated != *b.allocated ? *a.allocated > *b.allocated : a.rowid < b.rowid;
        }
        return *a.size != *b.size ? *a.size > *b.size : a.path < b.path;
    });
    Plain plain;
    plain.total = static_cast<std::int64_t>(shown.size());
    for (std::int64_t i = offset; i < std::min(plain.total, offset + limit); ++i) {
        plain.paths.push_back(shown[static_cast<std::size_t>(i)].path);
    }
    return plain;
}

std::vector<ResultFilter> filters(const std::string& opportunity) {
    std::vector<ResultFilter> list;
    auto add = [&](const std::function<void(ResultFilter&)>& change) {
        for (bool allocated : {false, true}) {
            for (std::int64_t minimum : {0, 1, 5, 6, 300, 4096, 4097}) {
                ResultFilter filter;
                filter.sortByAllocated = allocated;
                filter.minimumSize = minimum;
                change(filter);
                list.push_back(filter);
            }
        }
    };
    add([](ResultFilter&) {});
    add([](ResultFilter& f) { f.category = FileCategory::developer; });
    add([](ResultFilter& f) { f.risk = RiskLevel::assisted; });
    add([](ResultFilter& f) { f.kind = FileKind::document; });
    add([](ResultFilter& f) {
        f.risk = RiskLevel::review;
        f.kind = FileKind::code;
    });
    add([](ResultFilter& f) {
        f.category = FileCategory::developer;
        f.kind = FileKind::code;
    });
    add([](ResultFilter& f) {
        f.category = FileCategory::other;
        f.risk = RiskLevel::review;
        f.kind = FileKind::document;
    });
    for (const char* query :
         {"WORK", "caf\xc3\xa9", "CAF\xc3\x89", "\xa9", "B.", "/", "\xa9Y", "\xa9z", "x\xa9"}) {
        add([&](ResultFilter& f) { f.query = query; });
    }
    for (const char* location :
         {"/", "/a/b", "/a/b/", "/a", "/a/caf\xc3\xa9", "/dev/src/main.cpp", "", "/zz"}) {
        add([&](ResultFilter& f) { f.location = location; });
        add([&](ResultFilter& f) {
            f.location = location;
            f.hideHidden = true;
            f.query = "b";
        });
    }
    add([](ResultFilter& f) { f.hideHidden = true; });
    add([](ResultFilter& f) {
        f.hideHidden = true;
        f.category = FileCategory::other;
    });
    add([](ResultFilter& f) { f.duplicatesOnly = true; });
    add([&](ResultFilter& f) { f.opportunityID = opportunity; });
    add([&](ResultFilter& f) {
        f.opportunityID = opportunity;
        f.risk = RiskLevel::review;
    });
    return list;
}

std::string describe(const ResultFilter& filter) {
    std::string text = filter.sortByAllocated ? "allocated>=" : "size>=";
    text += std::to_string(filter.minimumSize);
    if (filter.risk) {
        text += " risk=" + std::string(toString(*filter.risk));
    }
    if (filter.category) {
        text += " category=" + std::string(toString(*filter.category));
    }
    if (filter.kind) {
        text += " kind=" + std::string(toString(*filter.kind));
    }
    if (!filter.query.empty()) {
        text += " query=[" + filter.query + "]";
    }
    if (filter.location) {
        text += " location=[" + *filter.location + "]";
    }
    if (filter.duplicatesOnly) {
        text += " duplicates";
    }
    if (filter.opportunityID) {
        text += " opportunity=" + *filter.opportunityID;
    }
    if (filter.hideHidden) {
        text += " no hidden";
    }
    return text;
}

// The rows read before their count are the plain page's, and a total given with them is its total.
void expectPlainRows(ScanIndex& index, const ResultFilter& filter, std::int64_t offset, std::int64_t limit,
                     const Plain& plain, const std::string& state) {
    const RowPage rows = index.rows(filter, offset, limit, std::nullopt, true);
    EXPECT_EQ(test::paths(FilePage{rows.files, 0}), plain.paths)
        << state << ": " << describe(filter) << " rows from " << offset;
    if (rows.total) {
        EXPECT_EQ(*rows.total, plain.total) << state << ": " << describe(filter) << " total with the rows";
    }
}

// Every filter, counted and paged (a page at the start, one further on and a short one, which
// also makes the walk in size order the cheaper plan for an opportunity), against the stored rows.
void expectPlainResults(const FileUrl& url, const std::string& opportunity, const char* state) {
    ScanIndex index(url, false);
    const std::vector<StoredRow> rows = storedRows(url);
    for (const ResultFilter& filter : filters(opportunity)) {
        for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 100}, {2, 3}, {0, 1}}) {
            const Plain plain = plainPage(rows, filter, offset, limit);
            const FilePage page = index.page(filter, offset, limit, std::nullopt, false);
            EXPECT_EQ(page.total, plain.total) << state << ": " << describe(filter);
            EXPECT_EQ(test::paths(page), plain.paths)
                << state << ": " << describe(filter) << " from " << offset;
            const FilePage known = index.page(filter, offset, limit, plain.total, true);
            EXPECT_EQ(test::paths(known), plain.paths) << state << ": " << describe(filter) << " known total";
            expectPlainRows(index, filter, offset, limit, plain, state);
        }
    }
}

TEST(ScanIndexQueryPlans, CountsAndPagesEqualTheFilterAppliedToTheStoredRows) {
    Catalog catalog;
    const std::vector<FileRecord> records = awkwardRecords();
    const std::string opportunity = OpportunityEngine::descriptor(records[records.size() - 2])->id;
    const FileUrl url = test::writeIndex(catalog.next(), records);
    ASSERT_EQ(test::value(url, "SELECT COUNT(*) FROM files WHERE opportunity=" + std::string("'") +
                                   opportunity + "'"),
              "6");

    expectPlainResults(url, opportunity, "as written");

    // Sizes the scan never writes, set by another connection: NULL, and a new smallest size.
    test::connect(url).exec("UPDATE files SET size=NULL,allocated=NULL WHERE path='/a/b0/song.mp3'");
    expectPlainResults(url, opportunity, "with NULL sizes");
    test::connect(url).exec("UPDATE files SET size=0,allocated=0 WHERE path='/a/b0/song.mp3';"
                            "UPDATE files SET category=NULL,risk=NULL WHERE path='/dev/build/a.o'");
    expectPlainResults(url, opportunity, "with a zero size and a NULL category");

    // A few removed rows are counted in removed_rows and taken off; many send the count to the table.
    ScanIndex::modifying(url).remove({"/a/b/Report.PDF", "/c/app/1"});
    expectPlainResults(url, opportunity, "after removing two files");
    ScanIndex::modifying(url).remove({"/dev/src/WORK.cpp", "/a/bz"});
    EXPECT_EQ(test::value(url, "SELECT COUNT(*) FROM files INDEXED BY removed_rows WHERE removed<>0"), "4");
    EXPECT_EQ(test::value(url, "PRAGMA integrity_check"), "ok");
    expectPlainResults(url, opportunity, "after a removal");
}

TEST(ScanIndexQueryPlans, AFileWithoutTheRemovedRowsIndexIsCountedFromTheTable) {
    Catalog catalog;
    const std::vector<FileRecord> records = awkwardRecords();
    const std::string opportunity = OpportunityEngine::descriptor(records[records.size() - 2])->id;
    const FileUrl url = test::writeIndex(catalog.next(), records);
    // A file written before that index existed, with a removal made by hand.
    test::connect(url).exec(
        "DROP INDEX removed_rows; UPDATE files SET removed=1 WHERE path='/a/b c/notes.txt'");
    expectPlainResults(url, opportunity, "older file");
}

// ---- Summary and opportunities ----

// The summary as the three statements of the table give it (plain SUM: the fixture's sums are far
// from the int64 limits, where it equals the saturating sum).
IndexSummary plainSummary(const FileUrl& url) {
    IndexSummary summary;
    summary.files = std::stoll(test::value(url, "SELECT COUNT(*) FROM files NOT INDEXED WHERE removed=0"));
    summary.logical =
        std::stoll(test::value(url, "SELECT COALESCE(SUM(size),0) FROM files NOT INDEXED WHERE removed=0"));
    summary.allocated =
        std::stoll(test::value(url, "SELECT COALESCE(SUM(bytes),0) FROM (SELECT MAX(allocated) "
                                    "bytes FROM files NOT INDEXED WHERE removed=0 GROUP BY storage)"));
    for (const auto& row :
         test::rows(url, "SELECT category,COUNT(*),COALESCE(SUM(size),0),COALESCE(SUM(allocated),0),"
                         "SUM(risk='assisted'),SUM(risk='review') FROM files NOT INDEXED WHERE "
                         "removed=0 GROUP BY category ORDER BY SUM(size) DESC,category")) {
        if (std::optional<FileCategory> category = parse<FileCategory>(row[0])) {
            auto number = [](const std::string& text) { return text == "NULL" ? 0 : std::stoll(text); };
            summary.categories.push_back(CategoryUsage{*category, number(row[1]), number(row[2]),
                                                       number(row[3]), number(row[4]), number(row[5])});
        }
    }
    return summary;
}

// The opportunities from the one aggregate statement of the table, in the order the list is sorted.
std::string plainOpportunities(const FileUrl& url) {
    std::vector<CleanupOpportunity> list;
    for (const auto& row : test::rows(
             url,
             "WITH eligible AS (SELECT opportunity,storage,size,allocated,shared FROM files NOT INDEXED "
             "WHERE removed=0 AND opportunity<>'' AND risk<>'protected'), "
             "storage_totals AS (SELECT opportunity,COUNT(*) AS files,SUM(size) AS logical,MAX(allocated) "
             "AS bytes,SUM(shared) AS shared FROM eligible GROUP BY opportunity,storage) "
             "SELECT d.payload,SUM(t.files),COALESCE(SUM(t.logical),0),COALESCE(SUM(t.bytes),0),"
             "COALESCE(MAX(t.bytes),0),SUM(t.shared) FROM storage_totals t JOIN opportunity_descriptors d "
             "ON t.opportunity=d.id GROUP BY t.opportunity")) {
        OpportunityDescriptor descriptor = decodeText<OpportunityDescriptor>(row[0]);
        const std::int64_t files = std::stoll(row[1]);
        if (descriptor.reservesCopy && files <= 1) {
            continue;
        }
        const std::int64_t reserve = descriptor.reservesCopy ? std::stoll(row[4]) : 0;
        list.push_back(CleanupOpportunity{descriptor, files, std::stoll(row[2]),
                                          std::max<std::int64_t>(std::stoll(row[3]) - reserve, 0),
                                          std::stoll(row[5]) > 0});
    }
    std::sort(list.begin(), list.end(), [](const CleanupOpportunity& a, const CleanupOpportunity& b) {
        if ((a.descriptor.priority < 21) != (b.descriptor.priority < 21)) {
            return a.descriptor.priority < 21;
        }
        if (a.allocatedEstimate != b.allocatedEstimate) {
            return a.allocatedEstimate > b.allocatedEstimate;
        }
        return a.descriptor.id < b.descriptor.id;
    });
    std::string text;
    for (const CleanupOpportunity& o : list) {
        text += o.descriptor.id + ":" + std::to_string(o.files) + "/" + std::to_string(o.logicalBytes) + "/" +
                std::to_string(o.allocatedEstimate) + (o.hasSharedStorage ? "/shared" : "") + " ";
    }
    return text;
}

std::string shown(const std::vector<CleanupOpportunity>& list) {
    std::string text;
    for (const CleanupOpportunity& o : list) {
        text += o.descriptor.id + ":" + std::to_string(o.files) + "/" + std::to_string(o.logicalBytes) + "/" +
                std::to_string(o.allocatedEstimate) + (o.hasSharedStorage ? "/shared" : "") + " ";
    }
    return text;
}

void expectPlainSums(const FileUrl& url, const char* state) {
    const IndexSummary expected = plainSummary(url);
    const IndexSummary summary = ScanIndex(url, false).summary();
    EXPECT_EQ(summary.files, expected.files) << state;
    EXPECT_EQ(summary.logical, expected.logical) << state;
    EXPECT_EQ(summary.allocated, expected.allocated) << state;
    EXPECT_EQ(summary.categories, expected.categories) << state;
    EXPECT_EQ(shown(ScanIndex(url, false).opportunities()), plainOpportunities(url)) << state;
}

// Clones on shared storage keys, duplicate groups, protected and removed rows, NULL sizes and keys:
// the sums read in one pass equal the statements of the table, with the opportunities read through
// the table (they are most of the file) and through their index (a small part of it).
TEST(ScanIndexQueryPlans, SummaryAndOpportunitiesEqualThePlainSqlOfTheTable) {
    std::vector<FileRecord> records = awkwardRecords();
    for (int i = 0; i < 3; ++i) {
        FileRecord clone =
            test::cacheRecord("/c/app/clone" + std::to_string(i), "/c/app", 1000 + i, 4096 * (i + 1));
        clone.mayShareContent = true;
        clone.sharedContentID = 77;
        records.push_back(clone);
    }
    for (int i = 0; i < 3; ++i) {
        records.push_back(test::duplicateRecord("/dup3/" + std::to_string(i), "h", 10 * (i + 1)));
    }
    records.push_back(with(test::cacheRecord("/c/app/kept", "/c/app", 55, 4096), FileCategory::caches,
                           RiskLevel::protected_));
    std::vector<FileRecord> sparse = records;
    for (int i = 0; i < 600; ++i) {
        sparse.push_back(makeRecord("/plain/" + std::to_string(i), i, 4096));
    }
    for (const auto* set : {&records, &sparse}) {
        Catalog catalog;
        const FileUrl url = test::writeIndex(catalog.next(), *set);
        const char* shape = set == &records ? "dense" : "sparse";
        SCOPED_TRACE(shape);
        expectPlainSums(url, "as written");
        test::connect(url).exec("UPDATE files SET allocated=NULL WHERE path='/c/app/2';"
                                "UPDATE files SET size=NULL WHERE path='/c/app/3';"
                                "UPDATE files SET storage=NULL WHERE path IN ('/a/bz','/c/app/4','/c/app/5');"
                                "UPDATE files SET category=NULL WHERE path='/a/b0/song.mp3';"
                                "UPDATE files SET category='notACategory' WHERE path='/a/b c/notes.txt';"
                                "DELETE FROM opportunity_descriptors WHERE id=(SELECT opportunity FROM files "
                                "WHERE path='/c/other/1')");
        expectPlainSums(url, "with NULL values, unknown texts and a missing descriptor");
        ScanIndex::modifying(url).remove({"/c/app/clone1", "/dup3/0", "/dup/1.bin", "/a/b"});
        expectPlainSums(url, "after a removal");
        // A row whose storage key is another row's identity: the two share one unit.
        test::connect(url).exec("UPDATE files SET storage=(SELECT identity FROM files WHERE path='/c/app/0') "
                                "WHERE path='/c/app/clone2'");
        expectPlainSums(url, "with a key that is an identity");
        test::connect(url).exec("UPDATE files SET size=-5 WHERE path='/c/app/0'");
        expectPlainSums(url, "with a negative size");
    }
}

// Enough rows for the counts and sums to be read in parts on several connections at once.
// The plans SQLite reports for the page queries of the tables below.
constexpr const char* walkBySize = "SEARCH files USING INDEX by_size (size>?)\n"
                                   "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY\n";
constexpr const char* walkByAllocated = "SEARCH files USING INDEX by_allocated (allocated>?)\n";
constexpr const char* pathRange = "SEARCH files USING INDEX sqlite_autoindex_files_1 (path>? AND path<?)\n"
                                  "USE TEMP B-TREE FOR ORDER BY\n";
constexpr const char* pathScan = "SCAN files USING INDEX sqlite_autoindex_files_1\n"
                                 "USE TEMP B-TREE FOR ORDER BY\n";
constexpr const char* tableScan = "SCAN files\nUSE TEMP B-TREE FOR ORDER BY\n";

std::vector<FileRecord> manyRecords() {
    std::vector<FileRecord> records = awkwardRecords();
    const char* folders[] = {"/m/a", "/m/a/.cache", "/m/b c", "/m/b", "/m/caf\xc3\xa9", "/n"};
    for (int i = 0; i < 4200; ++i) {
        const std::string path = std::string(folders[i % 6]) + "/" + std::to_string(i % 97) + "/f" +
                                 std::to_string(i) + (i % 3 == 0 ? ".txt" : ".jpg");
        FileRecord record = i % 5 == 0
                                ? test::cacheRecord(path, std::string("/m/cache") + std::to_string(i % 40),
                                                    i % 700, 4096 * (i % 4))
                                : makeRecord(path, i % 1000, 4096 * (i % 3));
        if (i % 7 == 0) {
            record = with(record, FileCategory::developer, RiskLevel::assisted);
        }
        records.push_back(record);
    }
    // Enough opportunities for their descriptors to be decoded on several threads.
    for (int i = 0; i < 1100; ++i) {
        const std::string folder = "/o/" + std::to_string(i);
        records.push_back(test::cacheRecord(folder + "/blob", folder, 10 + i, 4096));
    }
    return records;
}

TEST(ScanIndexQueryPlans, ALargerFileReadInPartsGivesThePlainResults) {
    Catalog catalog;
    const std::vector<FileRecord> records = manyRecords();
    const std::string opportunity = OpportunityEngine::descriptor(records[records.size() - 5])->id;
    const FileUrl url = test::writeIndex(catalog.next(), records);
    ScanIndex index(url, false);
    std::vector<ResultFilter> list;
    for (bool allocated : {false, true}) {
        for (std::int64_t minimum : {0, 600}) {
            auto add = [&](const std::function<void(ResultFilter&)>& change) {
                ResultFilter filter;
                filter.sortByAllocated = allocated;
                filter.minimumSize = minimum;
                change(filter);
                list.push_back(filter);
            };
            add([](ResultFilter& f) { f.query = "F1"; });
            add([](ResultFilter& f) { f.hideHidden = true; });
            add([](ResultFilter& f) { f.location = "/m/b"; });
            add([](ResultFilter& f) { f.location = "/"; });
            add([](ResultFilter& f) {
                f.location = "/m";
                f.hideHidden = true;
            });
            add([](ResultFilter& f) { f.duplicatesOnly = true; });
            add([](ResultFilter& f) {
                f.category = FileCategory::developer;
                f.query = "jpg";
            });
            add([](ResultFilter& f) { f.query = "f12"; });
            add([](ResultFilter& f) { f.location = "/m/b/5"; });
            add([](ResultFilter& f) { f.category = FileCategory::developer; });
            add([](ResultFilter& f) { f.kind = FileKind::image; });
            add([](ResultFilter& f) {
                f.kind = FileKind::document;
                f.hideHidden = true;
            });
            add([](ResultFilter& f) {
                f.minimumSize += 990;
                f.hideHidden = true;
            });
        }
    }
    for (const char* state : {"as written", "after a removal"}) {
        ScanIndex reader(url, false);
        const std::vector<StoredRow> rows = storedRows(url);
        for (const ResultFilter& filter : list) {
            // Short and long pages, near the start and far on: the walk along the order's index and
            // the read of the matching rows alone are both taken, and give the plain rows.
            for (auto [offset, limit] :
                 {std::pair<std::int64_t, std::int64_t>{0, 20}, {0, 1}, {0, 500}, {700, 500}, {3, 2000}}) {
                const Plain plain = plainPage(rows, filter, offset, limit);
                const FilePage page = reader.page(filter, offset, limit, std::nullopt, true);
                EXPECT_EQ(page.total, plain.total) << state << ": " << describe(filter);
                EXPECT_EQ(test::paths(page), plain.paths)
                    << state << ": " << describe(filter) << " from " << offset;
                expectPlainRows(reader, filter, offset, limit, plain, state);
            }
        }
        expectPlainSums(url, state);
        ScanIndex::modifying(url).remove({"/m/b/1/f1.jpg", "/m/a/0/f0.txt", records[40].url.path()});
    }
}

// A location holding more paths than are read on one connection: its range of the path key is split
// into parts read at once, each counting its rows as it finds them, for the first page and for later
// ones, also once a matching row is removed.
TEST(ScanIndexQueryPlans, AWideLocationIsReadInPartsWithItsCount) {
    Catalog catalog;
    std::vector<FileRecord> records = awkwardRecords();
    for (int i = 0; i < 9000; ++i) {
        const std::string folder =
            std::string(i % 4 == 0 ? "/big/.hidden/" : "/big/") + std::to_string(i % 50);
        FileRecord record = makeRecord(folder + "/f" + std::to_string(i) + (i % 9 == 0 ? ".RARE" : ".dat"),
                                       (i * 37) % 500, 4096 * (i % 3));
        if (i % 200 == 0) {
            record.duplicateGroup = "g" + std::to_string(i / 400);
        }
        records.push_back(record);
    }
    records.push_back(makeRecord("/big", 10, 4096));
    records.push_back(makeRecord("/bigger/f1.RARE", 400, 4096));
    const FileUrl url = test::writeIndex(catalog.next(), records);
    std::vector<ResultFilter> list;
    for (bool allocated : {false, true}) {
        for (std::int64_t minimum : {0, 300}) {
            auto add = [&](const std::function<void(ResultFilter&)>& change) {
                ResultFilter filter;
                filter.sortByAllocated = allocated;
                filter.minimumSize = minimum;
                filter.location = "/big";
                change(filter);
                list.push_back(filter);
            };
            add([](ResultFilter& f) { f.query = "rare"; });
            add([](ResultFilter& f) { f.query = "f12"; });
            add([](ResultFilter& f) {
                f.query = "rare";
                f.hideHidden = true;
            });
            add([](ResultFilter& f) { f.duplicatesOnly = true; });
            add([](ResultFilter& f) { f.query = "no such name"; });
            add([](ResultFilter& f) {
                f.location = "/";
                f.query = "1.rare";
            });
        }
    }
    for (const char* state : {"as written", "after a removal"}) {
        ScanIndex reader(url, false);
        const std::vector<StoredRow> rows = storedRows(url);
        for (const ResultFilter& filter : list) {
            for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 20}, {0, 500}, {30, 5}}) {
                const Plain plain = plainPage(rows, filter, offset, limit);
                const FilePage page = reader.page(filter, offset, limit, std::nullopt, true);
                EXPECT_EQ(page.total, plain.total) << state << ": " << describe(filter);
                EXPECT_EQ(test::paths(page), plain.paths)
                    << state << ": " << describe(filter) << " from " << offset;
                const FilePage known = reader.page(filter, offset, limit, plain.total, true);
                EXPECT_EQ(known.total, plain.total) << state << ": " << describe(filter) << " known total";
                EXPECT_EQ(test::paths(known), plain.paths)
                    << state << ": " << describe(filter) << " known total";
                expectPlainRows(reader, filter, offset, limit, plain, state);
            }
        }
        ScanIndex::modifying(url).remove({"/big/9/f9.RARE", "/big/.hidden/0/f0.RARE", "/big/1/f1201.dat"});
    }
}

// The readers in parts open the index by its path again. A file moved into its place afterwards (here
// another index) must not be read in place of the one this connection holds open.
TEST(ScanIndexQueryPlans, AFileMovedIntoTheIndexsPlaceIsNotReadInParts) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), manyRecords());
    const FileUrl other = test::writeIndex(catalog.next(), awkwardRecords());
    ScanIndex reader(url, false);
    ResultFilter text;
    text.query = "F1";
    const IndexSummary summary = reader.summary();
    const std::int64_t total = reader.page(text, 0, 20, std::nullopt, true).total;
    ASSERT_GT(summary.files, 5000);

    std::filesystem::rename(other.path(), url.path());
    const IndexSummary after = reader.summary();
    EXPECT_EQ(after.files, summary.files);
    EXPECT_EQ(after.logical, summary.logical);
    EXPECT_EQ(after.allocated, summary.allocated);
    EXPECT_EQ(reader.page(text, 0, 20, std::nullopt, true).total, total);

    // With the file gone, the connection still reads its own.
    std::filesystem::remove(url.path());
    EXPECT_EQ(reader.summary().files, summary.files);
}

// Each page is read by the plan its number of matching rows makes the cheaper one: an unselective
// filter walks the order's index and stops after the page; a selective one reads only the rows
// that can match, through the index that holds its range (the path key for a location, by_filter
// for category, risk and kind) or the smaller path key for tests on the path, and sorts them. A
// clause that no index holds (the last-access dates, the duplicates) is read from the table.
TEST(ScanIndexQueryPlans, EachPageIsReadByThePlanItsMatchingRowsMakeCheaper) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), manyRecords());
    ScanIndex index(url, false);
    struct Case {
        const char* name;
        std::function<void(ResultFilter&)> change;
        std::int64_t matching;
        const char* plan;
    };
    const Case cases[] = {
        {"no filter", [](ResultFilter&) {}, 5000, walkBySize},
        {"no filter, allocated order", [](ResultFilter& f) { f.sortByAllocated = true; }, 5000,
         walkByAllocated},
        {"a common text", [](ResultFilter& f) { f.query = "f"; }, 4000, walkBySize},
        {"a rare text", [](ResultFilter& f) { f.query = "f123."; }, 1, pathScan},
        {"a rare text, allocated order",
         [](ResultFilter& f) {
             f.query = "f123.";
             f.sortByAllocated = true;
         },
         1, pathScan},
        {"hidden files hidden, most visible", [](ResultFilter& f) { f.hideHidden = true; }, 4000, walkBySize},
        {"a wide location", [](ResultFilter& f) { f.location = "/m"; }, 4000, walkBySize},
        {"one folder", [](ResultFilter& f) { f.location = "/m/b/5"; }, 8, pathRange},
        {"one folder and a text",
         [](ResultFilter& f) {
             f.location = "/m/b/5";
             f.query = "jpg";
         },
         5, pathRange},
        {"a common category", [](ResultFilter& f) { f.category = FileCategory::other; }, 3000, walkBySize},
        {"a rare category", [](ResultFilter& f) { f.category = FileCategory::developer; }, 20,
         "SEARCH files USING INDEX by_filter (category=?)\nUSE TEMP B-TREE FOR ORDER BY\n"},
        {"a rare kind", [](ResultFilter& f) { f.kind = FileKind::code; }, 3,
         "SEARCH files USING INDEX by_filter (ANY(category) AND ANY(risk) AND kind=? AND size>?)\n"
         "USE TEMP B-TREE FOR ORDER BY\n"},
        {"few unused files", [](ResultFilter& f) { f.unusedDays = 365; }, 10, tableScan},
        {"few unused files in a folder",
         [](ResultFilter& f) {
             f.unusedDays = 365;
             f.location = "/m/b";
         },
         10, tableScan},
        {"few duplicates", [](ResultFilter& f) { f.duplicatesOnly = true; }, 2, tableScan},
    };
    for (const Case& c : cases) {
        ResultFilter filter;
        c.change(filter);
        EXPECT_EQ(index.pagePlan(filter, 0, 50, c.matching), c.plan) << c.name;
    }
    // A later page of the same filter reads further along the order's index: a selection that a first
    // page walks may be read whole for a page far on, from the table when most paths pass the test
    // (each would cost a lookup after the path key).
    ResultFilter common;
    common.query = "f";
    EXPECT_EQ(index.pagePlan(common, 0, 20, 4000), walkBySize);
    EXPECT_EQ(index.pagePlan(common, 3900, 20, 4000), tableScan);
    ResultFilter unused;
    unused.unusedDays = 365;
    EXPECT_EQ(index.pagePlan(unused, 0, 20, 5000), walkBySize);
    EXPECT_EQ(index.pagePlan(unused, 0, 20, 100), tableScan);
}

// Rows read before their count take the plan that the matches estimated in a sample make cheaper,
// judged by what each way reads: a walk of the order's index stops at the size minimum; by_filter read
// without a category, or the path key for a test most paths pass, looks up every row that passes
// what the index holds, and loses to the table read in parts.
TEST(ScanIndexQueryPlans, RowsBeforeTheirCountTakeThePlanTheirSampleMakesCheaper) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), manyRecords());
    ScanIndex index(url, false);
    struct Case {
        const char* name;
        std::function<void(ResultFilter&)> change;
        const char* plan;
    };
    const Case cases[] = {
        {"no filter", [](ResultFilter&) {}, walkByAllocated},
        {"hidden files hidden", [](ResultFilter& f) { f.hideHidden = true; }, walkByAllocated},
        {"a size minimum few rows reach",
         [](ResultFilter& f) {
             f.hideHidden = true;
             f.minimumSize = 3 * 4096;
         },
         walkByAllocated},
        {"a size minimum few rows reach, by size",
         [](ResultFilter& f) {
             f.sortByAllocated = false;
             f.minimumSize = 2000;
         },
         walkBySize},
        {"a rare kind, hidden files hidden",
         [](ResultFilter& f) {
             f.kind = FileKind::document;
             f.hideHidden = true;
         },
         tableScan},
        {"a rare text", [](ResultFilter& f) { f.query = "f123."; }, pathScan},
        {"one folder", [](ResultFilter& f) { f.location = "/m/b/5"; }, pathRange},
        {"no duplicates", [](ResultFilter& f) { f.duplicatesOnly = true; }, tableScan},
        {"no unused files", [](ResultFilter& f) { f.unusedDays = 365; }, tableScan},
    };
    for (const Case& c : cases) {
        ResultFilter filter;
        filter.sortByAllocated = true;
        c.change(filter);
        EXPECT_EQ(index.rowsPlan(filter, 0, 50), c.plan) << c.name;
    }
}

} // namespace
} // namespace brivane
