/*
 * Builds small SQLite-backed indexes out of hand-made file records and checks what ScanIndex
 * answers about them: filtered pages, summary, cleanup opportunities, folder totals and removal.
 * Records go through test::writeIndex into a path from a Catalog, and a ScanIndex opened on that
 * path is queried, so the expected figures can be worked out from the record literals in the same
 * test. Tests that need a state the writer does not produce run SQL on the file through a
 * connection of their own. Removals that should succeed go through ScanIndex::modifying, and their
 * results are read back by a separate reader or by plain SQL.
 */
#include "core/index/ScanIndex.h"

#include "core/index/ScanIndexTestSupport.h"
#include "core/rules/CleanupOpportunity.h"
#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <stop_token>
#include <thread>

namespace brivane {
namespace {

using platform::FileUrl;
using test::Catalog;
using test::deniedMessage;
using test::makeRecord;
using test::paths;
using test::value;

constexpr double day = 86'400;

// Takes the record by value and returns the changed copy, so calls can be nested around makeRecord
// and withDates inside an initializer.
FileRecord withKind(FileRecord record, FileCategory category, RiskLevel risk) {
    record.category = category;
    record.risk = risk;
    return record;
}

// Ages are turned into absolute times counted back from now, so a row stays 31 days old whenever
// the test runs. With no access age, lastAccessed is left as the incoming record has it. The
// modification time is cut to whole seconds by the cast.
FileRecord withDates(FileRecord record, std::optional<double> accessedDaysAgo, double modifiedDaysAgo) {
    const double now = Date::now().unixSeconds();
    if (accessedDaysAgo) {
        record.lastAccessed = Date::fromUnixSeconds(now - *accessedDaysAgo * day);
    }
    record.identity.modifiedSeconds = static_cast<std::int64_t>(now - modifiedDaysAgo * day);
    return record;
}

// One small index with a file for every kind of filter; the names are the rows' short names.
struct FilterIndex {
    Catalog catalog;
    std::map<std::string, std::string> pathOf;
    // Maps a full path back to its one-letter row name; names() depends on it to turn a page into
    // a short string.
    std::map<std::string, std::string> nameOf;
    // Opportunity id computed from row G. Row H has the same cache folder, and the opportunity
    // filter is expected to return both.
    std::string cacheOpportunity;
    FileUrl url;

    FilterIndex() {
        // A vector and not a map, because the order matters twice: rows are written in this order,
        // which the allocated-size case uses to break ties, and row G is picked out below by its
        // position.
        const std::vector<std::pair<std::string, FileRecord>> named = {
            {"A", makeRecord("/x/a/Movie.MP4", 5000, 8192)},
            {"B", makeRecord("/x/a/report.pdf", 3000, 4096)},
            {"C", withKind(makeRecord("/x/a/.config/settings.json", 100, 4096), FileCategory::applicationData,
                           RiskLevel::protected_)},
            {"D",
             withKind(makeRecord("/x/a/b/.DS_Store", 50, 4096), FileCategory::other, RiskLevel::assisted)},
            {"E", makeRecord("/x/a/b.c", 700, 12288)},
            {"F", makeRecord("/x/ab/Photo.jpg", 2000, 2048)},
            {"G", test::cacheRecord("/x/ab/cache/blob", "/x/ab/cache", 1500, 16384)},
            {"H", test::cacheRecord("/x/ab/cache/blob2", "/x/ab/cache", 1500, 4096)},
            {"I", test::duplicateRecord("/x/dup/one.bin", "g", 400)},
            {"J", test::duplicateRecord("/x/dup/two.bin", "g", 400)},
            {"K", makeRecord("/x/caf\xc3\xa9/Caf\xc3\xa9.txt", 300, 4096)},
            {"L", withKind(withDates(makeRecord("/x/old/stale.log", 200, 4096), 31, 31),
                           FileCategory::diagnostics, RiskLevel::assisted)},
            {"M", withKind(withDates(makeRecord("/x/old/touched.log", 150, 4096), 31, 1),
                           FileCategory::diagnostics, RiskLevel::assisted)},
            {"N", withKind(withDates(makeRecord("/x/old/never.log", 120, 4096), std::nullopt, 31),
                           FileCategory::diagnostics, RiskLevel::assisted)},
        };
        std::vector<FileRecord> records;
        for (const auto& [name, record] : named) {
            pathOf[name] = record.url.path();
            nameOf[record.url.path()] = name;
            records.push_back(record);
        }
        // Position 6 is row G, counting A as 0. A row inserted before G would shift it, and
        // dereferencing the descriptor needs a row that has an opportunity.
        cacheOpportunity = OpportunityEngine::descriptor(named[6].second)->id;
        url = test::writeIndex(catalog.next(), records);
    }

    // Joins the row names in page order, so one string comparison checks both which rows came back
    // and how they are sorted. A path that is not in the fixture makes at() throw and fails the
    // test.
    std::string names(const FilePage& page) const {
        std::string text;
        for (const std::string& path : paths(page)) {
            text += nameOf.at(path);
        }
        return text;
    }
};

// The expected strings follow from the fixture's sizes. By logical size G and H tie at 1500 and
// come out by path, blob before blob2. By allocated size B, C, D, H, K, L, M and N tie at 4096 and
// keep their insertion order; path order would put C, under /x/a/.config, before B. For the 30-day
// filter L passes with both dates 31 days back, M fails because it was modified yesterday, and N
// fails because it has no access date.
TEST(ScanIndexPage, EveryFilterFieldAloneAndCombined) {
    FilterIndex fixture;
    // Each filter starts from the defaults, so a case differs from the plain listing only in the
    // fields it sets.
    auto filter = [](auto&& change) {
        ResultFilter f;
        change(f);
        return f;
    };
    struct Case {
        const char* name;
        ResultFilter filter;
        const char* expected;
    } cases[] = {
        {"default: logical size, ties by path", {}, "ABFGHEIJKLMNCD"},
        {"allocated size, ties in insertion order", filter([](auto& f) { f.sortByAllocated = true; }),
         "GEABCDHKLMNFIJ"},
        {"risk", filter([](auto& f) { f.risk = RiskLevel::assisted; }), "LMND"},
        {"protected risk", filter([](auto& f) { f.risk = RiskLevel::protected_; }), "C"},
        {"category", filter([](auto& f) { f.category = FileCategory::caches; }), "GH"},
        {"kind", filter([](auto& f) { f.kind = FileKind::document; }), "BK"},
        {"upper-case ASCII text", filter([](auto& f) { f.query = "MOVIE"; }), "A"},
        {"text anywhere in the path", filter([](auto& f) { f.query = "CAF"; }), "K"},
        {"non-ASCII text in its own case", filter([](auto& f) { f.query = "caf\xc3\xa9"; }), "K"},
        {"non-ASCII text in another case", filter([](auto& f) { f.query = "CAF\xc3\x89"; }), ""},
        {"location and below, not its siblings", filter([](auto& f) { f.location = "/x/a"; }), "ABECD"},
        {"location of one file", filter([](auto& f) { f.location = "/x/a/report.pdf"; }), "B"},
        {"location ending in a slash", filter([](auto& f) { f.location = "/x/a/"; }), ""},
        {"location of the root", filter([](auto& f) { f.location = "/"; }), "ABFGHEIJKLMNCD"},
        {"minimum logical size", filter([](auto& f) { f.minimumSize = 1500; }), "ABFGH"},
        {"minimum allocated size", filter([](auto& f) {
             // With sortByAllocated set, the minimum applies to the allocated size too. Row A has
             // just 5000 logical bytes but exactly 8192 allocated, so it passes and shows that the
             // bound is inclusive.
             f.minimumSize = 8192;
             f.sortByAllocated = true;
         }),
         "GEA"},
        {"duplicates only", filter([](auto& f) { f.duplicatesOnly = true; }), "IJ"},
        {"opportunity", filter([&](auto& f) { f.opportunityID = fixture.cacheOpportunity; }), "GH"},
        {"unused for 30 days", filter([](auto& f) { f.unusedDays = 30; }), "L"},
        {"hidden files hidden", filter([](auto& f) { f.hideHidden = true; }), "ABFGHEIJKLMN"},
        {"several fields", filter([](auto& f) {
             // All conditions must hold together. Row K meets the others but has 300 bytes and
             // falls under the minimum, which leaves A, B, F and E.
             f.category = FileCategory::other;
             f.risk = RiskLevel::review;
             f.hideHidden = true;
             f.minimumSize = 500;
         }),
         "ABFE"},
        {"location and kind", filter([](auto& f) {
             f.location = "/x/a";
             f.kind = FileKind::code;
         }),
         "E"},
        {"nothing matches", filter([](auto& f) { f.query = "no such name"; }), ""},
    };
    ScanIndex index(fixture.url, false);
    for (const Case& c : cases) {
        // The limit of 100 is above the 14 rows of the fixture, so the page holds every match and
        // its order can be compared in full.
        FilePage page = index.page(c.filter, 0, 100, std::nullopt, false);
        EXPECT_EQ(fixture.names(page), c.expected) << c.name;
        // Each row name is one character, so the length of the expected string is also the
        // expected total.
        EXPECT_EQ(page.total, static_cast<std::int64_t>(std::string_view(c.expected).size())) << c.name;
    }
}

TEST(ScanIndexPage, OffsetLimitAndKnownTotal) {
    FilterIndex fixture;
    ScanIndex index(fixture.url, false);
    // Covers the edges of the range. Offset 12 with limit 5 gets the last two of 14 rows. A
    // negative offset acts as 0 without shortening the limit, so -4 and 2 give A and B. A negative
    // limit gives no rows, although SQLite itself reads a negative LIMIT as no limit. A known
    // total is returned as given: 7 comes back even though 14 rows match.
    struct Case {
        std::int64_t offset;
        std::int64_t limit;
        std::optional<std::int64_t> known;
        const char* expected;
        std::int64_t total;
    } cases[] = {
        {0, 3, std::nullopt, "ABF", 14},
        {3, 3, std::nullopt, "GHE", 14},
        {12, 5, std::nullopt, "CD", 14},
        {-4, -1, std::nullopt, "", 14},
        {-4, 2, std::nullopt, "AB", 14},
        {0, 0, std::nullopt, "", 14},
        {0, 2, 7, "AB", 7},
    };
    for (const Case& c : cases) {
        FilePage page = index.page(ResultFilter{}, c.offset, c.limit, c.known, true);
        EXPECT_EQ(fixture.names(page), c.expected) << c.offset << "/" << c.limit;
        EXPECT_EQ(page.total, c.total) << c.offset << "/" << c.limit;
    }
}

TEST(ScanIndexPage, LastAccessFilterNeedsTheDateColumns) {
    Catalog catalog;
    catalog.tree.folder("catalog");
    const FileUrl url = catalog.next();
    {
        // The table is made by hand so that it lacks the date columns. The inner scope closes this
        // connection before ScanIndex opens the file.
        Database db = Database::open(url.path(), Database::readWrite | Database::create);
        db.exec(
            "PRAGMA application_id=1112692306; CREATE TABLE files(path TEXT PRIMARY KEY,size INTEGER,"
            "allocated INTEGER,category TEXT,risk TEXT,kind TEXT,duplicate TEXT,payload BLOB,removed INTEGER,"
            "opportunity TEXT)");
    }
    ScanIndex index(url, false);
    ResultFilter unused;
    unused.unusedDays = 1;
    // All three ways to read with a filter must refuse with the same message, so that a page, its
    // rows and its count do not disagree about an index without dates.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { index.page(unused, 0, 10, std::nullopt, false); },
             [&] { index.rows(unused, 0, 10, std::nullopt, false); },
             [&] { index.count(unused, false); },
         }) {
        EXPECT_EQ(deniedMessage(read), "Scan again to filter last-access dates.");
    }
    // The same index still answers when no last-access filter is set; the missing columns matter
    // only to that filter.
    EXPECT_EQ(index.page(ResultFilter{}, 0, 10, std::nullopt, false).total, 0);
    EXPECT_TRUE(index.rows(ResultFilter{}, 0, 10, std::nullopt, false).files.empty());
}

TEST(ScanIndexPage, CancellationStopsTheQueryWithTheCancellationError) {
    FilterIndex fixture;

    std::stop_source early;
    early.request_stop();
    // The stop is requested before the index exists, so the calls below differ only in whether
    // they accept cancellation, which is the last argument of page().
    ScanIndex cancelledFirst(fixture.url, false, early.get_token());
    EXPECT_THROW(cancelledFirst.page(ResultFilter{}, 0, 10, std::nullopt, true), platform::CancellationError);
    EXPECT_EQ(cancelledFirst.page(ResultFilter{}, 0, 10, std::nullopt, false).total, 14)
        << "an uncancellable page ignores the stop and no progress handler is left behind";
    EXPECT_THROW(cancelledFirst.remove({"/x"}), platform::CancellationError)
        << "a failing call of a cancelled caller reports the cancellation";

    // A writer holds the file until the stop is requested, so the page cannot end before it: it is
    // either refused at its start or interrupted while it runs.
    Catalog catalog;
    std::vector<FileRecord> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back(makeRecord("/many/" + std::to_string(i)));
    }
    const FileUrl url = test::writeIndex(catalog.next(), many);
    std::stop_source stop;
    // Opened before the writer takes its lock, so that the lock meets the page query and not the
    // opening of the index.
    ScanIndex index(url, false, stop.get_token());
    Database writer = test::connect(url);
    writer.exec("BEGIN EXCLUSIVE");
    // The async policy puts the query on its own thread. A deferred task would not start until
    // get(), after the writer has committed, and would never meet the lock.
    auto page = std::async(std::launch::async, [&] {
        ResultFilter slow;
        // No path under /many contains an x, so the query cannot fill its page early and has to
        // look at all 2000 rows.
        slow.query = "x";
        return index.page(slow, 0, 10, std::nullopt, true);
    });
    // The stop has to come before the COMMIT. In the other order the query could finish in between
    // and return a page instead of throwing.
    stop.request_stop();
    writer.exec("COMMIT");
    EXPECT_THROW(page.get(), platform::CancellationError);
}

TEST(ScanIndexSummary, CountsLiveRowsAndSharedStorageOnce) {
    Catalog catalog;
    // An index without rows must give zeros and an empty category list.
    IndexSummary empty = ScanIndex(test::writeIndex(catalog.next(), {}), false).summary();
    EXPECT_EQ(empty.logical, 0);
    EXPECT_EQ(empty.allocated, 0);
    EXPECT_TRUE(empty.categories.empty());
    EXPECT_EQ(empty.files, 0);

    FileRecord clone1 = test::cacheRecord("/c/app/1", "/c/app", 1000, 4096);
    FileRecord clone2 = test::cacheRecord("/c/app/2", "/c/app", 2000, 8192);
    // The same sharedContentID together with mayShareContent makes the two files one storage unit,
    // although their allocated sizes differ.
    for (FileRecord* clone : {&clone1, &clone2}) {
        clone->mayShareContent = true;
        clone->sharedContentID = 5;
    }
    FileRecord review = makeRecord("/d/doc.pdf", 300, 4096);
    FileRecord assisted =
        withKind(makeRecord("/d/old.log", 50, 4096), FileCategory::other, RiskLevel::assisted);
    FileRecord removed = makeRecord("/d/gone", 7, 4096);
    const FileUrl url = test::writeIndex(catalog.next(), {clone1, clone2, review, assisted, removed});
    ScanIndex::modifying(url).remove({"/d/gone"});

    IndexSummary summary = ScanIndex(url, false).summary();
    EXPECT_EQ(summary.files, 4);
    // 1000 + 2000 + 300 + 50. Logical bytes are added up for both clones, and the 7 bytes of the
    // removed file are left out.
    EXPECT_EQ(summary.logical, 3350);
    EXPECT_EQ(summary.allocated, 8192 + 4096 + 4096)
        << "the two clones count once, with the larger allocation";
    // Sharing is not folded within a category: caches show 12288 allocated, which is 4096 + 8192,
    // while the overall total above counts only 8192 for the same two files.
    EXPECT_EQ(summary.categories, (std::vector<CategoryUsage>{{FileCategory::caches, 2, 3000, 12288, 0, 2},
                                                              {FileCategory::other, 2, 350, 8192, 1, 1}}));
}

// ---- Opportunities ----

std::map<std::string, CleanupOpportunity> byTitle(const std::vector<CleanupOpportunity>& list) {
    // The key is the path of the opportunity's location. If two opportunities had the same
    // location, emplace would keep the first, so the tests compare the list's size separately.
    std::map<std::string, CleanupOpportunity> map;
    for (const CleanupOpportunity& opportunity : list) {
        map.emplace(opportunity.descriptor.location.path(), opportunity);
    }
    return map;
}

TEST(ScanIndexOpportunities, SharedStorageCountsOnceAndOneDuplicateCopyStays) {
    Catalog catalog;
    FileRecord clone1 = test::cacheRecord("/c/app/1", "/c/app", 1000, 100);
    FileRecord clone2 = test::cacheRecord("/c/app/2", "/c/app", 1000, 300);
    FileRecord other = test::cacheRecord("/c/app/3", "/c/app", 10, 50);
    clone1.mayShareContent = true;
    clone1.sharedContentID = 1;
    clone2.mayShareContent = true;
    clone2.sharedContentID = 1;

    const std::vector<FileRecord> records = {
        clone1,
        clone2,
        other,
        test::duplicateRecord("/d/three/a", "three", 10),
        test::duplicateRecord("/d/three/b", "three", 20),
        test::duplicateRecord("/d/three/c", "three", 30),
        test::duplicateRecord("/d/single/a", "single", 40),
        test::duplicateRecord("/d/single/b", "single", 40),
        makeRecord("/p/small.txt", 5, 4096), // no opportunity
    };
    const FileUrl url = test::writeIndex(catalog.next(), records);
    // A protected row tagged with the cache's opportunity, and a removed duplicate copy: neither may
    // count as reclaimable.
    test::connect(url).exec(
        ("INSERT INTO files(path,identity,storage,size,allocated,category,risk,kind,folder,"
         "duplicate,payload,opportunity) SELECT '/c/app/4','7:1','7:1',99,9999,'caches',"
         "'protected','other','/c/app','',payload,opportunity FROM files WHERE path='/c/app/1'"));
    // Leaves /d/single/a as the only copy in its group. With one copy kept there is nothing to
    // reclaim, so the whole group drops out of the list.
    ScanIndex::modifying(url).remove({"/d/single/b"});

    std::vector<CleanupOpportunity> list = ScanIndex(url, false).opportunities();
    ASSERT_EQ(list.size(), 2u) << "the group left with one copy is not listed";
    auto found = byTitle(list);
    const CleanupOpportunity& cache = found.at("/c/app");
    EXPECT_EQ(cache.files, 3);
    EXPECT_EQ(cache.logicalBytes, 2010);
    // The clones count once with the larger allocation, 300, and the separate file adds 50.
    // Logical bytes are not folded: 1000 + 1000 + 10.
    EXPECT_EQ(cache.allocatedEstimate, 350);
    EXPECT_TRUE(cache.hasSharedStorage);
    EXPECT_EQ(cache.descriptor, *OpportunityEngine::descriptor(clone1));
    const CleanupOpportunity& three = found.at("/d/three");
    EXPECT_EQ(three.files, 3);
    EXPECT_EQ(three.logicalBytes, 60);
    EXPECT_EQ(three.allocatedEstimate, 30) << "60 less the largest copy";
    EXPECT_FALSE(three.hasSharedStorage);
    EXPECT_TRUE(three.descriptor.reservesCopy);

    // Two copies on one storage unit reclaim nothing once one copy stays.
    FileRecord first = test::duplicateRecord("/e/1", "same", 64);
    FileRecord second = test::duplicateRecord("/e/2", "same", 64);
    for (FileRecord* copy : {&first, &second}) {
        copy->mayShareContent = true;
        copy->sharedContentID = 3;
    }
    std::vector<CleanupOpportunity> sameUnit =
        ScanIndex(test::writeIndex(catalog.next(), {first, second}), false).opportunities();
    ASSERT_EQ(sameUnit.size(), 1u);
    EXPECT_EQ(sameUnit[0].files, 2);
    // The shared unit counts 64 once, and the kept copy takes 64 off again. The group is still
    // listed, because two copies remain.
    EXPECT_EQ(sameUnit[0].allocatedEstimate, 0);
}

TEST(ScanIndexOpportunities, RegenerableGroupsFirstThenLargestThenById) {
    Catalog catalog;
    // The category and the .zip file in Downloads give this record the installers opportunity
    // checked at the end of the test.
    auto installer = [](const std::string& path, std::int64_t allocated) {
        FileRecord record = makeRecord(path, allocated, allocated);
        record.category = FileCategory::downloads;
        return record;
    };
    const std::vector<FileRecord> records = {
        installer("/h/Downloads/big.zip", 1'000'000),                        // priority 50
        test::cacheRecord("/h/.cache/small/x", "/h/.cache/small", 10, 4096), // priority 10
        test::cacheRecord("/h/.cache/b/x", "/h/.cache/b", 10, 8192),
        test::cacheRecord("/h/.cache/c/x", "/h/.cache/c", 10, 8192),
    };
    // Priority outranks size: the installer has by far the largest allocation and still comes
    // last. Among the caches, the two with 8192 precede the one with 4096.
    std::vector<CleanupOpportunity> list =
        ScanIndex(test::writeIndex(catalog.next(), records), false).opportunities();
    ASSERT_EQ(list.size(), 4u);
    // The two equal caches are ordered by id, and ids need not sort like their paths, so the
    // expected order is taken from the computed ids.
    const std::string b = OpportunityEngine::descriptor(records[2])->id;
    const std::string c = OpportunityEngine::descriptor(records[3])->id;
    EXPECT_EQ(list[0].descriptor.id, std::min(b, c));
    EXPECT_EQ(list[1].descriptor.id, std::max(b, c));
    EXPECT_EQ(list[2].descriptor.location.path(), "/h/.cache/small");
    EXPECT_EQ(list[3].descriptor.titleKey, "opportunity.installers");
    EXPECT_EQ(list[3].allocatedEstimate, 1'000'000);
}

TEST(ScanIndexOpportunities, IndexWithoutOpportunityColumnHasNone) {
    Catalog catalog;
    catalog.tree.folder("catalog");
    const FileUrl url = catalog.next();
    {
        Database db = Database::open(url.path(), Database::readWrite | Database::create);
        db.exec("PRAGMA application_id=1112692306; CREATE TABLE files(path TEXT PRIMARY KEY)");
    }
    // A missing opportunity column means an empty list, not an SQL error.
    EXPECT_TRUE(ScanIndex(url, false).opportunities().empty());
}

// ---- Folder totals ----

TEST(ScanIndexFolders, RollUpToRootsOrToTheLevelBelowAFolder) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), {
                                                             makeRecord("/a/direct", 1),
                                                             makeRecord("/a/x/1", 10),
                                                             makeRecord("/a/x/y/z/2", 100),
                                                             makeRecord("/a/b/c/3", 1000),
                                                             makeRecord("/ab/4", 10000),
                                                         });
    ScanIndex index(url, false);
    // Writes each bucket as path=bytes/files and adds an exclamation mark when allocated bytes are
    // not zero. No expected string contains one, so every bucket must report zero there.
    auto summarize = [](const std::vector<FolderUsage>& usages) {
        std::string text;
        for (const FolderUsage& usage : usages) {
            text += usage.url.path() + "=" + std::to_string(usage.logicalBytes) + "/" +
                    std::to_string(usage.files) + (usage.allocatedBytes == 0 ? "" : "!") + " ";
        }
        return text;
    };
    // /a/b lies inside /a, which comes first, so /a takes all four files: 1 + 10 + 100 + 1000 =
    // 1111.
    const std::vector<ScanRoot> nested = {ScanRoot::make(FileUrl::fromPath("/a")),
                                          ScanRoot::make(FileUrl::fromPath("/a/b"))};
    EXPECT_EQ(summarize(index.folders(std::nullopt, nested, 100)), "/a=1111/4 ")
        << "the first root that holds it";
    EXPECT_EQ(summarize(index.folders(std::nullopt, {ScanRoot::make(FileUrl::fromPath("/"))}, 100)),
              "/=11111/5 ");
    EXPECT_EQ(summarize(index.folders(std::nullopt, {}, 100)), "");
    EXPECT_EQ(summarize(index.folders(FileUrl::fromPath("/a"), nested, 100)), "/a/b=1000/1 /a/x=110/2 ")
        << "what lies directly in /a is in no bucket; /ab is not inside /a";
    // The limit applies after sorting by size, so the larger bucket stays.
    EXPECT_EQ(summarize(index.folders(FileUrl::fromPath("/a"), nested, 1)), "/a/b=1000/1 ");
    // The only file here lies directly in the folder, so there is no level below to report.
    EXPECT_EQ(summarize(index.folders(FileUrl::fromPath("/a/x/y/z"), nested, 100)), "");
}

TEST(ScanIndexFolders, TheLargestBucketsEqualSizesByPath) {
    Catalog catalog;
    std::vector<FileRecord> records;
    for (int i = 0; i < 150; ++i) {
        char name[16];
        // Padding to three digits makes path order equal numeric order, which the checks on equal
        // sizes rely on.
        std::snprintf(name, sizeof name, "%03d", i);
        records.push_back(makeRecord("/p/" + std::string(name) + "/f", i < 120 ? 7 : 1000 + i));
    }
    std::vector<FolderUsage> top =
        ScanIndex(test::writeIndex(catalog.next(), records), false).folders(FileUrl::fromPath("/p"), {}, 100);
    // Folders 120 to 149 have 1120 to 1149 bytes and fill the first 30 places, largest first. The
    // other 120 tie at 7 bytes, and the remaining 70 places go to 000 through 069 by path.
    ASSERT_EQ(top.size(), 100u);
    EXPECT_EQ(top[0].url.path(), "/p/149");
    EXPECT_EQ(top[29].url.path(), "/p/120");
    EXPECT_EQ(top[30].url.path(), "/p/000");
    EXPECT_EQ(top[99].url.path(), "/p/069");
}

// ---- Removal ----

TEST(ScanIndexRemove, RemovedFilesLeaveEveryQueryButKeepTheirRows) {
    Catalog catalog;
    const std::vector<FileRecord> records = {
        test::cacheRecord("/c/app/1", "/c/app", 10, 4096),
        test::cacheRecord("/c/app/2", "/c/app", 20, 4096),
        makeRecord("/d/only", 30),
    };
    const FileUrl url = test::writeIndex(catalog.next(), records);
    // A path that is not in the index is passed over without an error and does not stop the others
    // from being removed.
    ScanIndex::modifying(url).remove({"/c/app/1", "/d/only", "/not/indexed"});

    ScanIndex index(url, false);
    EXPECT_EQ(paths(index.page(ResultFilter{}, 0, 10, std::nullopt, false)),
              std::vector<std::string>{"/c/app/2"});
    ResultFilter byAllocated;
    byAllocated.sortByAllocated = true;
    const FilePage allocatedPage = index.page(byAllocated, 0, 10, std::nullopt, false);
    EXPECT_EQ(paths(allocatedPage), std::vector<std::string>{"/c/app/2"});
    EXPECT_EQ(allocatedPage.total, 1) << "counted among the rows not removed";
    EXPECT_EQ(index.summary().files, 1);
    ASSERT_EQ(index.opportunities().size(), 1u);
    EXPECT_EQ(index.opportunities()[0].files, 1);
    EXPECT_EQ(value(url, "SELECT group_concat(path||'='||size) FROM folder_totals"), "/c/app=20")
        << "a folder whose files are all removed has no total";
    EXPECT_EQ(value(url, "SELECT COUNT(*) FROM files"), "3");

    // Emptying the table by hand shows that the next removal computes the totals again from the
    // files; the one row that returns is /c/app.
    test::connect(url).exec("DELETE FROM folder_totals");
    ScanIndex::modifying(url).remove({});
    EXPECT_EQ(value(url, "SELECT COUNT(*) FROM folder_totals"), "1") << "an empty removal still rebuilds";
}

TEST(ScanIndexRemove, WaitsForAReaderInsteadOfFailing) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), {makeRecord("/a/1"), makeRecord("/a/2")});

    // A reader in the middle of a read transaction keeps a shared lock until it ends.
    Database reader = test::connect(url);
    reader.exec("BEGIN");
    // BEGIN alone takes no lock in SQLite. The first step of the SELECT takes the shared lock, and
    // the open transaction holds it.
    Statement read = reader.prepare("SELECT COUNT(*) FROM files");
    ASSERT_TRUE(read.step());

    // Set on success and on failure alike, so the probing loop below also ends when the removal
    // gives up early.
    std::atomic<bool> finished = false;
    auto removal = std::async(std::launch::async, [&] {
        try {
            ScanIndex::modifying(url).remove({"/a/1"});
            finished = true;
            return std::string("removed");
        } catch (const std::exception& error) {
            finished = true;
            return std::string(error.what());
        }
    });
    // The removal announces its wait at COMMIT with a pending lock, which turns new readers away.
    bool pending = false;
    Database probe = test::connect(url);
    while (!pending && !finished) {
        try {
            probe.exec("BEGIN; SELECT COUNT(*) FROM files; COMMIT");
        } catch (const DatabaseError& error) {
            pending = error.code() == SQLITE_BUSY;
            // BEGIN succeeded before the SELECT was refused, so the transaction is still open;
            // without the rollback the next BEGIN would fail.
            probe.exec("ROLLBACK");
        }
        std::this_thread::yield();
    }
    // The statement is finalized first, because a read still in progress would keep the shared
    // lock past the COMMIT and the removal would go on waiting.
    read.finalize();
    reader.exec("COMMIT");
    EXPECT_EQ(removal.get(), "removed");
    // Proves that the removal really met the reader's lock and did not simply run without
    // hindrance.
    EXPECT_TRUE(pending);
    EXPECT_EQ(value(url, "SELECT path FROM files WHERE removed=1"), "/a/1");
}

} // namespace
} // namespace brivane
