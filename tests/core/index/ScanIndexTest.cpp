/*
 * Checks the scan index against real SQLite files in temporary catalog folders. A typical test
 * writes records through a ScanIndex, calls finish to commit them and bring the folder totals up
 * to date, then reads the file back over a separate connection or a second, read-only ScanIndex.
 * Much of the write path is checked by comparison: figures, statistics and indexes that the writer
 * gathers itself must equal what SQL computes from the finished table, and batched inserts must
 * equal single ones. The order matters throughout, since rows that were neither flushed nor
 * finished are gone once the index is released.
 */
#include "core/index/ScanIndex.h"

#include "core/index/ScanIndexTestSupport.h"
#include "core/rules/CleanupOpportunity.h"
#include "platform/SystemError.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace brivane {
namespace {

using platform::FileUrl;
using test::Catalog;
using test::deniedMessage;
using test::makeRecord;
using test::rows;
using test::value;

// Both texts are compared word for word with the exception message. The first is expected when the
// path itself is refused (a link, a second hard link, a foreign owner, an item already there), the
// second when the file opens as SQLite but carries the wrong application id.
constexpr const char* unsafeLocation = "Unsafe analysis catalog location.";
constexpr const char* unrecognized = "Unrecognized analysis catalog. Scan again.";

// Returns the permission bits together with set-user-id, set-group-id and sticky, so an unexpected
// special bit fails a comparison with 0600 or 0700 too. The status starts zeroed, so a failed stat
// reports itself and then yields 0. A symbolic link is followed to its target.
mode_t permissions(const std::string& path) {
    struct ::stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Reads the raw bytes without newline translation, which the header and before-and-after
// comparisons need. A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The output of the sqlite3 command-line tool run on `path` with `sql` on its standard input.
std::string sqliteShell(test::TempTree& tree, const std::string& path, const std::string& sql) {
    const std::string script = tree.file("shell.sql", sql);
    // Both paths stand between single quotes for the shell, so neither may contain a single quote
    // itself. Standard error is merged into the output, which puts the tool's own complaint into
    // the failed comparison.
    std::string command = "sqlite3 -batch -noheader '" + path + "' < '" + script + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string output;
    char buffer[512];
    // fread returns 0 at end of file as well as on an error, and either ends the loop. A failure
    // of the tool itself shows up afterwards in the exit status from pclose.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    int status = ::pclose(pipe);
    return status == 0 ? output : "sqlite3 failed: " + output;
}

// A plain SQLite file with the given application id and a `files` table.
void writeForeignDatabase(const FileUrl& url, int applicationID) {
    // The file gets a table named files, like a real index, so a refusal has to come from the
    // application id and not from a missing table.
    Database db = Database::open(url.path(), Database::readWrite | Database::create);
    db.exec("CREATE TABLE files(path TEXT)");
    db.exec(("PRAGMA application_id=" + std::to_string(applicationID)).c_str());
}

// ---- File and opening ----

TEST(ScanIndexFile, NewFileCarriesMarkerTablesAndIndexesOwnerOnly) {
    Catalog catalog;
    // Nothing here creates the nested folder, so opening for writing has to make it, and with
    // owner-only access.
    const FileUrl url = catalog.folder.appending("nested").appending("index.sqlite3");
    {
        ScanIndex index(url, true);
        index.insert(makeRecord("/home/u/a.txt"));
        index.finish();
    }
    EXPECT_EQ(permissions(catalog.folder.path()), 0700u);
    EXPECT_EQ(permissions(url.deletingLastPathComponent().path()), 0700u);
    EXPECT_EQ(permissions(url.path()), 0600u);
    EXPECT_EQ(readFile(url.path()).substr(68, 4), "BRVR");

    // The stock command-line tool reads the file independently of the program's own database code.
    // The NOT LIKE filter leaves out SQLite's internal tables, such as the one for statistics, so
    // the list holds just the program's own tables and indexes.
    const std::string shown =
        sqliteShell(catalog.tree, url.path(),
                    "PRAGMA application_id;\n"
                    "PRAGMA journal_mode;\n"
                    "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
                    "ORDER BY type, name;\n"
                    "SELECT group_concat(name) FROM pragma_table_info('files');\n");
    EXPECT_EQ(shown,
              "1112692306\n"
              "delete\n"
              "index|by_allocated\n"
              "index|by_filter\n"
              "index|by_opportunity_allocated\n"
              "index|by_size\n"
              "index|removed_rows\n"
              "table|directories\n"
              "table|files\n"
              "table|folder_totals\n"
              "table|opportunity_descriptors\n"
              "path,identity,storage,size,allocated,category,risk,kind,folder,duplicate,payload,removed,"
              "opportunity,shared,accessed,modified\n");
}

TEST(ScanIndexFile, RefusesWhatIsNotTheProgramsOwnIndex) {
    Catalog catalog;
    const FileUrl index = test::writeIndex(catalog.next(), {makeRecord("/a/b")});
    test::TempTree& tree = catalog.tree;

    // An item already at the path of a new index stays as it was.
    const std::string before = readFile(index.path());
    // Passing true asks for a new index, so a valid index at that path is refused as well. The
    // bytes are compared afterwards because a check made only after opening could already have
    // altered the file.
    EXPECT_EQ(deniedMessage([&] { ScanIndex(index, true); }), unsafeLocation);
    EXPECT_EQ(readFile(index.path()), before);

    const FileUrl link = catalog.folder.appending("link.sqlite3");
    tree.symlink("catalog/link.sqlite3", index.path());
    const FileUrl hardLinked = test::writeIndex(catalog.next(), {});
    // The case below opens the first name, not the new one. It is the file's link count of two
    // that must lead to the refusal, whichever name is used.
    tree.hardlink("catalog/second-link.sqlite3", "catalog/" + hardLinked.lastPathComponent());
    // Only root can give a file to another owner; a normal user's run leaves that case out.
    const bool root = test::runningAsRoot();
    const FileUrl foreignOwner = test::writeIndex(catalog.next(), {});
    if (root) {
        // If the ownership change failed, the file would still belong to the current user and the
        // case would test nothing, so the test stops here.
        ASSERT_EQ(::chown(foreignOwner.path().c_str(), 65534, 65534), 0);
    }
    const FileUrl noMarker = catalog.folder.appending("plain.sqlite3");
    // Zero is also what SQLite reports for a database whose application id was never set, so this
    // stands for an ordinary foreign file.
    writeForeignDatabase(noMarker, 0);
    const FileUrl otherMarker = catalog.folder.appending("other.sqlite3");
    writeForeignDatabase(otherMarker, 7);

    struct Case {
        const char* name;
        FileUrl url;
        std::string message;
    } cases[] = {
        {"symbolic link", link, unsafeLocation},
        {"second hard link", hardLinked, unsafeLocation},
        {"another owner", foreignOwner, unsafeLocation},
        {"no application id", noMarker, unrecognized},
        {"another application id", otherMarker, unrecognized},
        {"missing file", catalog.next(), "unable to open database file"},
    };
    for (const Case& c : cases) {
        // Without root the file kept its owner and is a valid index, so it would open and the
        // expected refusal would not come.
        if (!root && c.url == foreignOwner) {
            continue;
        }
        EXPECT_EQ(deniedMessage([&] { ScanIndex(c.url, false); }), c.message) << c.name;
        // The modifying entry point has to apply the same checks with the same messages as a
        // read-only open, so each case runs through both.
        EXPECT_EQ(deniedMessage([&] { ScanIndex::modifying(c.url); }), c.message) << c.name << ", modifying";
    }
    // The control case: the index whose re-creation was refused above still opens and answers, so
    // the refusals do not come from the catalog folder or from the way the files are written.
    EXPECT_EQ(deniedMessage([&] { ScanIndex(index, false).summary(); }), "no error");
}

// Covers the folder part of the path, where the previous test covers the file itself. The path
// with two dots names the same real folder as the plain one and is refused for its form alone.
TEST(ScanIndexFile, CatalogFolderMustBeReachedWithoutLinks) {
    test::TempTree tree;
    tree.folder("real");
    tree.symlink("linked", tree.path("real"));
    EXPECT_EQ(deniedMessage([&] { ScanIndex(tree.url("linked/a.sqlite3"), true); }),
              "Symbolic links are excluded.");
    EXPECT_EQ(deniedMessage([&] { ScanIndex(tree.url("real/../real/a.sqlite3"), true); }),
              "Noncanonical path.");
    // A missing folder is expected as a std::system_error, so that the error number can be
    // checked. FAIL ends the test if the open succeeds, and an exception of another type escapes
    // the handler and fails it too.
    try {
        ScanIndex(tree.url("missing/a.sqlite3"), false);
        FAIL() << "opened";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(ScanIndexFile, ReleaseKeepsOnlyCommittedRows) {
    Catalog catalog;
    const FileUrl unflushed = catalog.next();
    {
        // The inner block releases the index with neither flush nor finish, so the row and the
        // directory are still uncommitted. The counts below come out as 0 instead of raising an
        // error because the tables themselves were committed when the index was created.
        ScanIndex index(unflushed, true);
        index.visitDirectory(test::fileIdentity(0, 0));
        index.insert(makeRecord("/a/1"));
    }
    EXPECT_EQ(value(unflushed, "SELECT COUNT(*) FROM files"), "0");
    EXPECT_EQ(value(unflushed, "SELECT COUNT(*) FROM directories"), "0");

    const FileUrl flushed = catalog.next();
    {
        ScanIndex index(flushed, true);
        index.insert(makeRecord("/a/1"));
        index.insert(makeRecord("/a/2"));
        index.flush();
        // Inserted after the flush, so it belongs to a new uncommitted batch: releasing the index
        // drops this row but leaves the two flushed ones.
        index.insert(makeRecord("/a/3"));
    }
    EXPECT_EQ(value(flushed, "SELECT group_concat(path) FROM files"), "/a/1,/a/2");
}

// ---- Write path ----

TEST(ScanIndexWrite, StoresQueryColumnsBesideTheCompressedRecord) {
    Catalog catalog;
    FileRecord plain = makeRecord("/home/u/Docs/Report.PDF", 1234, 8192);
    plain.identity.modifiedSeconds = 12;
    // The modified column is expected as 12.0, so it holds whole seconds only. The access time of
    // the second record, by contrast, keeps its half second.
    plain.identity.modifiedNanos = 700'000'000;
    FileRecord full = test::cacheRecord("/home/u/.cache/app/blob.bin", "/home/u/.cache/app", 10, 4096);
    full.duplicateGroup = "group-1";
    full.mayShareContent = true;
    // Shared content changes the storage key: it ends in this content id instead of equalling the
    // file's own identity key. Clones of one file thereby get one key, and their allocation can be
    // counted once.
    full.sharedContentID = 99;
    full.lastAccessed = Date::fromUnixSeconds(1'600'000'000.5);
    const FileUrl url = test::writeIndex(catalog.next(), {plain, full});

    // Only the first four payload bytes are compared, the prefix of a compressed record, because
    // the rest depends on the compressor. typeof(accessed) tells a true SQL null from a text that
    // merely reads NULL, since the helper returns text for both.
    const auto stored =
        rows(url, "SELECT path,identity,storage,size,allocated,category,risk,kind,folder,duplicate,"
                  "hex(substr(payload,1,4)),removed,opportunity,shared,accessed,modified,"
                  "typeof(accessed) FROM files ORDER BY rowid");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], (std::vector<std::string>{"/home/u/Docs/Report.PDF", plain.identity.storageKey(),
                                                   plain.identity.storageKey(), "1234", "8192", "other",
                                                   "review", "document", "/home/u/Docs", "", "42525A01", "0",
                                                   "", "0", "NULL", "12.0", "null"}));
    const std::string descriptor = OpportunityEngine::descriptor(full)->id;
    EXPECT_EQ(stored[1], (std::vector<std::string>{"/home/u/.cache/app/blob.bin", full.identity.storageKey(),
                                                   "apfs:7:99", "10", "4096", "caches", "review", "other",
                                                   "/home/u/.cache/app", "group-1", "42525A01", "0",
                                                   descriptor, "1", "1600000000.5", "1700000000.0", "real"}));
    // The plain record has no opportunity, so a single descriptor is stored, under the id that the
    // second file's row refers to. Its payload must decode to the same descriptor that the engine
    // derives from the record.
    EXPECT_EQ(value(url, "SELECT id FROM opportunity_descriptors"), descriptor);
    EXPECT_EQ(decodeText<OpportunityDescriptor>(value(url, "SELECT payload FROM opportunity_descriptors")),
              *OpportunityEngine::descriptor(full));
}

TEST(ScanIndexWrite, EachPathInodeAndDirectoryIsStoredOnce) {
    Catalog catalog;
    ScanIndex index(catalog.next(), true);
    FileRecord first = test::cacheRecord("/c/app/one", "/c/app");
    FileRecord hardLink = test::cacheRecord("/c/other/one-link", "/c/other");
    // The hard link differs in path and cache folder, so only the shared identity can get it
    // refused. Had it been accepted, its other folder would have brought a second descriptor
    // along.
    hardLink.identity = first.identity;
    EXPECT_TRUE(index.insert(first));
    EXPECT_FALSE(index.insert(first)) << "same path";
    EXPECT_FALSE(index.insert(hardLink)) << "same device and inode";

    FileIdentity directory = test::fileIdentity(0, 0);
    EXPECT_TRUE(index.visitDirectory(directory));
    EXPECT_FALSE(index.visitDirectory(directory));
    index.finish();
    EXPECT_EQ(value(index.url(), "SELECT COUNT(*) FROM files"), "1");
    EXPECT_EQ(value(index.url(), "SELECT COUNT(*) FROM opportunity_descriptors"), "1")
        << "the ignored hard link stores no descriptor of its own";
}

// appendRecordJson writes a record's JSON by a route of its own, and its text must match the
// general encoder byte for byte. The records gather the awkward input: quotes, backslashes,
// control characters, bytes that are not valid UTF-8, negative ids, whole and fractional dates,
// and absent optional fields.
TEST(ScanIndexWrite, RecordJsonIsTheRecordsOwnJsonForm) {
    FileRecord minimal = makeRecord("/a");
    FileRecord full = test::cacheRecord("/h/.cache/x y/caf\xc3\xa9 \"q\"\\.txt", "/h/.cache/x y");
    full.duplicateGroup = "dup\n\x01\xc3\xa9";
    full.contentHash = std::string(64, 'f');
    full.sharedContentID = -5;
    full.mayShareContent = false;
    full.lastAccessed = Date{123456.789012345};
    // The space after \xff also ends the hex escape. A letter b directly behind it would be read
    // as one more hex digit.
    full.explanationKey = "reason.\xff broken";
    FileRecord whole = makeRecord("/b");
    whole.lastAccessed = Date{700'000'000};
    whole.identity.device = -1;
    // The largest unsigned 64-bit value, 2^64 - 1. Writing it through a signed number or a double
    // would change its digits.
    whole.identity.inode = 18'446'744'073'709'551'615ull;
    for (const FileRecord& record : {minimal, full, whole}) {
        std::string json;
        ScanIndex::appendRecordJson(json, record);
        EXPECT_EQ(json, encodeText(record));
    }
}

TEST(ScanIndexWrite, PlainJsonPayloadsReadBackToo) {
    Catalog catalog;
    const FileRecord compressed = makeRecord("/a/compressed", 20);
    const FileRecord plain = makeRecord("/a/plain", 10);
    const FileUrl url = test::writeIndex(catalog.next(), {compressed, plain});
    // The JSON is pasted between single quotes, which works because this record holds none. The
    // cast matters because the payload column otherwise receives text, not a blob.
    test::connect(url).exec(
        ("UPDATE files SET payload=CAST('" + encodeText(plain) + "' AS BLOB) WHERE path='/a/plain'").c_str());

    ScanIndex index(url, false);
    EXPECT_EQ(index.page(ResultFilter{}, 0, 10, std::nullopt, false).files,
              (std::vector<FileRecord>{compressed, plain}));

    // This value keeps the prefix of a compressed record but cuts off what follows, so the reader
    // must choose decompression and report its failure. A null payload after it is an error as
    // well, not an empty record. The same open index serves all three reads, so a failed page must
    // not leave it unusable.
    test::connect(url).exec("UPDATE files SET payload=X'42525A0100' WHERE path='/a/plain'");
    EXPECT_THROW(index.page(ResultFilter{}, 0, 10, std::nullopt, false), platform::Lz4Error);
    test::connect(url).exec("UPDATE files SET payload=NULL WHERE path='/a/plain'");
    EXPECT_THROW(index.page(ResultFilter{}, 0, 10, std::nullopt, false), BrivaneError);
}

TEST(ScanIndexWrite, FinishRebuildsFolderTotalsOnlyAfterChanges) {
    Catalog catalog;
    ScanIndex index(catalog.next(), true);
    index.insert(makeRecord("/r/a/1", 10));
    index.insert(makeRecord("/r/a/2", 20));
    index.insert(makeRecord("/r/a/sub/3", 300));
    index.insert(makeRecord("/r/4", 4000));
    index.finish();
    const std::string totals = "SELECT group_concat(path||'='||size||'/'||files, ' ') FROM "
                               "(SELECT * FROM folder_totals ORDER BY path)";
    EXPECT_EQ(value(index.url(), totals), "/r=4000/1 /r/a=30/2 /r/a/sub=300/1") << "no roll-up into parents";

    // Another connection changes the sizes behind the writer's back. With no write of its own
    // since the last finish, the index skips the rebuild, and the old totals stay although the
    // table now disagrees with them.
    test::connect(index.url()).exec("UPDATE files SET size=size+1");
    index.finish();
    EXPECT_EQ(value(index.url(), totals), "/r=4000/1 /r/a=30/2 /r/a/sub=300/1") << "nothing changed here";

    // One insert is enough to make finish rebuild the totals, and then from the current table. The
    // earlier outside change therefore appears: 4000 + 1 = 4001, 30 + 2 = 32 for two files, and
    // 300 + 1 = 301. The new file arrived after that change and stays at 5.
    index.insert(makeRecord("/r/b/5", 5));
    index.finish();
    EXPECT_EQ(value(index.url(), totals), "/r=4001/1 /r/a=32/2 /r/a/sub=301/1 /r/b=5/1");
}

TEST(ScanIndexWrite, AFailedRebuildKeepsThePreviousFolderTotals) {
    Catalog catalog;
    ScanIndex index(catalog.next(), true);
    index.insert(makeRecord("/r/a/1", 10));
    index.finish();
    // The trigger lets the old totals be deleted but aborts the first insert of new ones, so the
    // rebuild fails halfway.
    test::connect(index.url())
        .exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON folder_totals BEGIN SELECT RAISE(ABORT,'refused'); END");

    index.insert(makeRecord("/r/b/2", 20));
    EXPECT_EQ(deniedMessage([&] { index.finish(); }), "refused");
    EXPECT_EQ(value(index.url(), "SELECT group_concat(path) FROM folder_totals"), "/r/a")
        << "the emptied table was rolled back with the failed insert";

    test::connect(index.url()).exec("DROP TRIGGER refuse");
    // The failed finish must leave the totals marked as out of date. No row was written in
    // between, so an index that took them for current would skip this rebuild and /r/b would be
    // missing.
    index.finish();
    EXPECT_EQ(
        value(index.url(), "SELECT group_concat(path) FROM (SELECT path FROM folder_totals ORDER BY path)"),
        "/r/a,/r/b");
}

// The writer of a new index keeps its folder totals and summary figures as it inserts; they must be
// exactly what the table itself gives to a reader, through every way in which rows arrive.
std::string summaryText(const IndexSummary& summary) {
    std::string text = std::to_string(summary.files) + " files, " + std::to_string(summary.logical) + " B, " +
                       std::to_string(summary.allocated) + " allocated;";
    for (const CategoryUsage& usage : summary.categories) {
        text += " " + std::string(toString(usage.category)) + "=" + std::to_string(usage.files) + "/" +
                std::to_string(usage.logicalBytes) + "/" + std::to_string(usage.allocatedBytes) + "/" +
                std::to_string(usage.assisted) + "/" + std::to_string(usage.review);
    }
    return text;
}

TEST(ScanIndexWrite, FiguresGatheredWhileWritingAreWhatTheTableGives) {
    Catalog catalog;
    const FileUrl url = catalog.next();
    const char* totalsSQL = "SELECT group_concat(path||'='||size||'/'||files,' ') FROM "
                            "(SELECT * FROM folder_totals ORDER BY path)";
    const char* tableTotalsSQL =
        "SELECT group_concat(folder||'='||s||'/'||n,' ') FROM (SELECT folder,"
        "SUM(size) s,COUNT(*) n FROM files WHERE removed=0 GROUP BY folder ORDER BY folder)";
    ScanIndex index(url, true);
    FileRecord first = makeRecord("/h/a/1.txt", 10, 4096);
    index.insert(first);
    FileRecord link = makeRecord("/h/b/link-to-1.txt", 10, 4096);
    link.identity = first.identity; // a second name of the same file adds no row
    index.insert(link);
    index.insert(first); // the same path again
    // Two clones that share one storage unit count it once, with the larger allocation.
    FileRecord clone = makeRecord("/h/a/clone-1", 300, 8192);
    clone.mayShareContent = true;
    clone.sharedContentID = 77;
    FileRecord clone2 = makeRecord("/h/a/b/clone-2", 300, 12288);
    clone2.mayShareContent = true;
    clone2.sharedContentID = 77;
    index.insert(clone);
    index.insert(clone2);
    // Commits in the middle of the run: the figures gathered so far must survive a flush and go on
    // growing with the rows that follow.
    index.flush();
    FileRecord assisted = test::cacheRecord("/h/.cache/app/x", "/h/.cache/app", 5, 4096);
    assisted.risk = RiskLevel::assisted;
    index.insert(assisted);
    index.insert(test::duplicateRecord("/h/a/b/dup", "g1", 300));
    FileRecord big = makeRecord("/", 1, 0); // a record at the root: its folder is "/"
    // The record is made under another path and then renamed, so its folder has to be derived from
    // the current url. For /top that is the root itself, not an empty string.
    big.url = FileUrl::fromPath("/top");
    index.insert(big);
    index.finish();

    EXPECT_EQ(summaryText(index.summary()), summaryText(ScanIndex(url, false).summary()));
    // Logical bytes are 10 + 300 + 300 + 5 + 300 + 1 = 916. The allocated total counts the clone
    // pair once at its larger 12288: 4096 + 12288 + 4096 + 300 + 0 = 20780. The category line
    // counts both clones in full, 4096 + 8192 + 12288 = 24576, so the categories add up to more
    // than the total.
    EXPECT_EQ(summaryText(index.summary()),
              "6 files, 916 B, 20780 allocated; other=4/611/24576/0/4 duplicates=1/300/300/0/1 "
              "caches=1/5/4096/1/0");
    // The first comparison catches any drift from the table and the literal one pins the values,
    // so that a mistake common to both queries cannot pass. /h/a holds 10 + 300 = 310 without the
    // 600 of its subfolder.
    EXPECT_EQ(value(url, totalsSQL), value(url, tableTotalsSQL));
    EXPECT_EQ(value(url, totalsSQL), "/=1/1 /h/.cache/app=5/1 /h/a=310/2 /h/a/b=600/2");

    // Rows written after the first finish, and a change made by another connection, are seen too.
    index.insert(makeRecord("/h/c/late", 7));
    // The writer cannot have seen this change while inserting, so its own running figures are one
    // byte short for /h/a. The finish below has to take the totals from the table.
    test::connect(url).exec("UPDATE files SET size=size+1 WHERE path='/h/a/1.txt'");
    index.finish();
    EXPECT_EQ(value(url, totalsSQL), value(url, tableTotalsSQL));
    EXPECT_EQ(summaryText(index.summary()), summaryText(ScanIndex(url, false).summary()));

    // A rewritten row changes its category and risk.
    FileRecord marked = makeRecord("/h/c/late", 7);
    marked.category = FileCategory::duplicates;
    marked.duplicateGroup = "g2";
    // Called before the first update and after the inserts are finished. The updated row moves
    // from one category to another, so figures that were only ever added to would count it in
    // both.
    index.beginMetadataUpdates();
    index.update(marked);
    index.finish();
    EXPECT_EQ(summaryText(index.summary()), summaryText(ScanIndex(url, false).summary()));

    EXPECT_EQ(value(url, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(value(url, "PRAGMA page_size"), "16384");
}

// Many rows per statement must leave the file, the answers and the gathered figures exactly as one
// insert per row does, whatever the rows repeat: within one statement, or of what is stored already.
TEST(ScanIndexWrite, InsertingManyRowsAtOnceEqualsInsertingThemOneByOne) {
    IndexRowEncoder encoder;
    const auto numbered = [](std::string_view prefix, int count) {
        std::vector<FileRecord> records;
        // Every third record is a cache file with an opportunity and the others have none, so
        // descriptors are written between plain rows. Sizes rise with i, which makes each row
        // recognisable in the dumps.
        for (int i = 0; i < count; ++i) {
            records.push_back(i % 3 == 0
                                  ? test::cacheRecord(std::string(prefix) + "/c/" + std::to_string(i),
                                                      std::string(prefix) + "/c", 10 + i, 4096)
                                  : makeRecord(std::string(prefix) + "/f/" + std::to_string(i), 10 + i));
        }
        return records;
    };
    struct Case {
        const char* name;
        std::vector<FileRecord> stored; // inserted one by one first
        std::vector<FileRecord> rows;   // then handed in at once
    };
    std::vector<Case> cases;
    // The 87 rows are spelled as a sum so that a long list breaks into groups of 64, 16 and 4 with
    // 3 rows left over.
    cases.push_back({"every statement shape", {}, numbered("/a", 64 + 16 + 4 + 3)});
    {
        std::vector<FileRecord> rows = numbered("/b", 70);
        rows[40] = rows[5];                    // the same path and identity twice in one statement
        rows[50].identity = rows[45].identity; // a second name of one file
        cases.push_back({"repeats among the rows", {}, rows});
    }
    {
        std::vector<FileRecord> stored = numbered("/c", 3);
        // None of the three clashes below repeats another row of this batch, so they can be found
        // only by looking at what the table already holds.
        std::vector<FileRecord> rows = numbered("/d", 20);
        rows[2] = stored[1];                   // stored already
        rows[7].identity = stored[2].identity; // another name of a stored file
        FileRecord samePath = stored[0];
        samePath.identity = test::fileIdentity(5, 4096); // a stored path with another identity
        rows[9] = samePath;
        cases.push_back({"rows stored already", stored, rows});
    }
    {
        std::vector<FileRecord> rows = numbered("/e", 16);
        FileRecord moved = rows[3];
        moved.url = FileUrl::fromPath("/e/moved");
        // This row is refused for its identity, so its path is not stored. The next one repeats a
        // stored path and identity together. Both must be reported as not added, and the first
        // refusal must not disturb how the second is judged.
        rows[12] = moved;   // the identity of an earlier row, under another path
        rows[13] = rows[3]; // and that earlier row itself again
        cases.push_back({"a path repeated after its identity was met again", {}, rows});
    }
    const char* dumpSQL =
        "SELECT group_concat(line,char(10)) FROM (SELECT rowid||' '||path||' '||identity||' '||"
        "hex(payload)||' '||opportunity AS line FROM files ORDER BY rowid)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Catalog catalog;
        std::vector<FileUrl> urls{catalog.next(), catalog.next()};
        std::vector<std::vector<bool>> added(2);
        std::vector<IndexRow> rows;
        // The rows are encoded once and given to both ways, so a difference between the two files
        // can come only from how they were inserted.
        for (const FileRecord& record : c.rows) {
            rows.push_back(encoder.encode(record));
        }
        // The pointers are taken after the vector of rows is complete. Adding a row later could
        // move the elements and leave the pointers dangling.
        std::vector<const IndexRow*> pointers;
        for (const IndexRow& row : rows) {
            pointers.push_back(&row);
        }
        // Way 0 inserts row by row and collects the returned flags itself. Way 1 hands over the
        // whole list and has insertAll fill in one flag per row, in the same order.
        for (int way = 0; way < 2; ++way) {
            ScanIndex index(urls[way], true);
            for (const FileRecord& record : c.stored) {
                index.insert(record);
            }
            if (way == 0) {
                for (const IndexRow& row : rows) {
                    added[0].push_back(index.insert(row));
                }
            } else {
                index.insertAll(pointers, added[1]);
            }
            index.finish();
            // The writer's own count must leave out the refused rows, as a reader counting the
            // finished table does.
            EXPECT_EQ(index.storedFiles(), ScanIndex(urls[way], false).summary().files);
        }
        EXPECT_EQ(added[0], added[1]);
        // The dump includes row ids, so the two files must agree on which duplicate won, on the
        // order of the rows and on the numbering, not just on the set of paths.
        EXPECT_EQ(value(urls[0], dumpSQL), value(urls[1], dumpSQL));
        for (const char* sql :
             {"SELECT group_concat(id) FROM (SELECT id FROM opportunity_descriptors ORDER BY rowid)",
              "SELECT group_concat(path||'='||size||'/'||files) FROM folder_totals",
              "SELECT group_concat(rowid) FROM (SELECT rowid FROM files INDEXED BY by_size)"}) {
            EXPECT_EQ(value(urls[0], sql), value(urls[1], sql)) << sql;
        }
        EXPECT_EQ(summaryText(ScanIndex(urls[0], false).summary()),
                  summaryText(ScanIndex(urls[1], false).summary()));
        EXPECT_EQ(value(urls[1], "PRAGMA integrity_check"), "ok");
    }
}

TEST(ScanIndexWrite, RecordingManyDirectoriesAtOnceEqualsVisitingThemOneByOne) {
    std::vector<FileIdentity> directories;
    for (int i = 0; i < 64 + 16 + 4 + 2; ++i) {
        // Each call yields a new identity although the arguments repeat. The final count depends
        // on that.
        directories.push_back(test::fileIdentity(0, 0));
    }
    directories[30] = directories[3];  // met twice in one statement
    directories[70] = directories[10]; // met again in a later statement
    std::vector<const FileIdentity*> pointers;
    for (const FileIdentity& identity : directories) {
        pointers.push_back(&identity);
    }
    Catalog catalog;
    const std::vector<FileUrl> urls{catalog.next(), catalog.next()};
    for (int way = 0; way < 2; ++way) {
        ScanIndex index(urls[way], true);
        index.visitDirectory(directories[5]); // stored already
        if (way == 0) {
            for (const FileIdentity& identity : directories) {
                index.visitDirectory(identity);
            }
        } else {
            index.visitDirectories(pointers);
        }
        index.finish();
    }
    const char* dumpSQL = "SELECT group_concat(rowid||'='||identity,' ') FROM (SELECT rowid,identity FROM "
                          "directories ORDER BY rowid)";
    EXPECT_EQ(value(urls[0], dumpSQL), value(urls[1], dumpSQL));
    // Two of the 86 entries repeat earlier ones, which leaves 84. The directory recorded
    // beforehand is itself in the list, so it adds nothing to the count.
    EXPECT_EQ(value(urls[1], "SELECT COUNT(*) FROM directories"), std::to_string(directories.size() - 2));
}

TEST(ScanIndexWrite, FolderTotalsOfManyFoldersAreWhatTheTableGives) {
    // More folders than the totals write in one statement, a folder whose files arrive in two runs,
    // and folder names that sort differently as texts and as numbers.
    Catalog catalog;
    const FileUrl url = catalog.next();
    ScanIndex index(url, true);
    std::int64_t size = 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int folder = 0; folder < 150; ++folder) {
            // The second pass returns only to folders 0, 7, 14 up to 147. Those 22 folders get
            // three more files long after their first three, and the sums of both visits have to
            // end in one row each.
            if (pass == 1 && folder % 7 != 0) {
                continue;
            }
            for (int file = 0; file < 3; ++file) {
                const std::string path = "/h/d" + std::to_string(folder) + "/p" + std::to_string(pass) + "f" +
                                         std::to_string(file);
                ASSERT_TRUE(index.insert(makeRecord(path, size++ * 1000)));
            }
        }
    }
    index.finish();
    EXPECT_EQ(value(url, "SELECT COUNT(*) FROM folder_totals"), "150");
    // Reading the totals by row id checks the order in which they were written, not only their
    // values: it must be the text order of the folders, where d10 comes before d2.
    EXPECT_EQ(value(url, "SELECT group_concat(path||'='||size||'/'||files,' ') FROM "
                         "(SELECT * FROM folder_totals ORDER BY rowid)"),
              value(url, "SELECT group_concat(folder||'='||s||'/'||n,' ') FROM (SELECT folder,SUM(size) s,"
                         "COUNT(*) n FROM files WHERE removed=0 GROUP BY folder ORDER BY folder)"));
    EXPECT_EQ(value(url, "PRAGMA integrity_check"), "ok");
}

TEST(ScanIndexWrite, FolderTotalsOfLongFolderPathsAreWhatTheTableGives) {
    // 3,000 folders of 500-byte paths: the tally keeps its folders' paths over several blocks, and a
    // folder that comes back late has its runs added up across them.
    Catalog catalog;
    const FileUrl url = catalog.next();
    ScanIndex index(url, true);
    IndexRowEncoder encoder;
    // One encoded row serves as a template, which spares encoding thousands of records. Path,
    // identity, storage and size have to be replaced each time, since a repeated path or identity
    // would be refused.
    IndexRow row = encoder.encode(makeRecord("/h/x/0"));
    for (int i = 0; i < 3'001; ++i) {
        // The last row goes back to folder 7, whose first file came 2,993 rows earlier. That
        // folder ends with sizes 8 + 3001 = 3009 in two files, and the folder count stays at 3000.
        const int folder = i == 3'000 ? 7 : i;
        // Adding 10,000 gives each folder number five digits, so the paths are equally long, and
        // the number keeps folders apart that share a letter. The path changes letter from row to
        // row, so the folders do not arrive in sorted order.
        row.path = "/h/" + std::string(490, static_cast<char>('a' + folder % 26)) +
                   std::to_string(folder + 10'000) + "/f" + std::to_string(i);
        row.identity = row.storage = "1:" + std::to_string(i);
        row.size = i + 1;
        ASSERT_TRUE(index.insert(row));
    }
    index.finish();
    EXPECT_EQ(value(url, "SELECT COUNT(*) FROM folder_totals"), "3000");
    EXPECT_EQ(value(url,
                    "SELECT group_concat(path||'='||size||'/'||files,' ') FROM (SELECT * FROM folder_totals "
                    "ORDER BY rowid)"),
              value(url, "SELECT group_concat(folder||'='||s||'/'||n,' ') FROM (SELECT folder,SUM(size) s,"
                         "COUNT(*) n FROM files WHERE removed=0 GROUP BY folder ORDER BY folder)"));
}

TEST(ScanIndexWrite, FolderTotalsOfFilesHandedInInterleavedAreWhatTheTableGives) {
    // Files of three folders in turn: every row starts a run of its folder, more runs than are kept
    // before they are merged.
    Catalog catalog;
    const FileUrl url = catalog.next();
    ScanIndex index(url, true);
    IndexRowEncoder encoder;
    IndexRow row = encoder.encode(makeRecord("/h/x/0"));
    for (int i = 0; i < 70'000; ++i) {
        row.path = "/h/" + std::string(1, static_cast<char>('a' + i % 3)) + "/" + std::to_string(i);
        row.identity = row.storage = "1:" + std::to_string(i);
        row.size = i;
        ASSERT_TRUE(index.insert(row));
        // Commits after every 256 rows, so the runs have to add up across many transactions.
        if (i % 256 == 255) {
            index.flush();
        }
    }
    index.finish();
    // Folder a receives 0, 3, 6 up to 69999: 23334 files whose sizes add up to 3 * (23333 * 23334
    // / 2) = 816678333. The literal values would expose an error that the table query shares.
    EXPECT_EQ(value(url, "SELECT group_concat(path||'='||size||'/'||files,' ') FROM "
                         "(SELECT * FROM folder_totals ORDER BY rowid)"),
              "/h/a=816678333/23334 /h/b=816631667/23333 /h/c=816655000/23333");
    EXPECT_EQ(value(url,
                    "SELECT group_concat(path||'='||size||'/'||files,' ') FROM (SELECT * FROM folder_totals "
                    "ORDER BY rowid)"),
              value(url, "SELECT group_concat(folder||'='||s||'/'||n,' ') FROM (SELECT folder,SUM(size) s,"
                         "COUNT(*) n FROM files WHERE removed=0 GROUP BY folder ORDER BY folder)"));
}

TEST(ScanIndexWrite, StatisticsOfANewIndexAreWhatAnalyzeGathers) {
    // The statistics a scan writes for by_filter from its own figures, against what ANALYZE gathers
    // from the finished file.
    const auto record = [](std::string path, FileCategory category, RiskLevel risk, std::int64_t size) {
        FileRecord result = makeRecord(path, size);
        result.category = category;
        result.risk = risk;
        return result;
    };
    std::vector<FileRecord> mixed;
    // A fixed seed gives repeatable data without a random device. Unsigned arithmetic wraps around
    // by definition, and the shift drops the low bits, which repeat after short cycles in this
    // kind of generator.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const char* extensions[] = {".pdf", ".jpg", ".mp4", ".mp3", ".zip", ".cpp", ".bin"};
    for (int i = 0; i < 3000; ++i) {
        mixed.push_back(record("/h/m/f" + std::to_string(i) + extensions[next(7)],
                               static_cast<FileCategory>(next(4)), static_cast<RiskLevel>(next(3)),
                               static_cast<std::int64_t>(next(400))));
    }
    // Eleven rows of one kind, ten sizes: an average of 2 per size that ANALYZE writes as 1.
    std::vector<FileRecord> nearlyDistinct;
    // The eleventh row takes size 0 again, so that size occurs twice and the sizes 1 to 9 once
    // each.
    for (int i = 0; i < 11; ++i) {
        nearlyDistinct.push_back(makeRecord("/h/n/" + std::to_string(i), i == 10 ? 0 : i));
    }
    // A negative size leaves the figures to SQL: ANALYZE itself reads by_filter.
    std::vector<FileRecord> negative = {makeRecord("/h/a", 5), makeRecord("/h/b", -1)};
    // The case with ties varies one indexed column at a time. Its first two rows agree in
    // category, risk, kind and size; the third differs in size, the fourth in kind, the fifth in
    // risk and the last in category. Each prefix of the index key therefore gets its own number of
    // distinct values.
    struct Case {
        const char* name;
        std::vector<FileRecord> records;
    } cases[] = {
        {"empty", {}},
        {"one row", {makeRecord("/h/one.txt", 3)}},
        {"ties in every column",
         {record("/h/a.txt", FileCategory::caches, RiskLevel::review, 1),
          record("/h/b.txt", FileCategory::caches, RiskLevel::review, 1),
          record("/h/c.txt", FileCategory::caches, RiskLevel::review, 2),
          record("/h/d.jpg", FileCategory::caches, RiskLevel::review, 1),
          record("/h/e.txt", FileCategory::caches, RiskLevel::assisted, 1),
          record("/h/f.txt", FileCategory::other, RiskLevel::review, 1)}},
        {"nearly distinct sizes", nearlyDistinct},
        {"mixed", mixed},
        {"negative size", negative},
    };
    const std::string statisticsSQL = "SELECT tbl||' '||idx||' '||stat FROM sqlite_stat1 ORDER BY tbl, idx";
    for (const Case& c : cases) {
        Catalog catalog;
        const FileUrl url = test::writeIndex(catalog.next(), c.records);
        // The statistics are read before ANALYZE runs, because ANALYZE replaces them in the same
        // table.
        const auto written = rows(url, statisticsSQL);
        test::connect(url).exec("ANALYZE by_filter");
        EXPECT_EQ(written, rows(url, statisticsSQL)) << c.name;
        // An empty table has no statistics row, while any other case must have one. Without this
        // check, a scan that wrote nothing could not be told from one with nothing to write.
        EXPECT_EQ(written.empty(), c.records.empty()) << c.name;
        EXPECT_EQ(value(url, "PRAGMA integrity_check"), "ok") << c.name;
    }
}

TEST(ScanIndexWrite, QueryIndexesOfANewIndexHoldWhatSQLiteBuilds) {
    // The query indexes a scan writes from its own figures, against the same indexes built by SQLite
    // from the finished table: the same schema, an entry for every row, and the same entries in order.
    std::vector<FileRecord> mixed;
    std::uint32_t seed = 777;
    const auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const char* extensions[] = {".pdf", ".jpg", ".mp4", ".zip", ".cpp"};
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "f" + std::to_string(i) + extensions[next(5)];
        // Few sizes and allocations, so that most keys tie and the row id decides.
        const auto size = static_cast<std::int64_t>(next(40));
        const auto allocated = static_cast<std::int64_t>(next(8) * 4096);
        FileRecord record =
            next(3) == 0 ? test::cacheRecord("/h/.cache/app" + std::to_string(next(6)) + "/" + name,
                                             "/h/.cache/app" + std::to_string(next(6)), size, allocated)
                         : makeRecord("/h/m/" + name, size, allocated);
        // Only the plain records get a random category and risk. The cache records keep the values
        // from which their opportunity is derived.
        if (record.category == FileCategory::other) {
            record.category = static_cast<FileCategory>(next(5));
            record.risk = static_cast<RiskLevel>(next(3));
        }
        mixed.push_back(record);
    }
    struct Case {
        const char* name;
        std::vector<FileRecord> records;
    } cases[] = {
        {"empty", {}},
        {"one row with an opportunity", {test::cacheRecord("/h/.cache/a/x", "/h/.cache/a", 7)}},
        {"mixed", mixed},
        // Sizes past 32 bits up to the largest the entries hold, and the largest allocation in blocks.
        {"large figures",
         {makeRecord("/h/l/a", (std::int64_t{1} << 48) - 1, std::int64_t{UINT32_MAX} * 512),
          makeRecord("/h/l/b", (std::int64_t{1} << 32) + 5, (std::int64_t{1} << 32) + 512),
          makeRecord("/h/l/c", (std::int64_t{1} << 32) - 1, 4096), makeRecord("/h/l/d", 3, 0),
          makeRecord("/h/l/e", (std::int64_t{1} << 40) + 1, (std::int64_t{1} << 40) + 4096)}},
        // Figures the entries cannot hold: SQLite builds the indexes of these rows.
        {"figures beyond the entries",
         {makeRecord("/h/o/a", 10, 4096), makeRecord("/h/o/b", std::int64_t{1} << 48, 4096),
          makeRecord("/h/o/c", 700, 700), makeRecord("/h/o/d", 5, std::int64_t{UINT32_MAX} * 512 + 512)}},
    };
    const char* queryIndexes[] = {"by_opportunity_allocated", "by_allocated", "by_size", "by_filter"};
    // Each index walked in its own order, with the row ids.
    const char* entriesSQL[] = {
        "SELECT opportunity,allocated,rowid FROM files INDEXED BY by_opportunity_allocated "
        "WHERE opportunity<>'' AND removed=0 ORDER BY opportunity,allocated DESC,rowid",
        "SELECT allocated,rowid FROM files INDEXED BY by_allocated WHERE removed=0 ORDER BY allocated "
        "DESC,rowid",
        "SELECT size,rowid FROM files INDEXED BY by_size ORDER BY size DESC,rowid",
        "SELECT category,risk,kind,size,rowid FROM files INDEXED BY by_filter "
        "ORDER BY category,risk,kind,size DESC,rowid",
    };
    const std::string schemaSQL = "SELECT type,name,tbl_name,sql FROM sqlite_schema ORDER BY name";
    for (const Case& c : cases) {
        Catalog catalog;
        const FileUrl url = catalog.next();
        ScanIndex index(url, true);
        for (const FileRecord& record : c.records) {
            ASSERT_TRUE(index.insert(record));
        }
        index.finish();
        EXPECT_EQ(value(url, "PRAGMA integrity_check"), "ok") << c.name;
        // The connection that wrote them plans with them at once.
        ResultFilter caches;
        caches.category = FileCategory::caches;
        EXPECT_EQ(index.page(caches, 0, 5, std::nullopt, false).total,
                  std::stoll(value(url, "SELECT COUNT(*) FROM files WHERE category='caches'")))
            << c.name;

        const FileUrl rebuilt = catalog.next();
        // The copy is taken after finish, when the rows are committed. Both files therefore hold
        // the same table with the same row ids, and only the indexes of the copy are built anew.
        ASSERT_TRUE(std::filesystem::copy_file(url.path(), rebuilt.path())) << c.name;
        {
            Database db = test::connect(rebuilt);
            for (const char* name : queryIndexes) {
                const std::string sql =
                    value(rebuilt, std::string("SELECT sql FROM sqlite_schema WHERE name='") + name + "'");
                // The prefix is 13 characters long, and the substr below relies on that: it leaves
                // the index name and everything after it.
                ASSERT_EQ(sql.rfind("CREATE INDEX ", 0), 0u) << c.name << " " << name;
                db.exec((std::string("DROP INDEX ") + name).c_str());
                // SQLite stores the statement without IF NOT EXISTS, so the stored text comes out
                // the same and the two schemas can be compared as they are.
                db.exec(("CREATE INDEX IF NOT EXISTS " + sql.substr(13)).c_str());
            }
        }
        EXPECT_EQ(rows(url, schemaSQL), rows(rebuilt, schemaSQL)) << c.name;
        for (const char* sql : entriesSQL) {
            const auto written = rows(url, sql);
            EXPECT_EQ(written, rows(rebuilt, sql)) << c.name << ": " << sql;
            // The opportunity index leaves out rows without an opportunity, so its length may
            // differ from the number of records. The other three must hold an entry for each row,
            // which also catches entries missing on both sides.
            if (std::string_view(sql).find("opportunity") == std::string_view::npos) {
                EXPECT_EQ(written.size(), c.records.size()) << c.name << ": " << sql;
            }
        }
    }
}

TEST(ScanIndexWrite, ReusedDescriptorsNeverMergeGroups) {
    Catalog catalog;
    const std::string derived = "/h/Library/Developer/Xcode/DerivedData";
    // Gives the records one rule and one explanation, so that their groups can differ only through
    // the path.
    auto xcode = [](const std::string& path) {
        FileRecord record = makeRecord(path);
        record.category = FileCategory::developer;
        record.ruleID = "xcode-derived-review-v1";
        record.explanationKey = "reason.xcode";
        return record;
    };
    // The first file lies directly in DerivedData, so its group is DerivedData itself; the projects
    // walked after it must keep groups of their own.
    const std::vector<FileRecord> records = {
        xcode(derived + "/info.plist"),
        xcode(derived + "/App-abc/Build/x.o"),
        xcode(derived + "/App-abc/Build/y.o"),
        xcode(derived + "/Tool-def/Build/z.o"),
        test::cacheRecord("/h/.cache/app/a", "/h/.cache/app"),
        [] {
            FileRecord model = test::cacheRecord("/h/.cache/app/b", "/h/.cache/app");
            // Same folder and same rule as the record before, with only the category changed. A
            // descriptor reused for the folder alone would wrongly put both files into one group.
            model.category = FileCategory::aiData;
            return model;
        }(),
    };
    const FileUrl url = test::writeIndex(catalog.next(), records);

    const auto stored = rows(url, "SELECT opportunity FROM files ORDER BY rowid");
    ASSERT_EQ(stored.size(), records.size());
    // Each stored id is compared with a descriptor derived afresh from that record alone, so
    // reusing one from an earlier row may save work but must not change the result.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(stored[i][0], OpportunityEngine::descriptor(records[i])->id) << records[i].url.path();
    }
    EXPECT_NE(stored[0][0], stored[1][0]);
    EXPECT_EQ(stored[1][0], stored[2][0]);
    EXPECT_NE(stored[2][0], stored[3][0]);
    EXPECT_NE(stored[4][0], stored[5][0]) << "another title is another group";
    // Six files form five groups: DerivedData itself, App-abc with two files, Tool-def, and the
    // cache folder once for each of its two categories.
    EXPECT_EQ(value(url, "SELECT COUNT(*) FROM opportunity_descriptors"), "5");
}

TEST(ScanIndexWrite, UpdateRewritesTheMetadataOfIndexedRows) {
    Catalog catalog;
    ScanIndex index(catalog.next(), true);
    FileRecord record = makeRecord("/d/copy.bin", 500, 4096);
    index.insert(record);
    index.finish();

    FileRecord duplicate = record;
    duplicate.category = FileCategory::duplicates;
    duplicate.ruleID = "duplicate-review-v1";
    duplicate.duplicateGroup = "g1";
    duplicate.contentHash = std::string(64, 'a');
    duplicate.identity.size = 1; // never rewritten by an update
    index.beginMetadataUpdates();
    index.update(duplicate);
    // Updating a path that is not in the index is silently ignored. It must add neither a row nor
    // a descriptor, as the single results below show.
    index.update(makeRecord("/d/not-indexed"));
    index.finish();

    const std::string descriptor = OpportunityEngine::descriptor(duplicate)->id;
    // The size column keeps 500 although the new record says 1, while category, duplicate group
    // and opportunity follow the update. The record that page returns comes from the rewritten
    // payload and equals the updated one.
    EXPECT_EQ(rows(index.url(), "SELECT category,risk,duplicate,opportunity,size FROM files"),
              (std::vector<std::vector<std::string>>{{"duplicates", "review", "g1", descriptor, "500"}}));
    EXPECT_EQ(value(index.url(), "SELECT id FROM opportunity_descriptors"), descriptor);
    EXPECT_EQ(index.page(ResultFilter{}, 0, 1, std::nullopt, false).files[0], duplicate);
}

TEST(ScanIndexWrite, AReadOnlyIndexRefusesWrites) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), {makeRecord("/a")});
    ScanIndex reader(url, false);
    // Inserting and removing are refused in different ways: the insert is checked for its
    // exception type, the removal for SQLite's own message about a read-only database. The flag
    // read over another connection then shows that the removal left no trace.
    EXPECT_THROW(reader.insert(makeRecord("/b")), BrivaneError);
    EXPECT_EQ(deniedMessage([&] { reader.remove({"/a"}); }), "attempt to write a readonly database");
    EXPECT_EQ(value(url, "SELECT removed FROM files"), "0");
}

} // namespace
} // namespace brivane
