/*
 * Runs the disk scanner over temporary folder trees and compares its report, and often the index
 * file it leaves behind, with what the tree holds. Scans within a test share one catalog folder,
 * so indexes of earlier scans are still there unless a later scan deletes them. The progress
 * callback is the tests' way into a running scan: from it they cancel, pause or lock the index at
 * a known moment. Tests that need another user or a mounted file system do their work in a child
 * process, which reports through its exit code.
 */
#include "core/scan/DiskScanner.h"

#include "core/index/ScanIndex.h"
#include "core/records/BrivaneError.h"
#include "core/scan/DiskScannerPipeline.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <thread>

namespace brivane {
namespace {

// The largest value the limit can hold, so no tree built here comes near it.
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

// Answers the capacity question as told, counting the calls; the first call may take its time, so
// that the walk's first progress point (due 0.1 s after the start) is sure to be reached.
class FakeCapacity : public ScanCapacityChecking {
public:
    bool canContinue(const platform::FileUrl&) override {
        // fetch_add returns the value before the addition, so only the call that finds zero
        // sleeps, even if several threads ask at once. Setting calls back to zero makes the next
        // scan start slowly again.
        if (calls.fetch_add(1) == 0 && slowFirstCall) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return answer;
    }
    std::atomic<int> calls{0};
    // A plain bool is enough, because the tests change the settings only while no scan is running.
    bool answer = true;
    bool slowFirstCall = false;
};

// A home folder with the scanner's catalog kept outside it.
struct Fixture {
    test::TempTree home;
    // A separate tree matters for scans of the whole home: with the catalog inside it, a scan
    // could meet the index it is writing.
    test::TempTree catalog;
    // Shared with the scanners the fixture makes, so a test can change the answers between scans
    // and the next scanner sees them.
    std::shared_ptr<FakeCapacity> capacity = std::make_shared<FakeCapacity>();

    // Every call builds a new scanner. Only the catalog folder and the capacity checker link one
    // scan with the next.
    DiskScanner scanner() const {
        return DiskScanner(SafetyPolicy(home.url()), catalog.url("ScanIndexes"), capacity);
    }
    std::vector<ScanRoot> roots(std::initializer_list<const char*> relative) const {
        std::vector<ScanRoot> list;
        for (const char* path : relative) {
            list.push_back(ScanRoot::make(platform::FileUrl::fromPath(home.path(path), true)));
        }
        return list;
    }
    // The control lives only inside this call, so a scan started here cannot be cancelled or
    // paused. Tests that need to do so call the scanner directly with a control of their own.
    ScanReport scan(
        const std::vector<ScanRoot>& roots, ScanScope scope = ScanScope::selectedFolders,
        ScanMode mode = ScanMode::quick, std::int64_t maxFiles = noLimit,
        const std::vector<platform::FileUrl>& excluded = {},
        const ScanProgressHandler& progress = [](const ScanProgress&) {}) const {
        ScanControl control;
        return scanner().scan(roots, mode, control, maxFiles, scope, excluded, progress);
    }
    // If the catalog folder does not exist, the error_code form of the iterator starts at its end
    // and the set stays empty, with no exception. Names are not filtered, so any extra file left
    // beside an index would be counted too.
    std::set<std::string> indexFiles() const {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(catalog.path("ScanIndexes"), error)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

// A set drops order and repeats. A test that must also rule out a file reported twice has to
// compare a count as well.
std::set<std::string> paths(const std::vector<FileRecord>& files) {
    std::set<std::string> result;
    for (const FileRecord& record : files) {
        result.insert(record.url.path());
    }
    return result;
}

TEST(DiskScanner, QuickScanOfOneFolderAndPruningOfOlderIndexes) {
    Fixture f;
    for (int i = 0; i < 5; ++i) {
        f.home.sizedFile("Projects/app/file" + std::to_string(i) + ".txt",
                         static_cast<std::size_t>(10 * (i + 1)));
    }
    // This scan only serves to leave an older index behind for the second one to delete.
    ScanReport first = f.scan(f.roots({"Projects"}));
    ASSERT_TRUE(first.indexURL);
    ScanReport report = f.scan(f.roots({"Projects"}));

    EXPECT_EQ(report.indexedFileCount, 5);
    EXPECT_EQ(report.files.size(), 5u);
    // The sizes are 10, 20, 30, 40 and 50 bytes, which add up to 150.
    EXPECT_EQ(report.logicalBytes, 150);
    EXPECT_EQ(report.files.front().identity.size, 50) << "largest file first";
    EXPECT_TRUE(report.folders.empty());
    EXPECT_FALSE(report.cancelled);
    EXPECT_FALSE(report.limited);
    EXPECT_FALSE(report.duplicateComparisonLimited);
    EXPECT_EQ(report.scope, ScanScope::selectedFolders);
    EXPECT_EQ(report.totalIssueCount, 0);
    EXPECT_EQ(report.visited, 6); // the folder app and its five files
    ASSERT_TRUE(report.cleanupRoots);
    ASSERT_EQ(report.cleanupRoots->size(), 1u);
    EXPECT_EQ(report.cleanupRoots->front().url.path(), f.home.path("Projects"));
    for (const FileRecord& record : report.files) {
        EXPECT_EQ(record.root.path(), f.home.path("Projects"));
        EXPECT_EQ(record.ruleID, "personal-review-v1");
        EXPECT_TRUE(record.lastAccessed);
    }
    // The complete scan deleted the first scan's index and kept its own.
    EXPECT_EQ(f.indexFiles(), (std::set<std::string>{report.indexURL->lastPathComponent()}));
}

// Pruning needs a scan that ran to its end and found files. The test goes through three ways to
// miss that: a cancelled scan, one stopped by its limit, and one of an empty folder.
TEST(DiskScanner, IncompleteScansKeepOlderIndexes) {
    Fixture f;
    f.home.file("Projects/a.txt", "a");
    f.home.folder("Empty");
    ScanReport first = f.scan(f.roots({"Projects"}));

    ScanControl cancelled;
    // Cancelling before the scan starts makes the result independent of timing.
    cancelled.cancel();
    ScanReport stopped = f.scanner().scan(f.roots({"Projects"}), ScanMode::quick, cancelled, noLimit,
                                          ScanScope::selectedFolders, {}, [](const ScanProgress&) {});
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.totalIssueCount, 0) << "a cancellation is not an issue";

    ScanReport limited = f.scan(f.roots({"Projects"}), ScanScope::selectedFolders, ScanMode::quick, 0);
    EXPECT_TRUE(limited.limited);

    // This scan is neither cancelled nor limited, yet finding no file must not cost the older
    // indexes. The four scans of this test therefore leave four index files.
    ScanReport empty = f.scan(f.roots({"Empty"}));
    EXPECT_EQ(empty.indexedFileCount, 0);
    EXPECT_EQ(f.indexFiles().size(), 4u) << "nothing was pruned";
}

TEST(DiskScanner, AcceptedRootsDropNestedAndRepeatedRoots) {
    Fixture f;
    for (const char* folder : {"a/Projects/x", "ab"}) {
        f.home.folder(folder);
    }
    f.capacity->answer = false; // ends the scan after its set-up
    // Five roots come down to two. Both Projects folders lie inside a, although one of them is
    // listed before it, and the last root is only another spelling of a. The folder ab stays,
    // since sharing the first letter does not put it inside a.
    ScanReport report = f.scan(f.roots({"a/Projects", "a", "a/Projects/x", "ab", "a/./Projects/../"}));
    std::vector<std::string> accepted;
    for (const ScanRoot& root : report.roots) {
        accepted.push_back(root.url.path());
    }
    EXPECT_EQ(accepted, (std::vector<std::string>{f.home.path("a"), f.home.path("ab")}));

    // The refused capacity: one issue for the index folder, limited, and an empty finished index.
    EXPECT_TRUE(report.limited);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].path, f.catalog.path("ScanIndexes"));
    EXPECT_EQ(report.issues[0].message,
              BrivaneError(BrivaneError::Kind::insufficientSpace).errorDescription());
    EXPECT_TRUE(report.indexURL);
    EXPECT_EQ(report.indexedFileCount, 0);

    f.capacity->answer = true;
    ScanControl control;
    // The file system root is a case of its own, as its path already ends in the separator. The
    // limit of zero files ends the walk early, so the test does not read the whole machine.
    ScanReport everything =
        f.scanner().scan({ScanRoot::make(platform::FileUrl::fromPath("/"))}, ScanMode::quick, control, 0,
                         ScanScope::selectedFolders, {}, [](const ScanProgress&) {});
    ASSERT_EQ(everything.roots.size(), 1u);
    EXPECT_EQ(everything.roots[0].url.path(), "/");
}

TEST(DiskScanner, AnEmptyRootListStillMakesAnIndex) {
    Fixture f;
    ScanReport report = f.scan({});
    EXPECT_TRUE(report.indexURL);
    EXPECT_EQ(report.indexedFileCount, 0);
    EXPECT_EQ(report.visited, 0);
    EXPECT_TRUE(report.issues.empty());
    EXPECT_FALSE(report.limited);
}

TEST(DiskScanner, TheFileLimitEndsTheWalk) {
    Fixture f;
    for (int i = 0; i < 20; ++i) {
        f.home.file("Projects/f" + std::to_string(i), "x");
    }
    // The file that would exceed the limit is still counted as visited but is not stored. A limit
    // of 0 thus gives one visit and no file, and a limit of 10 gives 11 visits and 10 files.
    ScanReport none = f.scan(f.roots({"Projects"}), ScanScope::selectedFolders, ScanMode::quick, 0);
    EXPECT_EQ(none.visited, 1);
    EXPECT_EQ(none.indexedFileCount, 0);
    EXPECT_TRUE(none.limited);
    // Reaching the limit is reported by the flag alone and adds no issue.
    EXPECT_EQ(none.totalIssueCount, 0);

    ScanReport ten = f.scan(f.roots({"Projects"}), ScanScope::selectedFolders, ScanMode::quick, 10);
    EXPECT_EQ(ten.visited, 11);
    EXPECT_EQ(ten.indexedFileCount, 10);
    EXPECT_TRUE(ten.limited);
}

TEST(DiskScanner, DirectoriesBeyondTheDepthLimitAreNotEntered) {
    Fixture f;
    std::string chain = "Deep";
    std::string level255;
    // Builds a chain of 256 nested folders and remembers the one at level 255. That folder must
    // still be read, so kept.txt is found; the next one is noted but not entered, so unseen.txt
    // stays out.
    for (int level = 1; level <= 256; ++level) {
        chain += "/d";
        if (level == 255) {
            level255 = chain;
        }
    }
    f.home.folder(chain);
    f.home.file(level255 + "/kept.txt", "k");
    f.home.file(chain + "/unseen.txt", "u");

    ScanReport report = f.scan(f.roots({"Deep"}));
    EXPECT_EQ(report.indexedFileCount, 1);
    ASSERT_EQ(report.issues.size(), 1u);
    // The issue names the folder that was not entered. It is not counted as denied access, because
    // the scanner itself turned back.
    EXPECT_EQ(report.issues[0].path, f.home.path(chain));
    EXPECT_EQ(report.issues[0].message, "Directory depth limit reached.");
    EXPECT_EQ(report.accessDeniedCount, 0);
}

TEST(DiskScanner, SymbolicLinksAndExclusionsAreNotedAndCapped) {
    Fixture f;
    f.home.file("Projects/real.txt", "r");
    f.home.file("Projects/skip/hidden.txt", "h");
    for (int i = 0; i < 210; ++i) {
        f.home.symlink("Projects/links/l" + std::to_string(i), f.home.path("Projects/real.txt"));
    }
    // The 210 links and the one excluded folder make 211. Both totals count all of them, while the
    // list of issues stops at 200, so the totals have to be kept apart from the list.
    ScanReport report = f.scan(f.roots({"Projects"}), ScanScope::selectedFolders, ScanMode::quick, noLimit,
                               {f.home.url("Projects/skip")});
    EXPECT_EQ(report.indexedFileCount, 1);
    EXPECT_EQ(report.excludedCount, 211);
    EXPECT_EQ(report.totalIssueCount, 211);
    EXPECT_EQ(report.issues.size(), 200u) << "notes stop at 200 held issues";
    EXPECT_TRUE(report.issuesTruncated);
    std::set<std::string> messages;
    for (const ScanIssue& issue : report.issues) {
        messages.insert(issue.message);
    }
    EXPECT_TRUE(messages.contains("Symbolic link excluded."));
    EXPECT_EQ(report.accessDeniedCount, 0);
}

TEST(DiskScanner, TheIssueRuleKeepsTheNewest200) {
    Fixture f;
    std::vector<platform::FileUrl> excluded;
    std::vector<ScanRoot> roots;
    for (int i = 0; i < 250; ++i) {
        // Starting at 1000 gives all names the same length, so their order by name is also the
        // order of the roots.
        std::string name = "r" + std::to_string(1000 + i);
        f.home.folder(name);
        roots.push_back(ScanRoot::make(f.home.url(name)));
        excluded.push_back(f.home.url(name));
    }
    // Each root is itself excluded, so each adds exactly one issue. Of 250 issues the list keeps
    // the last 200, which drops r1000 to r1049 and leaves r1050 in front.
    ScanReport report = f.scan(roots, ScanScope::selectedFolders, ScanMode::quick, noLimit, excluded);
    EXPECT_EQ(report.totalIssueCount, 250);
    EXPECT_EQ(report.excludedCount, 250);
    ASSERT_EQ(report.issues.size(), 200u);
    EXPECT_TRUE(report.issuesTruncated);
    EXPECT_EQ(report.issues.front().path, f.home.path("r1050")) << "the oldest 50 were dropped";
    EXPECT_EQ(report.issues.back().path, f.home.path("r1249"));
    EXPECT_EQ(report.issues.back().message, "Folder excluded by your scan preferences.");
}

TEST(DiskScanner, AnUnreadableFolderIsAnAccessDeniedIssueAndTheWalkGoesOn) {
    if (!test::runningAsRoot()) {
        GTEST_SKIP() << "needs root to scan as another user";
    }
    // In this style the child starts the test program anew and runs this test again up to the
    // EXPECT_EXIT, so the folders and rights set up here are made once more in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fixture f;
    f.home.file("Projects/a/one.txt", "1");
    f.home.file("Projects/locked/secret.txt", "s");
    f.home.file("Projects/z/two.txt", "2");
    f.home.chmod("Projects/locked", 0);
    // The child's user must be able to write its index, so it gets a catalog folder of its own.
    const std::string catalog = f.catalog.folder("nobody");
    ASSERT_EQ(::chown(catalog.c_str(), 65534, 65534), 0);
    // Without these rights the unprivileged user could not pass through the temporary roots, and
    // the scan would fail long before it reached the locked folder.
    ASSERT_EQ(::chmod(f.home.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(f.catalog.root().c_str(), 0755), 0);
    // Root reads every folder, so the walk runs in a child that gave up root.
    EXPECT_EXIT(
        {
            if (!test::becomeNobody()) {
                // Code 10 means the child could not give up root. Otherwise the code adds up what
                // went wrong: 1 for the file count, 2 for the number of denied folders, 4 for the
                // issue. The folder z comes after locked in name order, so finding two files shows
                // that the walk went on.
                std::_Exit(10);
            }
            DiskScanner scanner(SafetyPolicy(f.home.url()),
                                platform::FileUrl::fromPath(catalog + "/ScanIndexes"), f.capacity);
            ScanControl control;
            ScanReport report = scanner.scan(f.roots({"Projects"}), ScanMode::quick, control, noLimit,
                                             ScanScope::selectedFolders, {}, [](const ScanProgress&) {});
            int code = 0;
            code |= report.indexedFileCount == 2 ? 0 : 1;
            code |= report.accessDeniedCount == 1 ? 0 : 2;
            code |=
                report.issues.size() == 1 && report.issues[0].path == f.home.path("Projects/locked") ? 0 : 4;
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DiskScanner, ATreeWiderAndDeeperThanItsReadsAheadIsWalkedWholeAndOnce) {
    // 780 folders, five levels deep, a file in each and a wide folder: more than one read ahead takes
    // in, so the walk meets folders read ahead, folders it reads itself and next batches read ahead.
    Fixture f;
    std::set<std::string> expected;
    std::vector<std::string> level{"Projects/tree"};
    // Each round gives every folder of the last level five subfolders: 5 + 25 + 125 + 625 = 780.
    for (int depth = 0; depth < 4; ++depth) {
        std::vector<std::string> next;
        for (const std::string& folder : level) {
            for (int i = 0; i < 5; ++i) {
                next.push_back(folder + "/d" + std::to_string(i));
                expected.insert(f.home.file(next.back() + "/f.txt", "x"));
            }
        }
        level = std::move(next);
    }
    for (int i = 0; i < 600; ++i) {
        expected.insert(f.home.file("Projects/tree/d1/wide/w" + std::to_string(i), "y"));
    }
    ScanReport report = f.scan(f.roots({"Projects"}));
    EXPECT_EQ(report.totalIssueCount, 0);
    // The tree holds 780 + 600 = 1380 files. With the folder tree, its 780 subfolders and the
    // folder wide, the visits come to 1 + 780 + 1 + 1380 = 2162.
    EXPECT_EQ(report.indexedFileCount, static_cast<std::int64_t>(expected.size()));
    // Every folder below the root and every file, each once.
    EXPECT_EQ(report.visited, 1 + 780 + 1 + static_cast<std::int64_t>(expected.size()));
    // Comparing sets shows that no file is missing or foreign. Repeats would vanish in a set,
    // which is why the counts above are needed too.
    EXPECT_EQ(paths(report.files), expected);
}

TEST(DiskScanner, OfTheNamesOfAFileWithSeveralLinksTheIndexKeepsTheFirstInNameOrder) {
    // A folder's entries are walked in name order, whatever order the file system lists them in.
    Fixture f;
    f.home.file("Projects/links/m.txt", "shared");
    // The names are made out of order, and m.txt exists before them, so neither the first nor the
    // last name created is the expected one.
    for (const char* name : {"z.txt", "c.txt", "q.txt"}) {
        f.home.hardlink(std::string("Projects/links/") + name, "Projects/links/m.txt");
    }
    ScanReport report = f.scan(f.roots({"Projects"}));
    EXPECT_EQ(report.indexedFileCount, 1);
    EXPECT_EQ(paths(report.files), (std::set<std::string>{f.home.path("Projects/links/c.txt")}));
}

TEST(DiskScanner, CancelAndPauseDuringTheWalk) {
    Fixture f;
    for (int i = 0; i < 600; ++i) {
        f.home.file("Projects/many/f" + std::to_string(i), "x");
    }
    f.capacity->slowFirstCall = true;
    {
        ScanControl control;
        ScanReport report =
            f.scanner().scan(f.roots({"Projects"}), ScanMode::quick, control, noLimit,
                             ScanScope::selectedFolders, {}, [&](const ScanProgress& progress) {
                                 // Only records sent during the walk name a folder. Without this
                                 // check the cancel could also come at the end of the walk, when
                                 // nothing is left to stop.
                                 if (!progress.currentFolder.empty()) {
                                     control.cancel();
                                 }
                             });
        EXPECT_TRUE(report.cancelled);
        EXPECT_FALSE(report.limited);
        EXPECT_GE(report.visited, 256);
        // The whole tree is 601 entries, the folder many and its 600 files, so a smaller number
        // proves that the walk stopped early.
        EXPECT_LT(report.visited, 601);
        EXPECT_EQ(report.indexedFileCount, static_cast<std::int64_t>(report.files.size()))
            << "the files stored before the cancellation are in the index";
        EXPECT_GT(report.indexedFileCount, 0);
    }
    {
        // Makes the first capacity call of this second scan slow again, so that its walk reaches a
        // progress point as well.
        f.capacity->calls = 0;
        ScanControl control;
        std::mutex lock;
        std::condition_variable paused;
        bool pausedOnce = false;
        // Waits for the pause, lets it last 250 ms and then lifts it. The condition on pausedOnce
        // covers a notification that comes before the wait has begun. Being declared after the
        // variables it uses, the thread is joined before they are destroyed.
        std::jthread resumer([&] {
            std::unique_lock guard(lock);
            paused.wait(guard, [&] { return pausedOnce; });
            // The progress handler takes the same lock, so holding it through the sleep would
            // block the handler as well as the scan.
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            control.setPaused(false);
        });
        ScanReport report =
            f.scanner().scan(f.roots({"Projects"}), ScanMode::quick, control, noLimit,
                             ScanScope::selectedFolders, {}, [&](const ScanProgress& progress) {
                                 std::lock_guard guard(lock);
                                 // The resumer lifts one pause and ends. A second pause would have
                                 // nobody to lift it, and the scan would hang.
                                 if (!progress.currentFolder.empty() && !pausedOnce) {
                                     control.setPaused(true);
                                     pausedOnce = true;
                                     paused.notify_all();
                                 }
                             });
        EXPECT_TRUE(pausedOnce);
        EXPECT_FALSE(report.cancelled);
        EXPECT_EQ(report.indexedFileCount, 600) << "a pause loses nothing";
        // The time spent paused is part of the elapsed time.
        EXPECT_GE(report.elapsed, 0.25);
    }
}

TEST(DiskScanner, DeepScanGroupsDuplicates) {
    Fixture f;
    const std::string content(200'000, 'd');
    std::string other = content;
    // One changed byte in the middle leaves size, start and end the same, so only a comparison
    // that reads the middle can keep this file out of the group.
    other[100'000] = 'e';
    f.home.file("Projects/dupes/one.bin", content);
    f.home.file("Projects/dupes/two.bin", content);
    f.home.file("Projects/dupes/three.bin", content);
    f.home.file("Projects/dupes/other.bin", other);
    f.home.hardlink("Projects/dupes/link.bin", "Projects/dupes/one.bin");

    ScanReport report = f.scan(f.roots({"Projects"}), ScanScope::selectedFolders, ScanMode::deep);
    EXPECT_FALSE(report.duplicateComparisonLimited);
    EXPECT_EQ(report.indexedFileCount, 4) << "a second name of one file is stored once";
    std::set<std::string> groups;
    int marked = 0;
    for (const FileRecord& record : report.files) {
        if (record.duplicateGroup) {
            ++marked;
            groups.insert(*record.duplicateGroup);
            EXPECT_EQ(record.category, FileCategory::duplicates);
            EXPECT_EQ(record.ruleID, "duplicate-review-v1");
        }
    }
    // one.bin has two links, so it is never compared: two.bin and three.bin form the group.
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(groups.size(), 1u);
}

TEST(DiskScanner, MoreThan40000CandidatesLimitTheComparison) {
    Fixture f;
    // Counting from 1 gives sizes from 1 to 40,001 bytes: no file is empty, no two are alike, and
    // the number of files is one above the limit.
    for (int i = 1; i <= 40'001; ++i) {
        // Sparse files of distinct sizes: every one a candidate, none read.
        std::string path = f.home.file("Projects/many/f" + std::to_string(i));
        ASSERT_EQ(::truncate(path.c_str(), i), 0);
    }
    ScanReport report = f.scan(f.roots({"Projects"}), ScanScope::selectedFolders, ScanMode::deep);
    EXPECT_EQ(report.indexedFileCount, 40'001);
    EXPECT_TRUE(report.duplicateComparisonLimited);
    // Only the search for duplicates was cut short. The walk itself is complete, and all files are
    // in the index.
    EXPECT_FALSE(report.limited);
}

TEST(DiskScanner, UserJunkScopeWalksOnlyTheJunkFolders) {
    Fixture f;
    f.home.file(".cache/app/blob", "b");
    f.home.file("Library/Caches/com.example.viewer/c", "c");
    f.home.file("Downloads/setup.dmg", "d");
    f.home.file("Documents/notes.txt", "n");
    // The empty path stands for the home itself. The scope picks the junk folders inside it, so
    // the files in Downloads and Documents do not appear although the home was authorized.
    ScanReport report = f.scan(f.roots({""}), ScanScope::userJunk);
    EXPECT_EQ(paths(report.files),
              (std::set<std::string>{f.home.path(".cache/app/blob"),
                                     f.home.path("Library/Caches/com.example.viewer/c")}));
    EXPECT_EQ(report.roots.size(), 1u) << "the report names the accepted roots, not the junk folders";
}

// Files of the Linux cache locations that the cache rules turn away on purpose are stored protected,
// and the gate before a cleanup refuses them for that reason alone; their claimed neighbours pass.
TEST(DiskScanner, RefusedFilesOfTheLinuxCacheLocationsStayProtected) {
    Fixture f;
    // The entries differ in why they are turned away: a file directly in the cache folder, a
    // sensitive or unfinished file inside a cache, and an owner folder with a refused name.
    const std::vector<std::string> refused{
        ".cache/stray.bin",
        ".cache/pip/selfcheck.json",
        ".cache/app/Cookies",
        ".cache/app/tls/client.key",
        ".cache/app/.env",
        ".cache/app/index.lock",
        ".cache/Cookies/store",
        ".config/Code/Cache/Cookies",
        ".config/Code/Cache/x.part.download",
        ".var/app/org.example.Viewer/cache/big.partial",
        ".var/app/org.example.Viewer/cache/Local Storage/leveldb/000003.log"};
    const std::vector<std::string> claimed{".cache/app/blob", ".config/Code/Cache/data_0",
                                           ".var/app/org.example.Viewer/cache/thumb.png"};
    for (const std::string& path : refused) {
        f.home.file(path, "r");
    }
    for (const std::string& path : claimed) {
        f.home.file(path, "c");
    }
    ScanReport report = f.scan(f.roots({""}), ScanScope::userJunk);
    ASSERT_TRUE(report.cleanupRoots);
    // Built from the same home as the scanner's own policy, so the gate judges the records by the
    // same rules as the scan.
    const SafetyPolicy policy(f.home.url());
    std::map<std::string, FileRecord> stored;
    for (const FileRecord& record : report.files) {
        stored.emplace(record.url.path(), record);
    }
    for (const std::string& path : refused) {
        auto found = stored.find(f.home.path(path));
        // The refused files must be in the report. Were they left out, the check of their risk
        // would have nothing to look at.
        ASSERT_NE(found, stored.end()) << path;
        EXPECT_EQ(toString(found->second.risk), toString(RiskLevel::protected_)) << path;
        try {
            policy.validate(found->second, *report.cleanupRoots);
            // The gate refuses by throwing, so reaching this line means that the file got through.
            ADD_FAILURE() << path << " passed the gate";
        } catch (const BrivaneError& e) {
            EXPECT_EQ(e.errorDescription(), SafetyPolicy::protectedItemMessage) << path;
        }
    }
    // These files lie in the same cache folders as some refused ones, which shows that the
    // refusals depend on the file and not on its location.
    for (const std::string& path : claimed) {
        auto found = stored.find(f.home.path(path));
        ASSERT_NE(found, stored.end()) << path;
        EXPECT_EQ(toString(found->second.risk), toString(RiskLevel::review)) << path;
        EXPECT_NO_THROW(policy.validate(found->second, *report.cleanupRoots)) << path;
    }
}

TEST(DiskScanner, StartupDiskScopeWalksPriorityFoldersFirstAndEachFolderOnce) {
    Fixture f;
    f.home.file("Library/Caches/com.example.viewer/c", "c");
    f.home.file("Downloads/setup.dmg", "d");
    f.home.file("Documents/notes.txt", "n");
    ScanReport report = f.scan(f.roots({""}), ScanScope::startupDisk);
    // Downloads is a priority folder and also lies inside the home being walked, yet each file
    // must be counted once.
    EXPECT_EQ(report.indexedFileCount, 3);
    EXPECT_EQ(report.totalIssueCount, 0);
    std::map<std::string, std::string> rules;
    for (const FileRecord& record : report.files) {
        rules[record.url.path()] = record.ruleID;
    }
    EXPECT_EQ(rules[f.home.path("Library/Caches/com.example.viewer/c")], "user-app-cache-review-v2");
    EXPECT_EQ(rules[f.home.path("Downloads/setup.dmg")], "personal-review-v1");
    ASSERT_TRUE(report.cleanupRoots);
    std::set<std::string> cleanupRoots;
    for (const ScanRoot& root : *report.cleanupRoots) {
        cleanupRoots.insert(root.url.path());
    }
    // The cleanup roots are the folders directly below the home, not the home itself, although the
    // home is the root that was given.
    EXPECT_EQ(cleanupRoots, (std::set<std::string>{f.home.path("Documents"), f.home.path("Downloads"),
                                                   f.home.path("Library")}));
}

// Mounts a tmpfs with `options` at `point` in a new mount namespace of this process (a test's child),
// so that nothing outside it sees the mount.
bool mountPrivateTmpfs(const std::string& point, const char* options) {
    // The order matters. The new namespace comes first, then every mount in it is made private,
    // and only then is the tmpfs mounted; without the middle step a shared mount point would pass
    // the new mount on to the outside. The chain stops at the first failure. Since the namespace
    // of the calling process changes, this must run only in a child.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("keldrun-test", point.c_str(), "tmpfs", 0, options) == 0;
}

// Whether this process may mount a file system in a mount namespace of its own.
bool mayMount(const std::string& point) {
    // The attempt is made in a child, so this process keeps its namespace, and the trial mount
    // disappears when the child ends. A failed fork gives -1, which the later check for a positive
    // number turns into a no.
    const pid_t child = ::fork();
    if (child == 0) {
        std::_Exit(mountPrivateTmpfs(point, "size=64k") ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(DiskScanner, StartupDiskScopeSkipsOtherDevices) {
    Fixture f;
    f.home.file("Documents/here.txt", "h");
    const std::string point = f.home.folder("Documents/mounted");
    // The trial mount is made only when running as root, since the first condition already settles
    // the other case.
    if (!test::runningAsRoot() || !mayMount(point)) {
        GTEST_SKIP() << "this process may not mount a file system";
    }
    // The mount lives in the mount namespace of a child that starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!mountPrivateTmpfs(point, "size=1m")) {
                // Code 2 tells a failed mount apart from code 1, a wrong scan result.
                std::_Exit(2);
            }
            if (FILE* file = std::fopen((point + "/there.txt").c_str(), "w")) {
                // Written after the mount, so the file lies on the other device. The scan must
                // leave it out and must not report an issue for it.
                std::fputs("t", file);
                std::fclose(file);
            }
            ScanReport report = f.scan(f.roots({""}), ScanScope::startupDisk);
            const bool onlyHere =
                paths(report.files) == std::set<std::string>{f.home.path("Documents/here.txt")};
            std::_Exit(onlyHere && report.totalIssueCount == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The scan index file of a running scan: the only one in the fixture's catalog.
std::string runningIndex(const Fixture& f) {
    for (const std::string& name : f.indexFiles()) {
        // SQLite's companion files add their suffix after the database name, so this ending picks
        // out the database itself. If there is none, the result is empty.
        if (name.ends_with(".sqlite3")) {
            return f.catalog.path("ScanIndexes/" + name);
        }
    }
    return {};
}

TEST(DiskScanner, ACancelledScanDoesNotWaitOutALockOnItsIndex) {
    Fixture f;
    // Enough files for several commits during the walk.
    const std::int64_t files =
        (3 * ScanRecordPipeline::commitPointsPerCommit + 4) * DiskScanner::periodicInterval;
    for (std::int64_t i = 0; i < files; ++i) {
        f.home.file("Projects/many/f" + std::to_string(i), "x");
    }
    f.capacity->slowFirstCall = true; // the first commit point sends progress
    ScanControl control;
    sqlite3* reader = nullptr;
    // Declared after the control it uses, so it is joined before the control is destroyed.
    std::jthread canceller;
    // At the first progress, before the first commit, another connection starts a read transaction on
    // the new index (as a second instance or a backup tool might) and holds it; half a second later
    // the user cancels.
    auto progress = [&](const ScanProgress& sent) {
        // The open reader also marks the work as done, so later progress records do not start a
        // second lock or a second canceller.
        if (reader != nullptr || sent.currentFolder.empty()) {
            return;
        }
        // BEGIN alone takes no lock in SQLite; the SELECT after it is what starts the read
        // transaction, which stays open because nothing commits it here.
        if (sqlite3_open_v2(runningIndex(f).c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM files", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
            ADD_FAILURE() << "no read transaction: " << sqlite3_errmsg(reader);
        }
        // The wait happens on a thread of its own, so the handler returns at once and the scan
        // runs on into the locked index before the cancel arrives.
        canceller = std::jthread([&control] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            control.cancel();
        });
    };
    const auto start = std::chrono::steady_clock::now();
    ScanReport report = f.scanner().scan(f.roots({"Projects"}), ScanMode::quick, control, noLimit,
                                         ScanScope::selectedFolders, {}, progress);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // If no progress record with a folder came, the lock was never set up and the time measured
    // would prove nothing.
    ASSERT_NE(reader, nullptr);
    // Ends the read transaction that was held through the whole scan, before the index is opened
    // again below.
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    EXPECT_TRUE(report.cancelled);
    // Each of the queued batches used to wait out the lock at its commit, three seconds apiece.
    EXPECT_LT(seconds, 10.0);
    ASSERT_TRUE(report.indexURL);
    // Opens the finished file separately, so the report is compared with what is really stored and
    // not with the scanner's own counters.
    ScanIndex index(*report.indexURL, false);
    EXPECT_EQ(report.indexedFileCount, index.summary().files) << "the report counts what the file holds";
}

TEST(DiskScanner, AFullDiskEndsTheScanAsLimitedAndCountsOnlyWhatIsStored) {
    Fixture f;
    for (int i = 0; i < 4000; ++i) {
        // Long names make the stored records larger, so that 4000 of them do not fit into the
        // small file system the index gets.
        f.home.file("Projects/many/a-file-with-a-rather-long-name-" + std::to_string(i), "content");
    }
    // This is the folder the fixture's scanners use for their indexes. It must exist beforehand to
    // serve as the mount point, and mounting there limits only the index, not the scanned files.
    const std::string point = f.catalog.folder("ScanIndexes");
    if (!test::runningAsRoot() || !mayMount(point)) {
        GTEST_SKIP() << "this process may not mount a file system";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The index lives on a small file system of the child's own mount namespace; the capacity checker
    // always says yes, so only SQLite meets the full disk.
    EXPECT_EXIT(
        {
            if (!mountPrivateTmpfs(point, "size=256k,mode=0700")) {
                std::_Exit(100);
            }
            ScanReport report = f.scan(f.roots({"Projects"}));
            int code = 0;
            code |= report.limited ? 0 : 1;
            bool full = false;
            for (const ScanIssue& issue : report.issues) {
                // This is SQLite's own text for a full disk, so the cause must reach the user
                // unchanged.
                full = full || issue.message == "database or disk is full";
                // SQLite may roll back a transaction by itself when the disk is full. Ending it
                // once more would then fail with this message, which must not show up as a second
                // issue.
                code |= issue.message.find("no transaction is active") == std::string::npos ? 0 : 2;
            }
            code |= full ? 0 : 4;
            if (!report.indexURL) {
                // Without an index the comparisons below cannot be made, so bit 64 is sent along
                // with the bits collected so far. The later bits are 8 for the file count, 16 for
                // the bytes, and 32 if all 4000 files were stored and the disk was not really
                // full.
                std::_Exit(code | 64);
            }
            ScanIndex index(*report.indexURL, false);
            const IndexSummary stored = index.summary();
            code |= report.indexedFileCount == stored.files ? 0 : 8;
            code |= report.logicalBytes == stored.logical ? 0 : 16;
            code |= stored.files < 4000 ? 0 : 32;
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DiskScanner, TotalsOfHugeSparseFilesSaturateAndTheScanCompletes) {
    Fixture f;
    f.home.file("Projects/small.txt", "12345");
    // The mount point lies inside the scanned folder, so the huge files are found by the walk
    // while the index stays on the normal disk.
    const std::string point = f.home.folder("Projects/huge");
    if (!test::runningAsRoot() || !mayMount(point)) {
        GTEST_SKIP() << "this process may not mount a file system";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two sparse files of 4 EiB each on a tmpfs of the child's own mount namespace: their sizes fit an
    // int64, their sum does not.
    auto child = [&]() -> int {
        if (!mountPrivateTmpfs(point, "size=1m")) {
            return 100;
        }
        for (const char* name : {"/a.img", "/b.img"}) {
            const std::string path = point + name;
            if (FILE* file = std::fopen(path.c_str(), "w")) {
                std::fclose(file);
            }
            // Each size is 2 to the power of 62. Two of them make 2 to the power of 63, one more
            // than an int64 can hold.
            if (::truncate(path.c_str(), std::int64_t{1} << 62) != 0) {
                return 101;
            }
        }
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        ScanReport report = f.scan(f.roots({"Projects"}));
        int code = 0;
        // Reaching the largest number is neither a limit nor an issue; the scan counts as
        // complete.
        code |= !report.limited && report.totalIssueCount == 0 ? 0 : 1;
        code |= report.logicalBytes == most ? 0 : 2;
        code |= report.indexedFileCount == 3 && report.files.size() == 3 ? 0 : 4;
        std::map<FileCategory, std::int64_t> byCategory;
        // If the report has no usage by category, the map stays empty and the lookups below give
        // zero, so bits 8 and 16 report the failure.
        for (const CategoryUsage& usage : report.categoryUsage.value_or(std::vector<CategoryUsage>{})) {
            byCategory[usage.category] = usage.logicalBytes;
        }
        code |= byCategory[FileCategory::largeFiles] == most ? 0 : 8;
        // The five bytes of small.txt are counted in their own category and stay exact, although
        // the other category has hit its ceiling.
        code |= byCategory[FileCategory::other] == 5 ? 0 : 16;
        if (!report.indexURL) {
            return code | 64;
        }
        ScanIndex index(*report.indexURL, false);
        const std::vector<FolderUsage> folders = index.folders(std::nullopt, report.roots, 10);
        // The sum by folder is computed from the index file, so it has to stop at the same largest
        // value as the report. The three files come back under a single folder.
        code |= folders.size() == 1 && folders[0].logicalBytes == most && folders[0].files == 3 ? 0 : 32;
        return code;
    };
    // The lambda is called inside the statement, so its mount happens in the child only. Its
    // return value becomes the exit code.
    EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
}

// The walk's end is sent as a record without a folder before the index is finished, and the last record
// of the scan has none either: a cancel at the first comes after the walk's last checkpoint and before
// the finish, one at the second after the finish has begun.
TEST(DiskScanner, ACancelAfterTheWalkStopsTheScanUntilTheIndexBeginsToFinish) {
    Fixture f;
    for (int i = 0; i < 300; ++i) {
        f.home.file("Projects/many/f" + std::to_string(i), "x");
    }
    for (const int at : {0, 1}) {
        SCOPED_TRACE(at == 0 ? "at the walk's end" : "while the scan finishes");
        // A new control for each round, so the cancel of the first round cannot reach the second.
        ScanControl control;
        int ends = 0;
        // Stays empty if the handler never got to cancel, which keeps that failure apart from a
        // cancel that was refused.
        std::optional<bool> taken;
        ScanReport report =
            f.scanner().scan(f.roots({"Projects"}), ScanMode::quick, control, noLimit,
                             ScanScope::selectedFolders, {}, [&](const ScanProgress& progress) {
                                 // The count goes up only for records without a folder, because
                                 // the right side is not evaluated for the others. In the first
                                 // round the first such record cancels, in the second round the
                                 // second one.
                                 if (progress.currentFolder.empty() && ends++ == at) {
                                     taken = control.cancel();
                                 }
                             });
        // A cancelled scan also sends its last record, so both rounds see two of them.
        EXPECT_EQ(ends, 2);
        ASSERT_TRUE(taken.has_value());
        // Taken, the cancel ends the scan as cancelled even though the walk had seen everything;
        // refused, it leaves a complete scan.
        EXPECT_EQ(*taken, at == 0);
        EXPECT_EQ(report.cancelled, at == 0);
        EXPECT_EQ(control.isFinishing(), at == 1);
        // All 300 files were already walked at either moment, so the late cancel costs no stored
        // file.
        EXPECT_EQ(report.indexedFileCount, 300);
    }
}

} // namespace
} // namespace brivane
