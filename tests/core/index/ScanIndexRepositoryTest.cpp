/*
 * Exercises the index repository and the pruning of a catalog folder against real SQLite files in
 * a temporary tree. The repository tests mostly share one trick: they take a total, delete a row
 * directly through ScanIndex, then ask again. An unchanged answer proves the total was remembered,
 * and a smaller one proves it was counted anew. The folder tests plant lookalikes beside real
 * indexes and compare the directory listing left after clearing or pruning.
 */
#include "core/index/ScanIndex.h"

#include "core/index/ScanIndexTestSupport.h"
#include "platform/Cancellation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace brivane {
namespace {

using platform::FileUrl;
using test::Catalog;
using test::makeRecord;

// Sizes rise with the index, so files(4) gives /f/0 to /f/3 with 100 to 103 bytes. The tests rely
// on this for size filters and for the largest-first order of a page.
std::vector<FileRecord> files(int count, const std::string& folder = "/f") {
    std::vector<FileRecord> records;
    for (int i = 0; i < count; ++i) {
        records.push_back(makeRecord(folder + "/" + std::to_string(i), 100 + i));
    }
    return records;
}

// Removes a path from an index without going through the repository.
void removeBehindItsBack(const FileUrl& url, const std::string& path) {
    // The repository gets no notice of this change, so whatever totals it holds stay as they were.
    // The tests need that staleness to tell a remembered total from a fresh count.
    ScanIndex::modifying(url).remove({path});
}

std::set<std::string> entries(const FileUrl& folder) {
    std::set<std::string> names;
    // Lists direct children only, hidden names included. A symbolic link appears under its own
    // name, whether or not its target exists.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string uuidName(const char* extension = ".sqlite3") {
    return platform::Uuid::random().toString() + extension;
}

// Sets or clears the immutable attribute; false where the file system does not support it.
bool setImmutable(const std::string& path, bool on) {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO. A read-only descriptor is
    // enough for both ioctls.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes and the other
    // attributes are written back as found. A process without the privilege to set the bit also
    // ends up with false.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// ---- Totals ----

TEST(ScanIndexRepository, CountsOncePerFileAndFilterUntilARemoval) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), files(4));
    ScanIndexRepository repository;
    ResultFilter large;
    // Of the sizes 100 to 103, only 102 and 103 pass, which gives the total of 2 below.
    large.minimumSize = 102;

    EXPECT_EQ(repository.page(url, ResultFilter{}, 0, 1, {}).total, 4);
    EXPECT_EQ(repository.page(url, large, 0, 1, {}).total, 2);

    removeBehindItsBack(url, "/f/3");
    // The index now holds /f/2, /f/1 and /f/0 in page order. Offset 1 skips /f/2, so the rows are
    // current while the total is still the remembered 4.
    FilePage later = repository.page(url, ResultFilter{}, 1, 10, {});
    EXPECT_EQ(later.total, 4) << "the total of the first page holds for every later page";
    EXPECT_EQ(test::paths(later), (std::vector<std::string>{"/f/1", "/f/0"}));
    EXPECT_EQ(repository.page(url, large, 0, 1, {}).total, 2);

    // Removing through the repository drops the totals of both filters. The new counts reflect
    // both deletions: 4 - 2 = 2 overall, and only /f/2 still reaches 102 bytes.
    repository.remove(url, {"/f/0"});
    EXPECT_EQ(repository.page(url, ResultFilter{}, 0, 1, {}).total, 2);
    EXPECT_EQ(repository.page(url, large, 0, 1, {}).total, 1);
}

// Rows read without their count are the rows of the page; the count is the page's total and is
// remembered with it, in one memory, until a removal.
TEST(ScanIndexRepository, RowsAndCountAgreeWithThePageAndShareItsTotals) {
    Catalog catalog;
    std::vector<FileRecord> records = files(6);
    records.push_back(test::duplicateRecord("/d/1", "g", 8192));
    records.push_back(test::duplicateRecord("/d/2", "g", 8192));
    records.push_back(test::cacheRecord("/c/app/x", "/c/app", 50, 4096));
    // Nine records in all: six plain files, two duplicates of one group and one cache file.
    const FileUrl url = test::writeIndex(catalog.next(), records);

    std::vector<ResultFilter> filters(6);
    filters[1].minimumSize = 103;
    filters[2].duplicatesOnly = true;
    filters[3].location = "/f";
    filters[3].sortByAllocated = true;
    filters[4].query = "APP";
    filters[5].location = "/nowhere";
    for (const ResultFilter& filter : filters) {
        SCOPED_TRACE(filter.location.value_or("") + "|" + filter.query + "|" +
                     std::to_string(filter.minimumSize));
        // The reference comes straight from ScanIndex, bypassing the repository. Its limit of 1000
        // exceeds the nine records, so it holds every match and each window below can be cut out
        // of it.
        const FilePage expected = ScanIndex(url, false).page(filter, 0, 1000, std::nullopt, false);
        // The windows cover a first page, a middle page, an empty page and one running past the
        // end. Without a filter, offset 7 and limit 5 give end = min(9, 12) = 9, so two rows are
        // wanted; with fewer than eight matches the loop adds none.
        for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 3}, {2, 2}, {0, 0}, {7, 5}}) {
            // A new repository for each window ensures that no total remembered from an earlier
            // window reaches the first rows call.
            ScanIndexRepository fresh;
            const ScanIndexRepository::RowPage rows = fresh.rows(url, filter, offset, limit);
            const std::size_t end =
                std::min<std::size_t>(expected.files.size(), static_cast<std::size_t>(offset + limit));
            std::vector<std::string> wanted;
            for (std::size_t i = static_cast<std::size_t>(offset); i < end; ++i) {
                wanted.push_back(expected.files[i].url.path());
            }
            EXPECT_EQ(test::paths(FilePage{rows.files, 0}), wanted) << "from " << offset;
            // The total is optional here because rows may return without having counted. Only
            // after count has run must it be present.
            if (rows.total) {
                EXPECT_EQ(*rows.total, expected.total) << "a total given with the rows is the count";
            }
            EXPECT_EQ(fresh.count(url, filter), expected.total);
            EXPECT_EQ(fresh.rows(url, filter, offset, limit).total, expected.total)
                << "the count is known to the next rows";
        }
    }

    ScanIndexRepository repository;
    ASSERT_EQ(repository.count(url, ResultFilter{}), 9);
    removeBehindItsBack(url, "/f/0");
    EXPECT_EQ(repository.count(url, ResultFilter{}), 9) << "remembered";
    EXPECT_EQ(repository.page(url, ResultFilter{}, 0, 1).total, 9) << "one memory for pages and counts";
    EXPECT_EQ(repository.rows(url, ResultFilter{}, 0, 20).files.size(), 8u) << "rows are read afresh";

    repository.remove(url, {"/f/1"});
    // Either no total or the new one is acceptable, so the check only rules out the old 9. The
    // count that follows must be 9 - 2 = 7.
    EXPECT_NE(repository.rows(url, ResultFilter{}, 0, 1).total, std::optional<std::int64_t>(9))
        << "a removal forgets the count";
    EXPECT_EQ(repository.count(url, ResultFilter{}), 7);
    EXPECT_EQ(repository.page(url, ResultFilter{}, 0, 1).total, 7);

    std::stop_source stop;
    // The stop is requested before the calls, so both must notice it themselves and throw rather
    // than return a result.
    stop.request_stop();
    ScanIndexRepository cancelled;
    EXPECT_THROW(cancelled.count(url, ResultFilter{}, stop.get_token()), platform::CancellationError);
    EXPECT_THROW(cancelled.rows(url, ResultFilter{}, 0, 1, stop.get_token()), platform::CancellationError);
    // The index held seven rows during the cancelled calls and holds six now. A total kept from
    // those calls would show up as 7.
    removeBehindItsBack(url, "/f/2");
    EXPECT_EQ(cancelled.count(url, ResultFilter{}), 6) << "a cancelled count remembers nothing";
}

TEST(ScanIndexRepository, TotalsCacheIsEmptiedWhenFull) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), files(3));
    ScanIndexRepository repository;
    // The minimum sizes run from -1 downwards, below every file size. Each filter is thus a
    // separate cache key with the same true count, so any difference in totals comes from the
    // cache alone.
    auto filter = [](int i) {
        ResultFilter f;
        f.minimumSize = -1 - i; // 64 distinct filters that all match every file
        return f;
    };
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(repository.page(url, filter(i), 0, 1, {}).total, 3);
    }
    // From here a cached total reads 3 and a fresh count reads 2. Filter 63 is asked first because
    // filter 64 would displace it.
    removeBehindItsBack(url, "/f/0");
    EXPECT_EQ(repository.page(url, filter(63), 0, 1, {}).total, 3) << "still cached";
    EXPECT_EQ(repository.page(url, filter(64), 0, 1, {}).total, 2) << "a 65th total empties the cache";
    EXPECT_EQ(repository.page(url, filter(0), 0, 1, {}).total, 2) << "counted again";
    EXPECT_EQ(repository.page(url, filter(64), 0, 1, {}).total, 2);
}

TEST(ScanIndexRepository, ACancelledPageLeavesTheTotalsAsTheyWere) {
    Catalog catalog;
    const FileUrl url = test::writeIndex(catalog.next(), files(3));
    ScanIndexRepository repository;
    EXPECT_EQ(repository.page(url, ResultFilter{}, 0, 1, {}).total, 3);
    removeBehindItsBack(url, "/f/0");

    std::stop_source stop;
    stop.request_stop();
    // The unfiltered total is already remembered, yet a cancelled call must still throw. The 3 on
    // the next line shows that it neither dropped nor recounted the total, as the index now has
    // two rows.
    EXPECT_THROW(repository.page(url, ResultFilter{}, 0, 1, stop.get_token()), platform::CancellationError);
    EXPECT_EQ(repository.page(url, ResultFilter{}, 0, 1, {}).total, 3);
}

TEST(ScanIndexRepository, AnswersFromTheIndexFileItNames) {
    Catalog catalog;
    std::vector<FileRecord> records = files(2, "/r/a");
    records.push_back(test::cacheRecord("/r/c/app/x", "/r/c/app", 5, 4096));
    const FileUrl url = test::writeIndex(catalog.next(), records);
    ScanIndexRepository repository;

    ASSERT_EQ(repository.opportunities(url).size(), 1u);
    // Usage is grouped by the direct children of /r, here /r/a and /r/c. The files under /r/a have
    // 100 and 101 bytes, hence 201 in the first entry.
    std::vector<FolderUsage> folders = repository.folders(url, FileUrl::fromPath("/r"), {});
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].url.path(), "/r/a");
    EXPECT_EQ(folders[0].logicalBytes, 201);

    // No index is written at this path. Every operation, remove included, must report SQLite's
    // open error instead of creating an empty database there.
    const FileUrl missing = catalog.next();
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { repository.opportunities(missing); },
             [&] { repository.folders(missing, std::nullopt, {}); },
             [&] { repository.page(missing, ResultFilter{}, 0, 1); },
             [&] { repository.remove(missing, {"/r/a/0"}); },
         }) {
        EXPECT_EQ(test::deniedMessage(operation), "unable to open database file");
    }
}

// ---- Catalog folder ----

TEST(ScanIndexRepository, CacheSizeAddsTheAllocationOfEveryEntry) {
    Catalog catalog;
    ScanIndexRepository repository;
    // Must run before the first writeIndex, while the catalog folder does not exist yet.
    EXPECT_EQ(repository.cacheSize(catalog.folder), 0) << "missing folder";

    test::writeIndex(catalog.next(), files(50));
    catalog.tree.sizedFile("catalog/.hidden", 4096);
    // The 100,000 bytes inside the subfolder must not be added; only the allocation of the
    // directory entry itself counts.
    catalog.tree.sizedFile("catalog/sub/inside", 100'000);
    std::int64_t expected = 0;
    for (const std::string& name : entries(catalog.folder)) {
        expected += FileIdentity::read(catalog.folder.appending(name)).allocated;
    }
    // Guards against a sum that matches only because both sides are nearly zero.
    EXPECT_GE(expected, 8192 + 4096);
    EXPECT_EQ(repository.cacheSize(catalog.folder), expected)
        << "not recursive: the subfolder's own blocks only";
}

TEST(ScanIndexRepository, ClearingDeletesOnlyTheProgramsOwnIndexes) {
    Catalog catalog;
    test::TempTree& tree = catalog.tree;
    const FileUrl owned = test::writeIndex(catalog.next(), files(2));
    const FileUrl ownedToo = test::writeIndex(catalog.next(), {});
    // The journal belongs to an index that gets deleted, so it must go too. The one beside the
    // foreign database below must stay.
    tree.file("catalog/" + ownedToo.lastPathComponent() + "-journal", "left by a crash");

    const std::string notes = "notes.sqlite3";
    // A genuine index by content, but its name is not a UUID, so it has to survive. The next copy
    // differs from an owned name only in the case of its extension.
    std::filesystem::copy_file(owned.path(), tree.path("catalog/" + notes));
    const std::string upperCase = uuidName(".SQLITE3");
    std::filesystem::copy_file(owned.path(), tree.path("catalog/" + upperCase));
    const std::string foreign = uuidName();
    {
        // A valid database under a fitting name, but with another application id. The block ends
        // the life of db before a made-up journal is placed beside the file.
        Database db = Database::open(tree.path("catalog/" + foreign), Database::readWrite | Database::create);
        db.exec("PRAGMA application_id=7; CREATE TABLE t(x)");
    }
    tree.file("catalog/" + foreign + "-journal", "journal of a file that stays");
    const std::string shortFile = uuidName();
    // The explicit length keeps the terminating NUL, making exactly the 16-byte SQLite signature
    // with no header fields after it. The signature alone must not be taken as proof of ownership.
    tree.file("catalog/" + shortFile, std::string("SQLite format 3\0", 16));
    // Only root can give a file to another owner; a normal user's run leaves that file out.
    const bool root = test::runningAsRoot();
    const std::string otherUser = uuidName();
    if (root) {
        std::filesystem::copy_file(owned.path(), tree.path("catalog/" + otherUser));
        ASSERT_EQ(::chown(tree.path("catalog/" + otherUser).c_str(), 65534, 65534), 0);
    }
    const std::string link = uuidName();
    // The link has a fitting name but is not a regular file, and it must remain as an entry in the
    // folder.
    tree.symlink("catalog/" + link, tree.path("catalog/" + notes));

    // A total cached for an index elsewhere is forgotten as well.
    Catalog elsewhere;
    const FileUrl kept = test::writeIndex(elsewhere.next(), files(3));
    ScanIndexRepository repository;
    EXPECT_EQ(repository.page(kept, ResultFilter{}, 0, 1).total, 3);
    removeBehindItsBack(kept, "/f/0");

    repository.clearOwnedCache(catalog.folder);
    // Missing from this set are the two owned indexes and the journal of the second one.
    std::set<std::string> remaining{notes, upperCase, foreign, foreign + "-journal", shortFile, link};
    if (root) {
        remaining.insert(otherUser);
    }
    EXPECT_EQ(entries(catalog.folder), remaining);
    EXPECT_EQ(repository.page(kept, ResultFilter{}, 0, 1).total, 2);

    EXPECT_NO_THROW(repository.clearOwnedCache(catalog.tree.url("no-such-folder")));
}

TEST(ScanIndexPrune, KeepsTheGivenIndexHoweverItsPathIsSpelled) {
    Catalog catalog;
    const FileUrl keep = test::writeIndex(catalog.next(), files(1));
    test::writeIndex(catalog.next(), {});
    // Its other name, second-name, is not a UUID name. Pruning removes the catalog entry, while
    // the data stays reachable through that second link.
    const FileUrl linked = test::writeIndex(catalog.next(), {});
    catalog.tree.hardlink("catalog/second-name", "catalog/" + linked.lastPathComponent());

    ScanIndex::pruneOwnedIndexes(
        catalog.folder, FileUrl::fromPath(catalog.folder.path() + "//./" + keep.lastPathComponent()));
    EXPECT_EQ(entries(catalog.folder), (std::set<std::string>{keep.lastPathComponent(), "second-name"}))
        << "a second hard link does not protect an index";

    // The kept index is now the only owned one left, so a trailing slash that broke the comparison
    // would delete it.
    ScanIndex::pruneOwnedIndexes(catalog.folder, FileUrl::fromPath(keep.path() + "/"));
    EXPECT_TRUE(entries(catalog.folder).contains(keep.lastPathComponent()));
}

TEST(ScanIndexPrune, DeletesNewestFirstAndStopsAtTheFirstFailure) {
    Catalog catalog;
    const FileUrl oldest = test::writeIndex(catalog.next(), {});
    const FileUrl middle = test::writeIndex(catalog.next(), {});
    const FileUrl newest = test::writeIndex(catalog.next(), {});
    // A larger age means an older file. Explicit ages are needed because files written in quick
    // succession might not differ reliably in time.
    catalog.tree.age("catalog/" + oldest.lastPathComponent(), 300);
    catalog.tree.age("catalog/" + middle.lastPathComponent(), 200);
    catalog.tree.age("catalog/" + newest.lastPathComponent(), 100);
    if (!setImmutable(middle.path(), true)) {
        GTEST_SKIP() << "the file system has no immutable attribute";
    }
    // Nothing in the folder is called none, so all three indexes are candidates. The newest is
    // deleted, the immutable middle one fails and the oldest is never reached; starting from the
    // oldest would leave middle and newest instead.
    EXPECT_THROW(ScanIndex::pruneOwnedIndexes(catalog.folder, catalog.folder.appending("none")),
                 std::system_error);
    // The attribute has to be cleared or the file could not be deleted afterwards. EXPECT_THROW,
    // unlike ASSERT_THROW, lets the test reach this line even when the expectation fails.
    setImmutable(middle.path(), false);
    EXPECT_EQ(entries(catalog.folder),
              (std::set<std::string>{oldest.lastPathComponent(), middle.lastPathComponent()}));
}

TEST(ScanIndexPrune, RefusesAFolderReachedThroughALinkAndDeletesNothing) {
    Catalog catalog;
    const FileUrl index = test::writeIndex(catalog.next(), {});
    // The alias leads to the real catalog folder, so following it would find an index to delete.
    // The refusal must come before any deletion, which the last check confirms through the real
    // path.
    catalog.tree.symlink("alias", catalog.folder.path());
    EXPECT_EQ(test::deniedMessage([&] {
                  ScanIndex::pruneOwnedIndexes(catalog.tree.url("alias"), catalog.tree.url("alias/none"));
              }),
              "Symbolic links are excluded.");
    EXPECT_TRUE(entries(catalog.folder).contains(index.lastPathComponent()));
}

} // namespace
} // namespace brivane
